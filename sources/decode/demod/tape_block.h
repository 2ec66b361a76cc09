// A cassette block as found in a recording or a raw image, before it is
// checked and joined into a file.
#pragma once

#include "abc/cas_block.h"

#include <limits>

namespace tarnwik::decode {

struct tape_block {
    double seconds = 0;  // where the block starts in the recording (0 for raw images)
    double baudrate = 0; // the bit rate measured (0 for raw images)
    cas_block blk{};     // stx through leadout as received; leadin and sync ideal
    bool doubtful = false; // its checksum passes, but may rest on decisions within the noise
    double snr_db = std::numeric_limits<double>::quiet_NaN(); // as the demodulator judged it (NaN for raw images)
};

} // namespace tarnwik::decode
