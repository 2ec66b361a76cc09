// The recovered tape as a raw cas or blk image, as tarnwik would write it.
#pragma once

#include "abc/raw_image.h"
#include "decode/assemble/assembler.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwik::decode {

// One file of the image and the rate its data blocks go at (whole baud; 0
// when it is not known, and the ABC80's rate is taken).
struct image_file {
    const recovered_file* file;
    std::uint32_t baudrate;
};

// Every file once, in the order given: its header block at 727 baud (a file
// whose header was lost has none), then each good record as a data block at
// the file's rate, framed, checksummed and spaced exactly as tarnwik frames
// a file. Records that are not good are left out.
std::vector<std::uint8_t> tape_image(raw_format format, std::span<const image_file> files);

} // namespace tarnwik::decode
