// The biphase-mark demodulator: every cassette block in a sampled signal.
// The lead-in search finds a block's lead-in and its bit clock, the block
// reader follows the clock through the block, and the search goes on after
// a whole block at its end, after any other right after its sync: a block
// that fails may have been a faint copy laid over the real one. It reads
// the signal as it comes, in pieces of any size, and holds only the stretch
// of it that the search and the reader still need.
#pragma once

#include "decode/demod/quality.h"
#include "decode/demod/tape_block.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwik::decode {

// Every block found in a mono signal of `samplerate` Hz, in order of time.
// Blocks are reported whether or not their ETX and checksum are right.
std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate);

// What the lead-in search and the block reader hand each other, and what
// the demodulator keeps of each between pieces of the signal.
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

// The frames of the signal held at present: [origin, origin + size). `ends`
// when the signal ends there; otherwise more is to come.
struct signal_window {
    std::span<const float> samples;
    std::size_t origin = 0;
    bool ends = false;

    std::size_t end() const { return origin + samples.size(); }
    float at(std::size_t frame) const { return samples[frame - origin]; }
    // Whether every frame the signal has up to frame time t is here.
    bool covers(double t) const { return ends || t + 2 < static_cast<double>(end()); }
};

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

constexpr int pyramid_levels = 10;
constexpr int run_cells = 40;                 // cells of regular crossings that make a lead-in
constexpr int run_misses = 8;                 // stray or missing crossings a run survives
constexpr std::size_t baseline_width = 16;    // samples of the mean taken from z: a lead-in period at most

// The zero-crossing detector of one level of the pyramid.
struct crossing_level {
    double frames_per_sample = 1;
    double origin = 0;      // frame time where the level's sample 0 starts
    std::int64_t index = 0; // samples seen
    std::array<float, baseline_width - 1> held{}; // the samples before the stretch
    float amp = 0;          // robust magnitude of z, for the hysteresis
    int sign = 1;
    static constexpr std::size_t stretch = 64; // samples handled at a time: one bit mask
    std::array<float, stretch> wait{};         // samples short of a whole stretch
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

// The block reader.

struct block_result {
    std::optional<tape_block> block; // none without a sync, or cut short before its number
    std::optional<double> resume;    // frame time where the search starts again; none: the
                                     // scan goes on (no sync followed the lead-in)
};

// Integrals of the signal from frame `start` on: sums[i]
// is the sum of frames start .. first + i - 1. Only the stretch around the
// reader's place is kept.
struct integrator {
    std::size_t start = 0;
    std::size_t first = 0;
    std::vector<double> sums;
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
    double noise_power = 0; // the noise's power per frame, over the amplitude's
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
};

// Level changes far below the amplitude, boundary after boundary: the end
// of the signal.
struct quiet_watch {
    int cells = 0;
    double since = 0; // the first quiet boundary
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

} // namespace demod

// A signal of few samples a bit is read at twice its rate, interpolated
// within its band: the lead-in search and the block reader need a half-bit
// of two frames or more, and a transfer at 8000 Hz of a 2679-baud tape has
// one and a half.
struct upsampler {
    static constexpr int taps = 12; // input frames either side of a new one
    std::vector<float> held;         // the last 2 * taps input frames, then what came
    std::vector<float> out;          // what the latest piece made
};

// The demodulator as a stream: fed the signal in pieces, it hands on each
// block as soon as the signal holds all of it.
struct demodulator {
    int factor = 1;     // frames read for every frame of the signal
    upsampler up;
    int samplerate = 0; // of the frames read
    std::vector<float> held; // frames [origin, origin + held.size())
    std::size_t origin = 0;
    std::size_t kept = 0; // nothing before this frame is needed again
    std::size_t pos = 0;  // where the search started, or resumes after the block
    bool reading = false;
    demod::leadin_search search;
    demod::block_reading block;
};

// A demodulator for a signal whose first frame is frame `first` of the
// recording.
demodulator start_demodulator(int samplerate, std::size_t first = 0);

// Takes the next piece of the signal; blocks finished with it are appended
// to `found`.
void feed(demodulator& d, std::span<const float> piece, std::vector<tape_block>& found);

// The signal has ended: the last blocks are appended to `found`.
void finish(demodulator& d, std::vector<tape_block>& found);

// Every block still to come ends after this frame time.
double settled(const demodulator& d);

} // namespace tarnwik::decode
