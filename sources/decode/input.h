// One input word of the command line, read whole and cut into blocks.
#pragma once

#include "decode/recording.h"

// "-" is standard input. Reads the input once into memory, tells its kind
// by content and finds its blocks, and with `level` keeps a sound
// recording's level envelope; an input that cannot be read ends the run.
recording read_recording(const char* word, bool level);

bool is_stdin_word(const char* word);
