// Reading one block, given the lead-in found by the search: a timing loop
// over the cell boundaries and a decision on whole half-bits.
//
// Every cell starts with a level change, so with L[k] the level just before
// boundary k the signal is L[k] in the half-bit before it and -L[k] in the
// half-bit after it. The sum of half-bit integrals, over all boundaries, of
// L[k] * (before - after) is the correlation of the whole signal with a
// candidate sequence, and each L[k] appears in one term only: the most likely
// sequence takes every L[k] from the sign of its own difference. A cell holds
// a one exactly when its two ends have the same level, L[k] == L[k+1]. Any
// constant offset cancels in each difference, and polarity drops out of the
// comparison.
//
// The timing loop measures each level change it knows of, at every boundary
// and in the middle of a one: over a half-bit centred on the expected change,
// the integral is 2 * amplitude * (how late the change is).
#include "decode/demodulator.h"

#include "decode/block_doubt.h"
#include "decode/quality.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

namespace demod {
namespace {

constexpr std::size_t sync_offset = offsetof(cas_block, sync);
constexpr std::size_t stx_offset = offsetof(cas_block, stx);
constexpr int leadin_cells = 8 * static_cast<int>(sync_offset);
constexpr int sync_cells = 8 * static_cast<int>(cas_blktype_offset - sync_offset); // sync and STX
constexpr int block_cells = 8 * static_cast<int>(sizeof(cas_block) - cas_blktype_offset); // after the STX

// Integrals of the signal, less its offset, over any span of frame time.
// Frame i stands for the mean of the signal over [i, i+1), so the running sum
// is exact at frame edges and linear between them. The sums are taken as far
// as they are asked for, a stretch ahead at a time.
struct integrator {
    static constexpr std::size_t ahead = 8192;
    std::span<const float> signal;
    double dc = 0;
    std::size_t first = 0;       // frame of prefix[0]
    std::vector<double>& prefix; // prefix[i]: sum of frames first .. first+i-1

    void extend_to(std::size_t count)
    {
        count = std::min(count, signal.size() - first);
        std::size_t have = prefix.size() - 1;
        if (count <= have)
            return;
        count = std::min(signal.size() - first, std::max(count, have + ahead));
        prefix.resize(count + 1);
        double s = prefix[have];
        for (std::size_t i = have; i < count; ++i) {
            s += static_cast<double>(clean_sample(signal[first + i])) - dc;
            prefix[i + 1] = s;
        }
    }

    double at(double t)
    {
        const double u = t - static_cast<double>(first);
        if (!(u > 0))
            return 0; // before the block, and any time that is not a number
        const double limit = static_cast<double>(signal.size() - first);
        if (u >= limit) {
            extend_to(signal.size() - first);
            return prefix.back();
        }
        const auto i = static_cast<std::size_t>(u);
        extend_to(i + 2);
        if (i + 1 >= prefix.size())
            return prefix.back();
        return prefix[i] + (u - static_cast<double>(i)) * (prefix[i + 1] - prefix[i]);
    }

