// The per-file encoder: an input word becomes an ABC file image with its ABC
// name, then a header block and one data block per record.
#pragma once

#include "abc/cas_block.h"
#include "encode/output.h"

#include <sndfile.h>
#include <string>
#include <string_view>
#include <sys/types.h>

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

// Checks the ABC name, opens the input and reads it whole into its image.
// Every failure ends the run.
prepared_input prepare_input(const input_word& word);

// Emits the header block and the data blocks of one prepared input; the
// image is released afterwards.
void process_input_file(output& out, const SF_INFO& sfinfo, prepared_input& in,
                        std::uint32_t baudrate, bool first, bool verbose);

// Emits one framed block: raw bytes, or the modulated signal.
void encode_block(output& out, const SF_INFO& sfinfo, cas_block_info& cbi);
