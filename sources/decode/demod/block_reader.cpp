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
//
// That decision needs the boundary within half a half-bit of where the clock
// puts it. A writer whose half-bits each have a length of their own moves
// the boundaries further than that now and then; where its changes are
// clean the cells are read from the changes themselves instead: each cell
// from the boundary located last, by the intervals between the changes
// after it (read_closely).
#include "decode/demod/block_reader.h"

#include "decode/demod/block_doubt.h"
#include "decode/demod/lanes.h"
#include "decode/demod/quality.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>

namespace tarnwik::decode {

namespace demod {
namespace {

constexpr std::size_t sync_offset = offsetof(cas_block, sync);
constexpr std::size_t stx_offset = offsetof(cas_block, stx);
constexpr int leadin_cells = 8 * static_cast<int>(sync_offset);
constexpr int sync_cells = 8 * static_cast<int>(cas_blktype_offset - sync_offset); // sync and STX
constexpr int block_cells = 8 * static_cast<int>(sizeof(cas_block) - cas_blktype_offset); // after the STX
static_assert(std::tuple_size_v<decltype(byte_assembly::margins)> == block_cells + 1);

// Integrals of the signal, less its offset, over any span of frame time.
// Frame i stands for the mean of the signal over [i, i+1), so the running sum
// is exact at frame edges and linear between them. The sums are taken as far
// as they are asked for, a stretch ahead at a time (as far as the window
// reaches), and dropped once the reader has passed them.
constexpr std::size_t sums_ahead = 8192;
constexpr std::size_t sums_dropped = 65536; // at a time, at least

// The frame the last sum ends at, and that sum.
std::size_t sums_end(const integrator& in)
{
    return in.first + in.count - 1;
}

double last_sum(const integrator& in)
{
    return in.sums[in.count - 1];
}

// A frame count as a double, by way of a signed one: one instruction, where
// an unsigned one takes several. Frame counts lie far below 2^63.
inline double frames_as_double(std::size_t n)
{
    return static_cast<double>(static_cast<std::int64_t>(n));
}

// Frames cleaned, and made doubles, a stretch at a time: loops that
// vectorize, apart from the chain of sums.
constexpr std::size_t sums_stretch = 256;
static_assert(sums_stretch % 4 == 0, "the sums run in groups of four frames across stretches");

void extend_to(integrator& in, const signal_window& w, std::size_t upto)
{
    upto = std::min(upto, w.end());
    const std::size_t have = sums_end(in);
    if (upto <= have)
        return;
    upto = std::min(w.end(), std::max(upto, have + sums_ahead));
    const float* x = w.samples.data() + (have - w.origin);
    const std::size_t n = upto - have;
    if (in.count + n > in.sums.size())
        in.sums.resize(in.count + n);
    double* out = in.sums.data() + in.count;
    in.count += n;
    in.reach = frames_as_double(sums_end(in) - in.first) - 1;
    double s = out[-1];
    std::array<float, sums_stretch> room;
    for (std::size_t from = 0; from < n; from += sums_stretch, x += sums_stretch, out += sums_stretch) {
        const std::size_t m = std::min(sums_stretch, n - from);
        const float* y = cleaned(x, m, room);
        // Four frames' own running sum first, then one add each to the
        // total: the chain from sum to sum is a quarter as long.
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4) {
            const double a = y[i], b = a + double{y[i + 1]}, c = b + double{y[i + 2]}, d = c + double{y[i + 3]};
            out[i] = s + a;
            out[i + 1] = s + b;
            out[i + 2] = s + c;
            out[i + 3] = s += d;
        }
        for (; i < m; ++i)
            out[i] = s += double{y[i]};
    }
}

// The integral at any time, the sums taken on as far as it needs.
double at_far(integrator& in, const signal_window& w, double t)
{
    const double u = t - static_cast<double>(in.start);
    if (!(u > 0))
        return 0; // before the block, and any time that is not a number
    if (u >= static_cast<double>(w.end() - in.start)) {
        extend_to(in, w, w.end());
        return last_sum(in);
    }
    const auto i = static_cast<std::size_t>(u);
    if (in.start + i + 2 > sums_end(in))
        extend_to(in, w, in.start + i + 2);
    if (in.start + i + 1 > sums_end(in))
        return last_sum(in);
    const double* p = in.sums.data() + (in.start + i - in.first);
    return p[0] + (u - static_cast<double>(i)) * (p[1] - p[0]);
}

// The same, at once where the sums reach past t already (as they mostly do).
// From first, not start: t less either is exact, and so is its part past
// the frame, whichever the integral is taken from.
inline double at(integrator& in, const signal_window& w, double t)
{
    const double u = t - in.first_time;
    if (u > 0 && u < in.reach) {
        const auto i = static_cast<std::int64_t>(u);
        const double* p = in.sums.data() + i;
        return p[0] + (u - static_cast<double>(i)) * (p[1] - p[0]);
    }
    return at_far(in, w, t);
}

// The integral over [a, b]: inlined wherever it is taken, as a call costs
// about as much as the two integrals themselves.
[[gnu::always_inline]] inline double over(integrator& in, const signal_window& w, double a, double b)
{
    return at(in, w, b) - at(in, w, a);
}

// Sums before frame time t will not be asked for again.
void drop_before(integrator& in, double t)
{
    const double u = t - static_cast<double>(in.first);
    if (!(u >= static_cast<double>(sums_dropped)))
        return;
    // Past the end of the signal the last sum stands for all that follows.
    const auto dead = std::min(static_cast<std::size_t>(u), in.count - 1);
    if (2 * dead < in.count)
        return;
    std::copy(in.sums.begin() + static_cast<std::ptrdiff_t>(dead),
              in.sums.begin() + static_cast<std::ptrdiff_t>(in.count), in.sums.begin());
    in.count -= dead;
    in.first += dead;
    in.first_time = frames_as_double(in.first);
    in.reach = frames_as_double(sums_end(in) - in.first) - 1;
}

// The level estimate.

// The integrals at boundary b and a half-bit of h frames before and after
// it (the lateness measure there takes the outer two again).
struct edge_integrals {
    double start, mid, end;
};

edge_integrals integrals_around(integrator& in, const signal_window& w, double b, double h)
{
    return {at(in, w, b - h), at(in, w, b), at(in, w, b + h)};
}

// The level change at a boundary from those integrals: the sign of the
// level before it, and the amplitude per frame.
edge edge_of(const edge_integrals& s, double h)
{
    const double before = s.mid - s.start, after = s.end - s.mid;
    return {before - after >= 0 ? 1 : -1, std::fabs(before - after) / (2 * h)};
}

edge read_edge(integrator& in, const signal_window& w, double b, double h)
{
    return edge_of(integrals_around(in, w, b, h), h);
}

constexpr int first_amplitude_cells = 8; // lead-in cells the amplitude starts from
constexpr double amplitude_memory = 32;  // cells the amplitude then follows over

double first_amplitude(integrator& in, const signal_window& w, const leadin& li)
{
    double amp = 0;
    for (int j = 1; j <= first_amplitude_cells; ++j)
        amp += read_edge(in, w, li.boundary + j * li.cell, li.cell / 2).magnitude;
    return amp / first_amplitude_cells;
}

void follow_amplitude(double& amp, const edge& e)
{
    if (std::isfinite(e.magnitude))
        amp += (e.magnitude - amp) / amplitude_memory;
}

// The quality figure's measure at boundary b.
void measure_step(snr_estimate& q, integrator& in, const signal_window& s, double b, double h)
{
    const snr_estimate::windows w = snr_estimate::around(b, h);
    q.add(over(in, s, w.before_from, w.before_to) - over(in, s, w.after_from, w.after_to), w);
}

// The decision window. Over the whole half-bits on either side of a
// boundary, the difference is the best test against white noise; noise that
// falls with frequency (brown hiss, hum) mostly moves the level slowly, and
// a narrower window around the change sees less of that. The lead-in, whose
// levels are known, tells which window serves this block best.

// A narrower window is taken only where the whole one is not clearly safe
// (its mean is under this many deviations) and the narrower is clearly
// better: gap loss smears a change, and there a narrow window sees less of
// it in data than in the lead-in.
constexpr double safe_quality = 10;
constexpr double better_quality = 1.1;
// The timing loop's measure of lateness against an offset held over many
// changes (see lateness_at) is taken where the whole window is not
// clearly safe, the noise looks white (the whole window's variance within
// this many times what the noise measured frame to frame would make of it:
// hum makes it thousands of times that) and the
// held measure spreads less than the local one over the lead-in. Where the
// noise looks white the steady clock also follows more slowly.
constexpr double white_share = 4;
// Nor at under this many frames a half-bit (11025 Hz at 727 baud): there it
// gained half a decibel, but a wrong block came with it that the doubt took
// for sure, which the doubt must learn to see first.
constexpr double held_min_half_bit = 8;
constexpr double offset_memory = 16; // measures the held offset follows over
constexpr int settle_cells = 32; // the clock settles first
constexpr int trial_cells = 64;  // then so many tell the window for the sync; all of them, for the data

// The level change at lead-in boundary b measured in every window, against
// the level decided there.
void try_windows(window_choice& c, integrator& in, const signal_window& w, double b, double h, int level)
{
    for (std::size_t i = 0; i < window_fractions.size(); ++i) {
        const edge e = read_edge(in, w, b, h * window_fractions[i]);
        const double s = e.level == level ? e.magnitude : -e.magnitude;
        window_trial& t = c.trials[i];
        t.sum += s;
        t.squares += s * s;
        ++t.count;
    }
}

// `white` is what white noise of the power the loop measured frame to frame
// would make of the whole window's variance; h the half-bit.
void choose_window(window_choice& c, double white, double h)
{
    c.fraction = 1;
    c.held_offset = false;
    c.white = false;
    std::array<double, window_fractions.size()> quality{};
    double whole_var = 0;
    for (std::size_t i = 0; i < quality.size(); ++i) {
        const window_trial& t = c.trials[i];
        if (t.count < 2)
            return;
        const double mean = t.sum / t.count, var = t.squares / t.count - mean * mean;
        quality[i] = var > 0 ? mean / std::sqrt(var) : std::numeric_limits<double>::infinity();
        if (i == 0)
            whole_var = var;
    }
    if (quality[0] >= safe_quality)
        return;
    c.white = whole_var < white_share * white;
    c.held_offset = h >= held_min_half_bit && c.white && c.held_squares < c.local_squares;
    std::size_t best = 0;
    for (std::size_t i = 1; i < quality.size(); ++i)
        if (quality[i] > quality[best])
            best = i;
    if (quality[best] > better_quality * quality[0])
        c.fraction = window_fractions[best];
}

// The timing loop.
//
// Its phase gain rises above the steady clock's where the clock runs free.
// A writer whose half-bits each have a length of their own moves the
// boundaries in a random walk that a slow loop falls behind: its errors,
// boundary after boundary, persist (they correlate), where errors from
// noise swing back. While they correlate clearly the gain rises; once they
// no longer do it falls back, never below the steady clock's. The rate
// follows with the square of the phase gain over four (a loop damped
// critically), at most as fast as on the lead-in, and in the block no
// faster than a steady clock needs: a writer's rate holds through a block,
// and noise that the phase follows must not carry the cell away.

constexpr loop_gains acquire_gains{0.25, 1.0 / 64};
constexpr loop_gains track_gains{0.125, 1.0 / 256};
// Under white noise each measure the loop follows adds to the boundaries'
// jitter, and that jitter costs the decisions more than any slow wander a
// steady clock has: there it follows half as fast.
constexpr loop_gains white_gains{0.0625, 1.0 / 1024};
constexpr double max_phase_gain = 0.9;
constexpr double gain_step = 1.0 / 16;  // of the gain's log, a boundary
constexpr double err_memory = 16;       // boundaries the error's power is taken over
constexpr double corr_memory = 32;      // and its correlation
constexpr double corr_rise = 0.25;      // the correlation above which the gain rises
constexpr double clear_errors = 4;      // and the errors' power against the noise's in them
// A measure of lateness holds noise of this many times the noise's power per
// frame times the half-bit over the amplitude squared (the close one's is a
// half larger: the larger is taken).
constexpr double noise_share = 0.75;
constexpr int noise_every = 4; // cells: the noise changes slowly

// Whether every sum of the steps taken so far is a double exactly: each a
// whole multiple of 2^-23 (as every sample of PCM of 24 bits or fewer is,
// and so each difference of two) below 2^8, and fewer than 2^22 of them, so
// that every sum is a whole multiple of 2^-23 below 2^30, which a double
// holds. The test is on the floats as they are, in a loop that vectorizes.
struct exact_sum_check {
    std::size_t count = 0;
    bool exact = true;