    double over(double a, double b) { return at(b) - at(a); }
};

// The level estimate.

// The offset: the mean over an even number of lead-in cells, where the square
// wave itself sums to nothing.
double leadin_offset(std::span<const float> signal, const leadin& li)
{
    const int cells = std::max(2, 2 * static_cast<int>((li.end - li.boundary) / li.cell / 2));
    const double a = std::max(0.0, li.boundary);
    const double b = std::min(static_cast<double>(signal.size()), li.boundary + cells * li.cell);
    double s = 0;
    std::size_t n = 0;
    if (b > a)
        for (auto i = static_cast<std::size_t>(a); i < static_cast<std::size_t>(b); ++i, ++n)
            s += clean_sample(signal[i]);
    return n ? s / static_cast<double>(n) : 0;
}

// The level change at boundary b, from the half-bits of length h on either
// side: the sign of the level before it, and the amplitude per frame.
struct edge {
    int level = 0;
    double magnitude = 0;
};

edge read_edge(integrator& in, double b, double h)
{
    const double before = in.over(b - h, b), after = in.over(b, b + h);
    return {before - after >= 0 ? 1 : -1, std::fabs(before - after) / (2 * h)};
}

constexpr int first_amplitude_cells = 8; // lead-in cells the amplitude starts from
constexpr double amplitude_memory = 32;  // cells the amplitude then follows over

double first_amplitude(integrator& in, const leadin& li)
{
    double amp = 0;
    for (int j = 1; j <= first_amplitude_cells; ++j)
        amp += read_edge(in, li.boundary + j * li.cell, li.cell / 2).magnitude;
    return amp / first_amplitude_cells;
}

void follow_amplitude(double& amp, const edge& e)
{
    if (std::isfinite(e.magnitude))
        amp += (e.magnitude - amp) / amplitude_memory;
}

// The quality figure's measure at boundary b.
void measure_step(snr_estimate& q, integrator& in, double b, double h)
{
    const snr_estimate::windows w = snr_estimate::around(b, h);
    q.add(in.over(w.before_from, w.before_to) - in.over(w.after_from, w.after_to), w);
}

// The timing loop.

struct loop_gains {
    double phase, rate;
};
constexpr loop_gains acquire_gains{0.25, 1.0 / 64};
constexpr loop_gains track_gains{0.125, 1.0 / 256};
// The cell may stray this far from the lead-in's: more than a tape's speed
// changes within one block, less than would make a one of two zeros.
constexpr double min_cell_ratio = 0.75, max_cell_ratio = 1.33;

struct timing_loop {
    double boundary;         // frame time of the present cell boundary
    double cell;             // cell length in frames
    double cell_lo, cell_hi;
    loop_gains gains = acquire_gains;
};

timing_loop start_loop(const leadin& li)
{
    return {li.boundary, li.cell, min_cell_ratio * li.cell, max_cell_ratio * li.cell};
}

// How late a level change to `level` expected at t came, in frames, from the
// half-bit h centred on it.
double lateness(integrator& in, double t, double h, int level, double amp)
{
    return in.over(t - h / 2, t + h / 2) * level / (2 * amp);
}

// On to the next boundary, corrected by the mean of the `measures` errors
// summed in `err`, at most a quarter cell either way.
void step_loop(timing_loop& loop, double err, int measures)
{
    const double h = loop.cell / 2;
    if (measures > 0)
        err = std::clamp(err / measures, -h / 2, h / 2);
    loop.boundary += loop.cell + loop.gains.phase * err;
    loop.cell = std::clamp(loop.cell + loop.gains.rate * err, loop.cell_lo, loop.cell_hi);
}

// The sync search.

// The sync bytes and STX, preceded by a lead-in byte, in the order sent.
constexpr std::uint64_t sync_pattern()
{
    constexpr std::uint8_t bytes[] = {0x00, cas_sync, cas_sync, cas_sync, cas_stx};
    std::uint64_t p = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i)
            p = (p << 1) | ((static_cast<unsigned>(b) >> i) & 1u);
    return p;
}
constexpr int sync_bits = 8 + sync_cells;
constexpr std::uint64_t sync_mask = (std::uint64_t{1} << sync_bits) - 1;
constexpr int sync_errors = 1;        // bit errors tolerated in those bits
constexpr int max_leadin_cells = 400; // cells from the run's start to the sync

struct sync_search {
    std::array<double, 64> recent{}; // boundary of cell k at k % 64, back to the sync's start
    std::uint64_t bits = 0;          // the bits so far, the latest lowest
    int seen = 0;
};
static_assert(std::tuple_size_v<decltype(sync_search::recent)> > sync_cells);

// Takes the bit of the cell that ends at this boundary; true when the
// latest bits are the sync.
bool sync_found(sync_search& s, bool one)
{
    s.bits = (s.bits << 1) | (one ? 1u : 0u);
    ++s.seen;
    return s.seen >= sync_bits && std::popcount((s.bits ^ sync_pattern()) & sync_mask) <= sync_errors;
}

// The byte assembly: from the STX to the lead-out, least significant bit
// first.

struct byte_assembly {
    std::array<std::uint8_t, sizeof(cas_block) - stx_offset> bytes{};
    int bits = 0; // taken after the STX
    // How sure each level decision was: the size of the change at every
    // boundary from the STX's end on, boundary j before bit j. Each is set
    // as the block is read (left unset until then: most reads end at once).
    std::array<float, block_cells + 1> margins;
};

// The STX as the sync search received it: its last eight bits; `end` the
// boundary after it.
void start_bytes(byte_assembly& a, std::uint64_t bits, const edge& end)
{
    for (int i = 0; i < 8; ++i)
        a.bytes[0] = static_cast<std::uint8_t>(a.bytes[0] | ((bits >> (7 - i)) & 1u) << i);
    a.margins[0] = static_cast<float>(end.magnitude);
}

// Takes the bit of one cell, `end` the boundary after it; true when the
// block is complete.
bool assemble_bit(byte_assembly& a, bool one, const edge& end)
{
    const auto nr = static_cast<std::size_t>(a.bits++);
    if (one)
        a.bytes[1 + nr / 8] = static_cast<std::uint8_t>(a.bytes[1 + nr / 8] | 1u << (nr % 8));
    a.margins[nr + 1] = static_cast<float>(end.magnitude);
    return a.bits == block_cells;
}

// The bits that hold the block type and number: a block cut short before
// them cannot be told from any other.
constexpr int numbered_bits = 8 * static_cast<int>(offsetof(cas_block, data) - cas_blktype_offset);

// The block as received, its lead-in and sync ideal, zeros where its signal
// ended early; where it started and its bit rate from the mean cell between
// the sync's start and the block's end.
tape_block received_block(byte_assembly& a, double sync_start, double stop, int samplerate)
{
    // Decisions that the signal's end left untaken lay at nothing.
    std::fill(a.margins.begin() + a.bits + 1, a.margins.end(), 0.0f);
    const double mean_cell = (stop - sync_start) / (a.bits + sync_cells);
    std::array<std::uint8_t, sizeof(cas_block)> raw{};
    std::fill_n(raw.begin() + sync_offset, 3, cas_sync);
    std::copy(a.bytes.begin(), a.bytes.end(), raw.begin() + stx_offset);
    tape_block tb;
    tb.blk = std::bit_cast<cas_block>(raw);
    tb.seconds = std::max(0.0, sync_start - leadin_cells * mean_cell) / samplerate;
    tb.baudrate = samplerate / mean_cell;
    tb.doubtful = is_doubtful(a.bytes, a.margins);
    return tb;
}

// Whether the block came whole: ETX in place and the checksum right.
bool checks_out(const cas_block& blk)
{
    const std::uint16_t sum = cas_checksum(blk);
    return blk.etx == cas_etx && blk.csum[0] == (sum & 0xFF) && blk.csum[1] == (sum >> 8);
}

// The end of the signal: a dropout, a splice, the end of the recording.

// Level changes this far below the amplitude are no signal: far deeper than
// any fade a block can be read through.
constexpr double quiet_level = 1.0 / 16;
constexpr int quiet_cells = 8; // boundaries in a row: more than a click

struct quiet_watch {
    int cells = 0;
    double since = 0; // the first quiet boundary
};

// True once the signal has been quiet for quiet_cells boundaries.
bool signal_ended(quiet_watch& q, const edge& e, double amp, double b)
{
    if (!(e.magnitude < quiet_level * amp)) {
        q.cells = 0;
        return false;
    }
    if (q.cells++ == 0)
        q.since = b;
    return q.cells >= quiet_cells;
}

} // namespace

