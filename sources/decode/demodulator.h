// The biphase-mark demodulator: every cassette block in a sampled signal.
// The lead-in search finds a block's lead-in and its bit clock, the block
// reader follows the clock through the block, and the search goes on where
// the block ended: after a whole block at its end, after a block that failed
// its checks right after its sync, after one whose signal stopped where it
// stopped.
#pragma once

#include "decode/tape_block.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// The lead-in search: a scan through the signal that hands out every run of
// crossings that may be a lead-in, in order of time, and can start again at
// any frame. A run that is no lead-in after all (no sync follows it) costs
// nothing else: the scan goes on with all it has seen, so that a run at one
// rate never hides a lead-in at another that was under way.
struct scan_levels; // the pyramid and its crossing detectors

struct leadin_scan {
    explicit leadin_scan(std::span<const float> x);
    ~leadin_scan();
    std::span<const float> signal;
    std::size_t next = 0;       // first frame not yet scanned
    std::vector<leadin> found;  // runs not yet handed out, the earliest end last
    std::unique_ptr<scan_levels> levels;
};

void start_scan(leadin_scan& scan, std::size_t from);
std::optional<leadin> next_leadin(leadin_scan& scan);

struct block_result {
    std::optional<tape_block> block; // none without a sync, or cut short before its number
    std::optional<double> resume;    // frame time where the search starts again; none: the
                                     // scan goes on (no sync followed the lead-in)
};

// Reads the block that follows lead-in `li`. `prefix` is scratch space,
// kept from block to block so that its pages are touched once.
block_result read_block(std::span<const float> signal, int samplerate, const leadin& li,
                        std::vector<double>& prefix);

} // namespace demod