    bool add(std::span<const float> v)
    {
        constexpr float grid = 8388608.0f;                             // 2^23
        constexpr std::int32_t bound = std::bit_cast<std::int32_t>(256.0f); // 2^8
        std::int32_t off = 0;
        for (const float x : v) {
            // On the bits, and beyond the bound (or NaN) 0 with `off` set,
            // so that the loop has no branch and no conversion overflows.
            const std::int32_t b = std::bit_cast<std::int32_t>(x) & 0x7FFFFFFF;
            const std::int32_t over = b >= bound ? -1 : 0;
            const float scaled = std::bit_cast<float>(b & ~over) * grid;
            const float whole = static_cast<float>(static_cast<std::int32_t>(scaled));
            off |= over | (std::bit_cast<std::int32_t>(whole) ^ std::bit_cast<std::int32_t>(scaled));
        }
        count += v.size();
        exact = exact && off == 0 && count < (std::size_t{1} << 22);
        return exact;
    }
};

// The noise's power per frame against the amplitude's, from the changes
// from frame to frame over the cell [from, to) with `changes` level changes
// in it: each change makes 2 * amplitude of them, the noise the rest (a
// Gaussian's mean absolute difference is 2 / sqrt(pi) of its deviation).
// Whatever else shapes the signal between its changes counts as noise, so
// the figure errs high, never low.
void follow_noise(timing_loop& loop, const signal_window& w, double from, double to, int changes, double amp)
{
    const double lo = std::max(from, static_cast<double>(w.origin) + 1), hi = std::min(to, static_cast<double>(w.end()));
    if (!(amp > 0) || !(hi - lo >= 4))
        return;
    const auto i0 = static_cast<std::size_t>(lo), i1 = static_cast<std::size_t>(hi);
    // The steps a stretch at a time, in loops that vectorize. Their sum is
    // taken in order, one add after another; but while it is exact, as
    // it is for samples of a few bits, any order gives the same, and the
    // adds run in lanes side by side.
    double sum = 0;
    exact_sum_check exact;
    constexpr std::size_t stretch = 256;
    std::array<float, stretch + 1> room;
    std::array<float, stretch> steps;
    for (std::size_t part = i0; part < i1; part += stretch) {
        const std::size_t n = std::min(stretch, i1 - part);
        const float* y = cleaned(w.samples.data() + (part - 1 - w.origin), n + 1, room);
        for (std::size_t i = 0; i < n; ++i)
            steps[i] = std::fabs(y[i + 1] - y[i]);
        if (exact.add(std::span(steps).first(n))) {
            sum += lane_sum<double>(n, [&](std::size_t i) { return static_cast<double>(steps[i]); });
        } else {
            for (std::size_t i = 0; i < n; ++i)
                sum += steps[i];
        }
    }
    const double frames = static_cast<double>(i1 - i0);
    const double dev = std::max(0.0, sum - 2 * amp * changes) / frames * (std::sqrt(std::numbers::pi) / 2);
    loop.noise_power += (dev * dev - loop.noise_power) / (corr_memory / noise_every);
}

// The cell may stray this far from the lead-in's: more than a tape's speed
// changes within one block, less than would make a one of two zeros.
constexpr double min_cell_ratio = 0.75, max_cell_ratio = 1.33;

// Within this fraction of a bound of its clamp the clock is held there: a
// true lead-in's cell is fitted far closer than the clamp's width.
constexpr double held_within = 0.01;

bool clock_held(const timing_loop& loop)
{
    return loop.cell <= loop.cell_lo * (1 + held_within) || loop.cell >= loop.cell_hi * (1 - held_within);
}

timing_loop start_loop(const leadin& li)
{
    return {li.boundary, li.cell, min_cell_ratio * li.cell, max_cell_ratio * li.cell, acquire_gains, acquire_gains};
}

void set_phase_gain(timing_loop& loop, double phase)
{
    loop.gains.phase = std::clamp(phase, loop.base.phase, max_phase_gain);
    loop.gains.rate = std::min(loop.gains.phase * loop.gains.phase / 4, loop.base.rate);
}

// From the lead-in's gains to the block's: a steady clock's, or as fast as
// the lead-in found the clock wander.
void settle_gains(timing_loop& loop)
{
    const double phase = loop.gains.phase > loop.base.phase ? loop.gains.phase : track_gains.phase;
    loop.base = track_gains;
    set_phase_gain(loop, phase);
}

// Whether the loop follows each change closely: then the changes are
// measured clear of their neighbours, and decided where they lie.
bool follows_closely(const timing_loop& loop)
{
    return loop.gains.phase > loop.base.phase;
}

// Under white noise, once the block's first cells have settled what rate
// error the lead-in left (the errors swing back, as noise makes them), a
// steady clock follows more slowly.
constexpr int slow_after = 64; // bits of the block

void follow_slowly(timing_loop& loop)
{
    if (loop.base.phase == white_gains.phase || follows_closely(loop) || !(loop.err_corr < 0))
        return; // so already, a wandering clock, or errors that persist
    loop.base = white_gains;
    set_phase_gain(loop, white_gains.phase);
}

// How late a level change to `level` expected at t came, in frames: over the
// half-bit h centred on it the integral is 2 * amplitude * (how late), plus
// whatever offset the signal has there; half the integral over the two
// half-bits on either side holds the same offset and amplitude * (how late),
// so the difference is free of offsets and of slopes (hum, slow noise).
// That offset comes from the outer quarters of the two half-bits, where the
// square wave sums to nothing, and doubles the measure's noise. Under white
// noise an offset held over many changes, followed from those same quarters,
// serves as well and is all but free of noise; hum or slow hiss move it
// faster than it can follow. The lead-in tells which serves the block.
// The integrals both measures at t are taken from, and the held offset as
// it was before them.
struct lateness_sums {
    double centre, around, offset;
};

// Those at t; the held offset is moved on by them. `around`: the integral
// over both half-bits, where it is known already.
lateness_sums lateness_at(integrator& in, const signal_window& w, double t, double h, double& offset,
                          std::optional<double> known_around = std::nullopt)
{
    const double centre = over(in, w, t - h / 2, t + h / 2);
    const double around = known_around ? *known_around : over(in, w, t - h, t + h);
    const lateness_sums s{centre, around, offset};
    offset += ((around - centre) / h - offset) / offset_memory;
    return s;
}

// Each measure is worked out only where it is wanted: each costs a division.
double local_lateness(const lateness_sums& s, int level, double amp)
{
    return (s.centre - s.around / 2) * level / amp;
}

double held_lateness(const lateness_sums& s, double h, int level, double amp)
{
    return (s.centre - s.offset * h) * level / (2 * amp);
}

// The same clear of the changes beside this one: the centre over the middle
// half-bit, the offset from the next quarter half-bit on each side. A change
// next to this one then enters only when the boundary is a quarter half-bit
// out, where over the whole half-bits it counts at once (a one beside the
// change doubles the measure), so this measure holds where the clock follows
// each change closely. Its noise is larger: it is for clear signals.
constexpr double close_centre = 1.0 / 2, close_side = 1.0 / 4; // of a half-bit
constexpr double close_reach = std::min(close_centre, 1 - close_centre - close_side);

double close_lateness(integrator& in, const signal_window& w, double t, double h, int level, double amp)
{
    const double a = close_centre * h, s = close_side * h;
    const double centre = over(in, w, t - a, t + a);
    const double sides = over(in, w, t - a - s, t - a) + over(in, w, t + a, t + a + s);
    return (centre - a / s * sides) * level / (2 * amp);
}

// Where the clock follows closely, the cell is told from the boundary
// located last, not from where the clock put the next, and by where the
// first change after it lies: a one's middle, or the end of a zero. A
// half-bit's length and a whole bit's vary with the square root of their
// count of half-bits, so the two are parted as many deviations from each:
// sqrt(2) - 1 of the way from a one's middle to a zero's end. A writer's
// steady difference between the halves moves the middle: it is followed
// over the ones.
constexpr double one_part = std::numbers::sqrt2 - 1;
constexpr double shift_memory = 16; // ones the first half's excess is taken over
// The first change is looked for this many half-bits after the boundary.
constexpr double first_from = 0.5, first_to = 2.6;
// Within this many half-bits of the split the changes after it are looked
// at too, as many intervals as this at most.
constexpr double unsure_split = 0.25;
constexpr int lookahead_intervals = 16;

// Located changes serve where they are clean: their peaks all alike. Noise
// that falls with frequency, gap loss, phase smear and print-through make
// them differ (and move them), and there the changes are measured where the
// clock puts them. Once clean, the changes stay so until they spread twice
// as far.
constexpr double shape_memory = 16;  // changes
constexpr double clean_spread = 0.0175; // the peaks' deviation over their mean, at most
constexpr int clean_count = 8;        // over at least so many
// Nor for a clock that does not wander: where the boundaries lie no
// further than this many half-bits (root mean square) from a cell after the
// last, the clock's own decision is the surer (print-through that keeps in
// step with the signal leaves its peaks alike, but moves where they lie).
constexpr double min_wander = 0.02;

void follow_shape(change_shape& s, double peak)
{
    if (!std::isfinite(peak))
        return;
    if (s.count++ == 0)
        s.mean = peak;
    const double m = 1 / std::min<double>(s.count, shape_memory);
    const double dev = peak - s.mean;
    s.mean += dev * m;
    s.variance += (dev * dev - s.variance) * m;
    const double allowed = (s.clean ? 2 : 1) * clean_spread * s.mean;
    s.clean = s.count >= clean_count && s.variance < allowed * allowed;
}

struct close_cell {
    double boundary; // where the change that ends the cell lies
    int level;       // the level before it
};

struct found_change {
    double frame, peak; // the difference at its peak over the span: twice the amplitude for a clean change
};

// The first change from `level` in (from, to), to a frame: where the
// signal over `span` frames after a frame less that over as many before,
// times the level, has its first peak above half of a change's. The
// difference is free of offsets and slopes (hum, slow noise).
found_change first_change(integrator& in, const signal_window& w, double from, double to, int level, double amp,
                          std::size_t span)
{
    at(in, w, to + static_cast<double>(span) + 1); // the sums as far as that
    const std::size_t last = sums_end(in); // the storage beyond holds an earlier block's
    const auto lo = std::max(static_cast<std::size_t>(std::ceil(std::max(from, 0.0))), in.first + span);
    const auto hi = std::min(static_cast<std::size_t>(std::max(to, 0.0)), last - std::min(last, span));
    if (lo > hi) // the signal ends there
        return {from, std::numeric_limits<double>::quiet_NaN()};
    const double enough = amp * static_cast<double>(span);
    std::size_t best = lo;
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t f = lo; f <= hi; ++f) {
        const double* p = in.sums.data() + (f - in.first);
        const double v = level * (2 * p[0] - p[-static_cast<std::ptrdiff_t>(span)] - p[span]);
        if (v > top) {
            top = v;
            best = f;
        } else if (top > enough && v < top - enough / 2) {
            break;
        }
    }
    if (!(best > lo && best < hi))
        return {static_cast<double>(best), top / static_cast<double>(span)};
    // The peak between frames: the difference rises and falls by the same
    // slope on either side of a clean change, so the frames beside the
    // greatest tell how far it lies from it.
    const double* p = in.sums.data() + (best - in.first);
    const auto at_frame = [&](std::ptrdiff_t i) {
        return level * (2 * p[i] - p[i - static_cast<std::ptrdiff_t>(span)] - p[i + static_cast<std::ptrdiff_t>(span)]);
    };
    const double rise = at_frame(1) - at_frame(-1), fall = 2 * top - at_frame(1) - at_frame(-1);
    const double q = fall > 0 ? rise / fall : 0;
    return {static_cast<double>(best) + q / (1 + std::fabs(q)), (top + std::fabs(rise) / 2) / static_cast<double>(span)};
}

// Near the split the changes after it tell: shorter intervals come in
// pairs (a one's halves) between whole bits, so the likelier reading of the
// intervals up to one that is clearly a whole bit decides, each half-bit's
// deviation counted against a half-bit's and a whole bit's against twice
// that. `x`: the first interval, ending at frame time `first`; `after`: the
// level it holds.
bool likelier_one(block_reading& r, const signal_window& w, double h, std::size_t span, double first, double x,
                  int after)
{
    const double mid = h + r.mid_shift;
    const auto sq = [](double v) { return v * v; };
    const auto whole = [&](double i) { return sq(i - 2 * h) / 2; };
    // The likeliest reading so far that ends at a boundary and one that
    // ends in a one's middle, and whether each reads the first interval as
    // a one's first half.
    struct reading {
        double cost;
        bool one;
    };
    reading at_boundary{whole(x), false}, at_middle{sq(x - mid), true};
    double t = first;
    int level = -after;
    for (int i = 1; i < lookahead_intervals; ++i) {
        const double next = first_change(r.in, w, t + first_from * h, t + first_to * h, level, r.amp, span).frame;
        const double len = next - t;
        const reading by_whole{at_boundary.cost + whole(len), at_boundary.one};
        const reading by_half{at_middle.cost + sq(len - (2 * h - mid)), at_middle.one};
        at_middle = {at_boundary.cost + sq(len - mid), at_boundary.one};
        at_boundary = by_whole.cost < by_half.cost ? by_whole : by_half;
        if (!(len < 2 * h - unsure_split * h))
            break; // a whole bit for certain: what follows reads the same either way
        t = next;
        level = -level;
    }
    return (at_boundary.cost < at_middle.cost ? at_boundary : at_middle).one;
}

close_cell read_closely(block_reading& r, const signal_window& w, double h)
{
    const double from = r.located;
    const int after = -r.prev_level; // the level after the boundary located last
    const auto span = static_cast<std::size_t>(std::max(1.0, std::round(h / 2)));
    const found_change first = first_change(r.in, w, from + first_from * h, from + first_to * h, after, r.amp, span);
    follow_shape(r.shape, first.peak);
    const double mid = h + r.mid_shift, x = first.frame - from;
    const double split = mid + one_part * (2 * h - mid);
    const bool one = std::fabs(x - split) < unsure_split * h ? likelier_one(r, w, h, span, first.frame, x, after) : x < split;
    if (!one)
        return {first.frame, after};
    r.mid_shift = std::clamp(r.mid_shift + (x - h - r.mid_shift) / shift_memory, -h / 4, h / 4);
    const double t = first.frame;
    return {first_change(r.in, w, t + first_from * h, t + first_to * h, -after, r.amp, span).frame, -after};
}

// On to the next boundary, corrected by the mean of the `measures` errors
// summed in `err`, at most a quarter cell either way.
// `located`: the boundary was located from the last one (read_closely),
// so the errors are each cell's own and do not correlate, whatever the
// writer: the gain then holds while they stay beyond the noise.
void step_loop(timing_loop& loop, double err, int measures, bool located, double amp)
{
    const double h = loop.cell / 2;
    if (measures > 0) {
        // The mean of one or two: halving is exact, and no division.
        err = std::clamp(measures == 2 ? err / 2 : err, -h / 2, h / 2);
        loop.err_power += (err * err - loop.err_power) / err_memory;
        if (loop.err_power > 0) {
            const double c = std::clamp(err * loop.last_err / loop.err_power, -1.0, 1.0);
            loop.err_corr += (c - loop.err_corr) / corr_memory;
            // Noise alone gives errors of about its own power: the gain
            // rises only for errors well beyond it. (Worked out only where
            // a test needs it: it costs a division.)
            const auto noise = [&] { return noise_share * loop.noise_power / (amp * amp) * h; };
            if (loop.err_corr > corr_rise && loop.err_power > clear_errors * noise())
                set_phase_gain(loop, loop.gains.phase * std::exp(gain_step));
            else if ((!located && loop.err_corr < 0) || loop.err_power < noise())
                set_phase_gain(loop, loop.gains.phase * std::exp(-gain_step));
        }
        loop.last_err = err;
    }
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

// Takes back the last n bits, read where there was no signal.
void take_back(byte_assembly& a, int n)
{
    for (n = std::min(n, a.bits); n > 0; --n) {
        const auto nr = static_cast<std::size_t>(--a.bits);
        a.bytes[1 + nr / 8] = static_cast<std::uint8_t>(a.bytes[1 + nr / 8] & ~(1u << (nr % 8)));
    }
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
    // A block that fails by a weak decision or two is read as it most
    // likely was, where that is sure.
    const bool mended = mend(a.bytes, a.margins);
    const double mean_cell = (stop - sync_start) / (a.bits + sync_cells);
    std::array<std::uint8_t, sizeof(cas_block)> raw{};
    std::fill_n(raw.begin() + sync_offset, 3, cas_sync);
    std::copy(a.bytes.begin(), a.bytes.end(), raw.begin() + stx_offset);
    tape_block tb;
    tb.blk = std::bit_cast<cas_block>(raw);
    tb.seconds = std::max(0.0, sync_start - leadin_cells * mean_cell) / samplerate;
    tb.baudrate = samplerate / mean_cell;
    tb.doubtful = !mended && is_doubtful(a.bytes, a.margins);
    return tb;
}

// The end of the signal: a dropout, a splice, the end of the recording.

// Level changes this far below the amplitude are no signal: far deeper than
// any fade a block can be read through.
constexpr double quiet_level = 1.0 / 16;
constexpr int quiet_cells = 8; // boundaries in a row: more than a click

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

void start_reading(block_reading& r, int samplerate, const leadin& li, std::size_t kept)
{
    r.li = li;
    r.samplerate = samplerate;
    // Two cells of room before the lead-in for the first half-bit integrals.
    const double start = std::floor(li.boundary - 2 * li.cell);
    r.in.start = r.in.first = start > static_cast<double>(kept) ? static_cast<std::size_t>(start) : kept;
    if (r.in.sums.empty())
        r.in.sums.resize(1);
    r.in.sums[0] = 0;
    r.in.count = 1;
    r.in.first_time = frames_as_double(r.in.first);
    r.in.reach = -1; // nothing summed yet
    r.loop = start_loop(li);
    r.started = false;
    r.k = 0;
    r.sync = sync_search{};
    r.synced = false;
    r.sync_start = r.sync_end = 0;
    r.quiet = quiet_watch{};
    r.bytes = byte_assembly{};
    r.snr = snr_estimate{};
    r.window = window_choice{};
    r.offset = 0;
    r.located = r.loop.boundary;
    r.mid_shift = 0;
    r.shape = change_shape{};
    r.wander = 0;
    r.prev_level = 0;
    r.prev_b = r.loop.boundary;
    r.prev_h = r.loop.cell / 2;
}

std::optional<block_result> continue_reading(block_reading& r, const signal_window& w)
{
    if (!r.started) {
        const leadin& li = r.li;
        if (!w.covers(li.boundary + (first_amplitude_cells + 1) * li.cell))
            return std::nullopt;
        r.amp = first_amplitude(r.in, w, li);
        r.started = true;
    }
    integrator& in = r.in;
    timing_loop& loop = r.loop;
    for (;; ++r.k) {
        const int k = r.k;
        const double predicted = loop.boundary, h = loop.cell / 2;
        const bool close = follows_closely(loop) && r.amp > 0;
        if (!w.covers(predicted + (close ? 4 * lookahead_intervals : 1) * h))
            return std::nullopt;
        drop_before(in, predicted - 2 * loop.cell);
        // Where the clock follows a writer whose half-bits wander and the
        // changes are clean, each cell is told from the boundary located
        // last and its end located in turn (read_closely): the clock's
        // place for the next boundary may lie half a half-bit from it,
        // where a decision has no margin.
        close_cell cell{predicted, 0};
        bool located = false;
        if (close && k > 0) {
            cell = read_closely(r, w, h);
            const double wander = cell.boundary - (r.located + loop.cell);
            r.wander += (std::min(wander * wander, h * h) - r.wander) / shape_memory;
            located = r.shape.clean && r.wander > std::pow(min_wander * h, 2);
        }
        const double b = located ? cell.boundary : predicted;
        const edge_integrals around_b = integrals_around(in, w, b, h);
        const edge e = edge_of(around_b, h);
        // The decision, and its margin, in the window the lead-in chose.
        edge d = r.window.fraction == 1 ? e : read_edge(in, w, b, h * r.window.fraction);
        // A level the change does not show is no sure decision.
        if (located && d.level != cell.level)
            d = {cell.level, 0};
        // Where the clock follows closely otherwise, the change at this
        // boundary is measured first and the decision taken where it lies.
        const bool trying = !r.synced && k >= settle_cells && k <= settle_cells + trial_cells;
        // Beyond its reach the close measure counts the changes beside
        // this one: it is taken no further.
        const double reach = close ? close_reach * h : h / 2;
        const auto measure = [&](double t, double half, int lvl, std::optional<double> around = std::nullopt) {
            if (close)
                return close_lateness(in, w, t, half, lvl, r.amp);
            const lateness_sums p = lateness_at(in, w, t, half, r.offset, around);
            if (trying) {
                r.window.local_squares += std::pow(std::clamp(local_lateness(p, lvl, r.amp), -reach, reach), 2);
                r.window.held_squares += std::pow(std::clamp(held_lateness(p, half, lvl, r.amp), -reach, reach), 2);
            }
            return r.window.held_offset ? held_lateness(p, half, lvl, r.amp) : local_lateness(p, lvl, r.amp);
        };
        double late = located ? b - predicted : r.amp > 0 ? std::clamp(measure(b, h, d.level, around_b.end - around_b.start), -reach, reach) : 0;
        if (close && !located) {
            const edge moved = read_edge(in, w, b + loop.gains.phase * late, h * r.window.fraction);
            if (moved.level != d.level)
                late = std::clamp(close_lateness(in, w, b, h, moved.level, r.amp), -reach, reach);
            d = moved;
        }
        const int level = d.level;
        follow_amplitude(r.amp, e);
        r.sync.recent[static_cast<std::size_t>(k) % r.sync.recent.size()] = b;
        if (signal_ended(r.quiet, e, r.amp, b)) {
            // Give the block up where its signal ended, keeping what came
            // before (the cells that ended at the quiet boundaries were no
            // signal); one cut short before its number is no block at all.
            // The search looks on from right after the sync, as after any
            // block that fails: the clock of a faint copy loses its way
            // when the real signal it was laid over comes in, and the real
            // lead-in lies behind.
            if (!r.synced)
                return block_result{std::nullopt, std::nullopt};
            take_back(r.bytes, r.quiet.cells - 1);
            if (r.bytes.bits < numbered_bits)
                return block_result{std::nullopt, r.sync_end};
            return block_result{received_block(r.bytes, r.sync_start, r.quiet.since, r.samplerate), r.sync_end};
        }

        double err = 0;
        int measures = 0;
        if (r.amp > 0) {
            err += late;
            ++measures;
        }
        if (k > 0) {
            const bool one = level == r.prev_level;
            if (k % noise_every == 0)
                follow_noise(loop, w, r.prev_b, b, one ? 2 : 1, r.amp);
            if (one && r.amp > 0 && !located) {
                err += std::clamp(measure(r.prev_b + r.prev_h, r.prev_h, -r.prev_level), -reach, reach);
                ++measures;
            }
            if (!r.synced) {
                if (k >= settle_cells)
                    try_windows(r.window, in, w, b, h, level);
                if (k == settle_cells + trial_cells)
                    choose_window(r.window, loop.noise_power / (2 * h), h);
                if (sync_found(r.sync, one)) {
                    // A clock held at its clamp was not set by this block's
                    // lead-in: a run of noise before it was taken for one.
                    // The scan goes on with the runs it has seen, the true
                    // lead-in among them.
                    if (clock_held(loop))
                        return block_result{std::nullopt, std::nullopt};
                    choose_window(r.window, loop.noise_power / (2 * h), h);
                    r.synced = true;
                    r.sync_start = r.sync.recent[static_cast<std::size_t>(k - sync_cells) % r.sync.recent.size()];
                    r.sync_end = b;
                    start_bytes(r.bytes, r.sync.bits, d);
                    settle_gains(loop);
                } else if (k > max_leadin_cells) {
                    return block_result{std::nullopt, std::nullopt};
                }
            } else if (assemble_bit(r.bytes, one, d)) {
                // b is the boundary after the lead-out. A block that fails
                // its checks may have been a faint copy (print-through)
                // laid over the real one: the search goes on after its sync.
                tape_block tb = received_block(r.bytes, r.sync_start, b, r.samplerate);
                tb.snr_db = r.snr.decibels();
                return block_result{tb, is_block_intact(tb.blk) ? b : r.sync_end};
            } else {
                measure_step(r.snr, in, w, b, h);
                if (r.window.white && r.bytes.bits >= slow_after)
                    follow_slowly(loop);
            }
        }
        step_loop(loop, err, measures, located, r.amp);
        r.located = b + (located ? 0 : late);
        if (located)
            loop.boundary = b + loop.cell;
        r.prev_level = level;
        r.prev_b = b;
        r.prev_h = h;
    }
}

std::size_t reading_keeps(const block_reading& r)
{
    return r.started ? sums_end(r.in) : r.in.start;
}

} // namespace demod

} // namespace tarnwik::decode
