// What both programs do at start, and when memory runs out.
#pragma once

// How an allocation failure is told: the system's error text alone, or
// after the program's name as every other message.
enum class out_of_memory_line { text_alone, named };

// Takes the program's name from argv[0] for every message, the locale from
// the environment, and makes an allocation failure print one line on
// standard error and exit with status 1 instead of throwing.
void start_program(int argc, char** argv, out_of_memory_line oom);
