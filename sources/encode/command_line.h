// The command line: the options into the run's settings, then the input
// words.
#pragma once

#include "abc/cas_block.h"

#include <cstdint>
#include <sndfile.h>
#include <span>
#include <string_view>

namespace tarnwik::encode {

struct settings {
    SF_INFO sfinfo{};          // format, sample rate and channels of the output
    std::uint32_t baudrate = abc80_baudrate; // as requested, before snapping
    const char* outputfile = nullptr;        // -o, or standard output
    bool verbose = false;
    bool utf8 = false; // -u: the inputs are UTF-8 text
};

struct command_line {
    settings s;
    std::span<char*> inputs; // at least one
};

// Reads the options up to the first input word. Help, version and the
// format listing end the run with status 0; faults, and a line without
// inputs, with status 1.
command_line read_command_line(int argc, char** argv);

// The format code of a -f word; lists the formats and ends the run for
// "", "help" and "list", and for a word it does not know.
int getformatarg(std::string_view word);

// A word after the first input that reads as one of our options but names
// no file ends the run, saying where options go.
void check_misplaced_options(std::span<char* const> inputs);

// Tests the settings before anything is created; a fault ends the run.
void check_settings(const settings& s);

} // namespace tarnwik::encode
