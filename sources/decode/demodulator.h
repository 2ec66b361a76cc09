// The biphase-mark demodulator: every cassette block in a sampled signal.
// The lead-in search finds a block's lead-in and its bit clock, the block
// reader follows the clock through the block, and the search goes on where
// the block ended.
#pragma once

#include "decode/tape_block.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Every block found in a mono signal of `samplerate` Hz, in order of time.
// Blocks are reported whether or not their ETX and checksum are right.
std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate);

// What the lead-in search and the block reader hand each other.
namespace demod {

// Samples are brought into a range where sums stay finite and exact enough:
// NaN counts as silence, anything beyond a million times full scale is cut.
constexpr float sample_limit = 1e6f;

inline float clean_sample(float v)
{
    // On the bits, as selects without branches, so that loops of it vectorize.
    constexpr std::uint32_t limit = std::bit_cast<std::uint32_t>(sample_limit);
    constexpr std::uint32_t infinity = 0x7F800000u;
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t mag = b & 0x7FFFFFFFu, sign = b & 0x80000000u;
    const std::uint32_t clipped = mag > limit ? limit : mag;
    return std::bit_cast<float>(mag > infinity ? 0u : (sign | clipped));
}

struct leadin {
    double boundary; // frame time of a cell boundary at the start of the run
    double cell;     // cell length in frames
    double end;      // frame time of the last crossing of the run
};

// The next lead-in from frame `from` on.
std::optional<leadin> find_leadin(std::span<const float> signal, std::size_t from);

struct block_result {
    std::optional<tape_block> block; // none when no sync followed the lead-in
    double end;                      // frame time where the search goes on
};

// Reads the block that follows lead-in `li`. `prefix` is scratch space,
// kept from block to block so that its pages are touched once.
block_result read_block(std::span<const float> signal, int samplerate, const leadin& li,
                        std::vector<double>& prefix);

} // namespace demod
