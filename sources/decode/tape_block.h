// A cassette block as found in a recording or a raw image, before it is
// checked and joined into a file.
#pragma once

#include "abc/cas_block.h"

#include <span>
#include <vector>

struct tape_block {
    double seconds = 0;  // where the block starts in the recording (0 for raw images)
    double baudrate = 0; // the bit rate measured (0 for raw images)
    cas_block blk{};     // stx through leadout as received; leadin and sync ideal
    bool doubtful = false; // its checksum passes, but may rest on decisions within the noise
};

// Every block found in a mono signal of `samplerate` Hz, in order of time.
// Blocks are reported whether or not their ETX and checksum are right.
std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate);
