// The lead-in search: a scan through the signal that hands out every run of
// crossings that may be a lead-in, in order of time, and can start again at
// any frame. A run that is no lead-in after all (no sync follows it) costs
// nothing else: the scan goes on with all it has seen, so that a run at one
// rate never hides a lead-in at another that was under way.
#pragma once

#include "decode/demod/signal_window.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwik::decode::demod {

struct leadin {
    double boundary; // frame time of a cell boundary at the start of the run
    double cell;     // cell length in frames
    double end;      // frame time of the last crossing of the run
};

constexpr int pyramid_levels = 10;
constexpr int run_cells = 40;                 // cells of regular crossings that make a lead-in
constexpr int run_misses = 8;                 // stray or missing crossings a run survives
constexpr std::size_t baseline_width = 16;    // samples of the mean taken from z: a lead-in period at most

// The zero-crossing detector of one level of the pyramid.
struct crossing_level {
    double frames_per_sample = 1;
    double origin = 0;      // frame time where the level's sample 0 starts
    std::int64_t index = 0; // samples seen
    float amp = 0;          // robust magnitude of z, for the hysteresis
    int sign = 1;
    static constexpr std::size_t stretch = 64; // samples handled at a time: one bit mask
    // Samples short of a whole stretch, after the baseline's window but one
    // before them, and room that the sums read past the stretch.
    std::array<float, baseline_width - 1 + stretch + baseline_width> wait{};
    std::size_t waiting = 0;
    float zlast = 0;           // the latest z
    std::uint64_t neglast = 0; // and whether it was negative
    double last_change = 0;    // frame time of the latest sign change of z
    std::array<double, run_cells + run_misses + 1> times{};
    std::array<int, run_cells + run_misses + 1> cells{};
    int count = 0;
    int misses = 0;
};

// The scan, fed the signal chunk by chunk.
struct leadin_search {
    std::size_t next = 0;      // first frame not yet scanned
    std::vector<leadin> found; // runs not yet handed out, the earliest end last
    std::array<crossing_level, pyramid_levels> levels{};
    // Each level's samples of a chunk, after the baseline's window but one
    // before them, and room that the sums read past them.
    std::array<std::vector<float>, pyramid_levels> bufs{};
};

void start_search(leadin_search& s, std::size_t from);

// The next run, scanning on through every whole chunk the window holds (and
// the short last one when the window ends the signal); none yet, or none
// more.
std::optional<leadin> continue_search(leadin_search& s, const signal_window& w);

// The earliest frame that a run the scan may still hand out, and the block
// after it, can need; and the same for a scan yet to start at `from`.
std::size_t search_keeps(const leadin_search& s);
std::size_t search_keeps(std::size_t from);

// Every block after a run the scan has yet to hand out ends after this
// frame time.
double search_settled(const leadin_search& s);

} // namespace tarnwik::decode::demod
