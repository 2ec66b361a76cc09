// The block reader: the block after a lead-in the search handed out, read
// cell by cell as far as the signal has come.
#pragma once

#include "abc/cas_block.h"
#include "decode/demod/leadin_search.h"
#include "decode/demod/quality.h"
#include "decode/demod/signal_window.h"
#include "decode/demod/tape_block.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwik::decode::demod {

struct block_result {
    std::optional<tape_block> block; // none without a sync, or cut short before its number
    std::optional<double> resume;    // frame time where the search starts again; none: the
                                     // scan goes on (no sync followed the lead-in)
};

// Integrals of the signal from frame `start` on: sums[i], for i below
// `count`, is the sum of frames start .. first + i - 1. Only the stretch
// around the reader's place is kept; the storage beyond `count` is kept
// too, from block to block, so that it is not cleared again.
struct integrator {
    std::size_t start = 0;
    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<double> sums;
    // The same facts as the reader asks for them at every integral: first
    // as a frame time, and how far past first the sums reach for an
    // integral between two of them.
    double first_time = 0;
    double reach = -1;
};

struct loop_gains {
    double phase, rate;
};

struct timing_loop {
    double boundary; // frame time of the present cell boundary
    double cell;     // cell length in frames
    double cell_lo, cell_hi;
    loop_gains gains;
    loop_gains base; // a steady clock's: the least phase gain, the most rate gain
    // What the gain is tuned by: the latest error and the mean of its square,
    // in frames, and the mean correlation of one error with the next.
    double last_err = 0, err_power = 0, err_corr = 0;
    double noise_power = 0; // the noise's power per frame
};

struct sync_search {
    std::array<double, 64> recent{}; // boundary of cell k at k % 64, back to the sync's start
    std::uint64_t bits = 0;          // the bits so far, the latest lowest
    int seen = 0;
};

// From the STX to the lead-out, least significant bit first.
struct byte_assembly {
    std::array<std::uint8_t, sizeof(cas_block) - offsetof(cas_block, stx)> bytes{};
    int bits = 0; // taken after the STX
    // How sure each level decision was: the size of the change at every
    // boundary from the STX's end on, boundary j before bit j. Each is set
    // as the block is read (left unset until then: most reads end at once).
    std::array<float, 8 * (sizeof(cas_block) - offsetof(cas_block, blktype)) + 1> margins;
};

// The level change at a boundary: the sign of the level before it, and the
// amplitude per frame.
struct edge {
    int level = 0;
    double magnitude = 0;
};

// The decision window the lead-in chose: a fraction of the half-bit on
// either side of a boundary.
constexpr std::array<double, 3> window_fractions{1.0, 0.5, 0.25};

struct window_trial {
    double sum = 0, squares = 0;
    int count = 0;
};

struct window_choice {
    std::array<window_trial, window_fractions.size()> trials{};
    double fraction = 1;
    // The lateness measured against the offset beside each change, and
    // against the offset held over many changes: their mean squares on the
    // lead-in, and which one the block takes.
    double local_squares = 0, held_squares = 0;
    bool held_offset = false;
    bool white = false; // the lead-in showed the noise white
};

// Level changes far below the amplitude, boundary after boundary: the end
// of the signal.
struct quiet_watch {
    int cells = 0;
    double since = 0; // the first quiet boundary
};

// The peaks of the changes the reader located: their mean and spread, and
// whether they are clean enough to locate the cells by.
struct change_shape {
    double mean = 0, variance = 0;
    int count = 0;
    bool clean = false;
};

// One block being read, cell by cell, as far as the signal has come.
struct block_reading {
    leadin li{};
    int samplerate = 0;
    integrator in;
    timing_loop loop{};
    double amp = 0;
    bool started = false;
    int k = 0; // cells read
    sync_search sync;
    bool synced = false;
    double sync_start = 0, sync_end = 0;
    quiet_watch quiet;
    byte_assembly bytes;
    snr_estimate snr;
    window_choice window;
    double offset = 0; // the signal's offset per frame, held over many changes
    double located = 0;   // where the last boundary was measured to lie
    double mid_shift = 0; // how much longer a one's first half is than half the cell
    change_shape shape;
    double wander = 0; // the mean square of how far each located boundary lay from the cell after the last
    int prev_level = 0;
    double prev_b = 0, prev_h = 0;
};

// Sets `r` to read the block after lead-in `li`; nothing before frame
// `kept` is read. The sums keep their storage from block to block.
void start_reading(block_reading& r, int samplerate, const leadin& li, std::size_t kept);

// Reads on as far as the window reaches: the result once the block is read
// (or given up), none while it waits for more of the signal.
std::optional<block_result> continue_reading(block_reading& r, const signal_window& w);

// The earliest frame the reading still needs.
std::size_t reading_keeps(const block_reading& r);

} // namespace tarnwik::decode::demod
