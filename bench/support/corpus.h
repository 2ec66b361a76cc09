// A set of files recorded by the encoder program itself, the blocks it framed
// for them (from its "cas" image of the same inputs), and the score of a
// demodulator's findings against them.
#pragma once

#include "abc/cas_block.h"
#include "impair.h"
#include "decode/tape_block.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct corpus {
    samples signal;  // the recording, read back through libsndfile
    int samplerate = 0;
    std::vector<std::vector<cas_block>> files; // each file's header and data blocks
    std::size_t blocks = 0;
};

// `files` binary files of 1 to `max_records` random records (seeded), sent by the
// encoder program `tarnwik` -s samplerate -b baudrate` into a WAV file, read back as floats.
corpus make_corpus(const std::string& tarnwik, int samplerate, std::uint32_t baudrate, int files,
                   int max_records, std::uint32_t seed);

struct score {
    int files = 0;  // files whose every block came back
    int blocks = 0; // blocks that came back
    int complete = 0; // files the decoder joins and calls complete, with their bytes
    int wrong = 0;    // files it calls complete with other bytes
};

// A block comes back when the demodulator found it with the right ETX and
// checksum and the same bytes from STX to checksum, in the order sent.
score score_blocks(const corpus& c, const std::vector<tape_block>& found);

// score_blocks, and the files the decoder's assembler makes of the blocks.
score score_decoder(const corpus& c, const std::vector<tape_block>& found);
