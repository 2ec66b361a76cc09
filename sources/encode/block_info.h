// The modulator's state from block to block of one input, and the block it
// is sending: the encoder's own, framed by the shared core.
#pragma once

#include "abc/abc_name.h"
#include "abc/cas_block.h"

#include <cstdint>

namespace tarnwik::encode {

// The signal's state, carried from block to block of one input.
struct modulator_state {
    std::int32_t parity;    // present level, +1 or -1
    std::uint32_t fraction; // next half-bit boundary within its frame, 2^-32 units
};

struct cas_block_info {
    cas_block blk;
    abc_name mangled_name;
    std::int32_t block_nr;    // -1 header block, then 0, 1, 2, ...
    std::uint32_t data_blocks;
    std::uint32_t baudrate;   // of the block being emitted
    modulator_state ms;
};

// Frames cbi.blk from cbi.block_nr and the payload in cbi.blk.data.
void cas_format_block(cas_block_info& cbi);

// Resets the modulator state and frames the header block from cbi's name
// and data_blocks.
void cas_format_header(cas_block_info& cbi);

} // namespace tarnwik::encode
