// The encoder's inputs: an input word split into the file to read and the
// source of its ABC name, and the file read whole into its ABC file image.
#pragma once

#include "abc/abc_file.h"
#include "abc/abc_name.h"
#include "abc/diagnostics.h"

#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnwik::encode {

// An input word inputfile[=outname], split.
struct input_word {
    std::string file;        // the word, cut before a name-giving '='
    bool is_stdin = false;   // the cut word names standard input
    std::string name_source; // what the ABC name is made from
};

input_word split_input_word(std::string_view word);

struct prepared_input {
    std::string name; // for messages: the cut word, or "stdin"
    abc_name mangled_name{};
    abc_file file;
    bool identified = false; // dev and ino hold the file the input came from
    dev_t dev = 0;
    ino_t ino = 0;
};

// Checks the ABC name, opens the input and reads it whole into its image:
// with `utf8`, as UTF-8 text turned into the machines' characters. Gives
// the first failure: an image of more records than a header block can
// count, and every other.
file_error prepare_input(const input_word& word, bool utf8, prepared_input& in);

// Every input word, split and read in order into `inputs`; standard input
// may be named once. Gives the first failure. Every input is read before
// the output is created, so that a run refused for any input leaves an
// existing output untouched.
file_error prepare_inputs(std::span<char*> words, bool utf8, std::vector<prepared_input>& inputs);

// The fault when the named output is the very file of an input.
file_error check_output_not_input(const char* outputfile, std::span<const prepared_input> inputs);

// An absent, empty or "-" name stands for the standard stream.
bool is_stdio(const char* name);

} // namespace tarnwik::encode
