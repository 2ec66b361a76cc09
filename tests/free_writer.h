// A tape as another machine writes it: the same block bytes and biphase-mark
// coding, with none of the encoder's choices. Its clock runs free: every
// half-bit has a length of its own (a steady difference between the first
// and second half of a cell, and random jitter), lead-ins, lead-outs and
// silences are the writer's, and each block may start at either level.
#pragma once

#include "abc/abc_name.h"
#include "abc/cas_block.h"
#include "impair.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class block_polarity { same, alternating, random };

struct free_writer {
    int samplerate = 44100;
    double header_baud = 727, data_baud = 727;
    double jitter = 0;    // sigma of each half-bit's length, a fraction of it
    double asymmetry = 0; // first half-bit less the second, a fraction of a half-bit
    int leadin_bytes = 32, leadout_bytes = 1;
    double block_gap = 0.05; // seconds of silence after a header and between data blocks
    double file_gap = 2;     // seconds of silence before every header but the first
    block_polarity polarity = block_polarity::random;
    double amplitude = 0.8;
    std::uint32_t seed = 1;
};

// The header and data blocks of a file of whole records, framed.
std::vector<cas_block> file_blocks(const abc_name& name, std::span<const std::uint8_t> image);

struct written_tape {
    samples signal;
    std::vector<cas_block> blocks;   // in the order sent
    std::vector<std::size_t> starts; // first frame of each block's lead-in
    std::vector<double> syncs;       // frame time where each block's sync starts
    std::vector<double> changes;     // frame time of every level change
};

// The blocks sent one after another; a header starts a file.
written_tape write_tape(std::span<const cas_block> blocks, const free_writer& w);

// Files of `records` random records each, on one tape.
written_tape write_files(int files, int records, const free_writer& w);
