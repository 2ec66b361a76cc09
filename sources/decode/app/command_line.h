// tarnwik-decode's command line: options, then inputs.
#pragma once

#include <span>

namespace tarnwik::decode {

struct settings {
    const char* folder = ".";
    bool list_only = false;
    bool raw_records = false;
    bool overwrite = false;
    bool verbose = false;
    bool utf8 = false;               // -u: text files written as UTF-8
    const char* cas_image = nullptr; // -C: the tape as a cas image, "-" standard output
    const char* blk_image = nullptr; // -B: as a blk image
    const char* picture = nullptr;   // -p: the recording drawn, PNG or SVG
    bool picture_svg = false;        // by -p's name: SVG, else PNG
};

struct command_line {
    settings s;
    std::span<char*> inputs;
};

// Reads the options (help, version and every fault end the run here) and
// checks what they ask for before any input is read: no image poured onto a
// terminal, standard output for one thing only, no output that is also an
// input.
command_line read_command_line(int argc, char** argv);

// Where the listing goes: standard output, unless an image does.
bool listing_on_stdout(const settings& s);

} // namespace tarnwik::decode
