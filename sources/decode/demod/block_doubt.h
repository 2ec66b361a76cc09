// Whether a block that passes its checks may pass by chance. The checksum is
// a 16-bit sum: two weak level decisions whose flips move two bytes by +28
// and -28 leave it right. Each decision's margin over the noise gives the
// odds that it went the other way; the odds of every other reading that
// passes too, against the one taken, say how far the passing checks can be
// trusted.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwik::decode {

// `received`: the block from STX to lead-out as read (261 bytes).
// `margins`: for each cell boundary from the one that ends the STX to the
// one after the lead-out, the size of its level change (the difference of
// the half-bits either side, per frame); boundary j lies before bit j after
// the STX, so its level decides bits j - 1 and j. False for a block that
// fails its checks anyway.
bool is_doubtful(std::span<const std::uint8_t> received, std::span<const float> margins);

// A block that fails its checks read as the likeliest reading that passes:
// the levels of at most three weak decisions turned over. Taken only where that reading is as sure as a block that passes as
// read and is not doubtful; true when `received` was mended.
bool mend(std::span<std::uint8_t> received, std::span<const float> margins);

} // namespace tarnwik::decode
