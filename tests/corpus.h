// Files recorded by the encoder program itself, what the decoder must give
// back for them, and where their blocks lie in the recording.
#pragma once

#include "abc/cas_block.h"
#include "impair.h"

#include <cstdint>
#include <string>
#include <vector>

struct tape_file {
    std::string name;     // given to the encoder; the decoder writes it back under it
    std::string bytes;    // its contents
    std::string expected; // what the decoder writes: text as it was, binary padded to whole records
};

// `size` random bytes: lines of printable text, or binary (a 0x00 byte first).
tape_file random_file(const std::string& name, bool text, std::size_t size, std::uint32_t seed);

struct block_span {
    std::size_t begin, end; // frames of the signal where the block sounds
    bool header;
};

struct corpus {
    samples signal; // the recording, read back through libsndfile
    int samplerate = 0;
    std::vector<tape_file> files;
    std::vector<block_span> spans; // every block in the order sent
};

struct corpus_recipe {
    int samplerate = 44100;
    std::vector<std::string> rate_args; // the encoder's words for the data rate, e.g. {"-F"}
    int files = 6;                      // text and binary in turn
    int min_records = 1, max_records = 3;
    int copies = 1;                     // each file recorded this many times in a row
    std::uint32_t seed = 2026;
};

// The files, sent by the encoder program `tarnwik` into a WAV file.
corpus make_corpus(const std::string& tarnwik, const corpus_recipe& recipe);
