// One input of a run: the cassette blocks found in it, in order.
#pragma once

#include "decode/demod/tape_block.h"

#include <string>
#include <vector>

namespace tarnwik::decode {

struct recording {
    std::string name;               // for messages and the listing: the file, or "stdin"
    std::vector<tape_block> blocks; // in the order they lie in the input
    bool timed = false;             // a sound recording: positions and rates were measured
    double seconds = 0;             // a sound recording's length
    double samplerate = 0;          // a sound recording's, in Hz
};

} // namespace tarnwik::decode
