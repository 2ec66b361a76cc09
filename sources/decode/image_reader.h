// Raw cassette images: telling a cas or blk image from a sound file, and
// cutting the images into blocks.
#pragma once

#include "decode/tape_block.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

enum class input_kind { cas, blk, sound };

// By content alone, whatever the file is called. A cas image is told by its
// blocks: sync and STX that begin an intact block, or a lead-in of zeros,
// sync and STX at its start (so when all its blocks are damaged). A blk image is
// 256-byte blocks, each a data block or a header block numbered FF FF, in
// sequence, with at most a few damaged stretches. Anything else is left to
// libsndfile.
input_kind classify_input(std::span<const std::uint8_t> bytes);

// Every block of a cas image, framed as it lies there: found by sync and
// STX, or by a lead-in followed by sync and STX with one of those four bytes
// damaged. A block cut short by the end of the image is filled with zeros,
// so it fails its checks.
std::vector<tape_block> read_cas_image(std::span<const std::uint8_t> bytes);

// Every 256-byte block of a blk image. The image carries no ETX or checksum,
// so each block is framed as the encoder would have framed it. Where a block
// does not parse in sequence (a byte changed, inserted or lost), reading
// resynchronises on the next block that does; the blocks in between, and a
// block that turns out longer or shorter than 256 bytes, fail their checks
// in their places, as does a last block cut short.
std::vector<tape_block> read_blk_image(std::span<const std::uint8_t> bytes);

// The blocks of a cas or blk image; nothing when the bytes are neither, and
// so are left to libsndfile.
std::optional<std::vector<tape_block>> read_image(std::span<const std::uint8_t> bytes);
