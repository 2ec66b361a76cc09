// Raw cassette images: telling a cas or blk image from a sound file, and
// cutting the images into blocks.
#pragma once

#include "decode/tape_block.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

enum class input_kind { cas, blk, sound };

// By content alone, whatever the file is called: a cas image begins (after
// any 0xFF gap) with a lead-in of zeros, the sync bytes and STX; a blk image
// is 256-byte blocks (the last may be cut short), each a data block or a
// header block numbered FF FF; anything else is left to libsndfile.
input_kind classify_input(std::span<const std::uint8_t> bytes);

// Every block that follows sync and STX in a cas image, framed as it lies
// there (a block cut short by the end of the image is filled with zeros, so
// it fails its checks).
std::vector<tape_block> read_cas_image(std::span<const std::uint8_t> bytes);

// Every 256-byte block of a blk image. The image carries no ETX or checksum,
// so each block is framed as the encoder would have framed it; a last block
// cut short is filled with zeros and fails its checks.
std::vector<tape_block> read_blk_image(std::span<const std::uint8_t> bytes);

// The blocks of a cas or blk image; nothing when the bytes are neither, and
// so are left to libsndfile.
std::optional<std::vector<tape_block>> read_image(std::span<const std::uint8_t> bytes);
