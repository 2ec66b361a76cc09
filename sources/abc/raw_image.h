// The raw images of a tape: "cas" holds every block whole, each followed by
// the machine's idle time between blocks as 0xFF bytes; "blk" holds the
// type, number and data of each block, 256 bytes a block.
#pragma once

#include "abc/cas_block.h"

#include <cstdint>
#include <span>

enum class raw_format { cas, blk };

// One framed block as a raw image holds it: its bytes, and the idle gap that
// follows them (empty in a blk image). `baudrate` is the rate the block is
// sent at, whole baud, as fudge_baudrate gives it.
struct raw_block {
    std::span<const std::uint8_t> bytes;
    std::span<const std::uint8_t> gap;
};

raw_block raw_image_block(raw_format format, const cas_block& blk, std::uint32_t baudrate, bool header);