block_result read_block(std::span<const float> signal, int samplerate, const leadin& li,
                        std::vector<double>& prefix)
{
    prefix.assign(1, 0.0);
    // Two cells of room before the lead-in for the first half-bit integrals.
    const double start = std::clamp(std::floor(li.boundary - 2 * li.cell), 0.0,
                                    static_cast<double>(signal.size()));
    integrator in{signal, leadin_offset(signal, li), static_cast<std::size_t>(start), prefix};
    timing_loop loop = start_loop(li);
    double amp = first_amplitude(in, li);
    sync_search sync;
    bool synced = false;
    double sync_start = 0, sync_end = 0;
    byte_assembly bytes;
    snr_estimate snr;
    quiet_watch quiet;
    edge prev;
    double prev_b = loop.boundary, prev_h = loop.cell / 2;

    for (int k = 0;; ++k) {
        const double b = loop.boundary, h = loop.cell / 2;
        const edge e = read_edge(in, b, h);
        follow_amplitude(amp, e);
        sync.recent[static_cast<std::size_t>(k) % sync.recent.size()] = b;
        if (signal_ended(quiet, e, amp, b)) {
            // Give the block up where its signal ended, and look on from
            // there; one cut short before its number is no block at all.
            if (!synced)
                return {std::nullopt, std::nullopt};
            if (bytes.bits < numbered_bits)
                return {std::nullopt, quiet.since};
            return {received_block(bytes, sync_start, quiet.since, samplerate), quiet.since};
        }

        double err = 0;
        int measures = 0;
        if (amp > 0) {
            err += lateness(in, b, h, e.level, amp);
            ++measures;
        }
        if (k > 0) {
            const bool one = e.level == prev.level;
            if (one && amp > 0) {
                err += lateness(in, prev_b + prev_h, prev_h, -prev.level, amp);
                ++measures;
            }
            if (!synced) {
                if (sync_found(sync, one)) {
                    synced = true;
                    sync_start = sync.recent[static_cast<std::size_t>(k - sync_cells) % sync.recent.size()];
                    sync_end = b;
                    start_bytes(bytes, sync.bits, e);
                    loop.gains = track_gains;
                } else if (k > max_leadin_cells) {
                    return {std::nullopt, std::nullopt};
                }
            } else if (assemble_bit(bytes, one, e)) {
                // b is the boundary after the lead-out. A block that fails
                // its checks may have been a faint copy (print-through)
                // laid over the real one: the search goes on after its sync.
                tape_block tb = received_block(bytes, sync_start, b, samplerate);
                tb.snr_db = snr.decibels();
                return {tb, checks_out(tb.blk) ? b : sync_end};
            } else {
                measure_step(snr, in, b, h);
            }
        }
        step_loop(loop, err, measures);
        prev = e;
        prev_b = b;
        prev_h = h;
    }
}

} // namespace demod
