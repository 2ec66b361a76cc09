// Raw cassette images: telling a cas or blk image by its bytes, and cutting
// the images into blocks.
#pragma once

#include "decode/demod/tape_block.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwik::decode {

enum class input_kind { cas, blk, none };

// By content alone, whatever the file is called; asked only of what
// libsndfile does not take for a sound file. A cas image is told by an
// intact block (sync and STX, ETX and checksum right) anywhere in the bytes,
// or by a lead-in of zeros, sync and STX at its start (so when all its
// blocks are damaged). A blk image begins with a block at its first byte and
// is 256-byte blocks, each a data block or a header block numbered FF FF, in
// sequence, with at most a few damaged stretches: a header, or data blocks
// numbered one after the other, among them.
input_kind classify_input(std::span<const std::uint8_t> bytes);

// Every block of a cas image, framed as it lies there: found by sync and
// STX, or by a lead-in followed by sync and STX with one of those four bytes
// damaged. A damaged block that an intact one begins inside was a false
// sync, and is passed over. A block cut short by the end of the image is
// filled with zeros, so it fails its checks.
std::vector<tape_block> read_cas_image(std::span<const std::uint8_t> bytes);

// Every 256-byte block of a blk image. The image carries no ETX or checksum,
// so each block is framed as the encoder would have framed it. Where a block
// does not parse in sequence (a byte changed, inserted or lost), reading
// resynchronises on the next block that does; the blocks in between, and a
// block that turns out longer or shorter than 256 bytes, fail their checks
// in their places, as does a last block cut short.
std::vector<tape_block> read_blk_image(std::span<const std::uint8_t> bytes);

// The blocks of a cas or blk image; nothing when the bytes are neither.
std::optional<std::vector<tape_block>> read_image(std::span<const std::uint8_t> bytes);

} // namespace tarnwik::decode
