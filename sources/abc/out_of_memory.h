// What both programs do when memory runs out.
#pragma once

// Makes an allocation failure print the system's error text and exit with
// status 1, instead of throwing.
void install_out_of_memory_handler();
