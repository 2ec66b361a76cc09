// Finding a block's lead-in: 256 zero bits, a square wave with one level
// change per bit cell, at a rate nobody tells us.
//
// The signal is summed into a pyramid of levels, level k holding sums of 2^k
// frames. At every level a box of three samples smooths it, less the mean of
// the sixteen around them, and a zero crossing detector with hysteresis
// times the level changes. Level k looks for cells of 3.5 to 9 of its
// samples, so together the levels cover every rate from a half-bit of under
// two frames upwards. The box is always about as wide as a half-bit: wide
// enough to hold the noise down, narrow enough to keep the changes sharp.
// The mean spans a lead-in period or more, so it passes the lead-in's square
// wave and takes out what moves slower: an offset, mains hum, the rumble of
// brown noise, which would otherwise hold the signal on one side of zero. A
// lead-in is a run of crossings spaced one cell apart; a line fitted through
// their times gives the cell length and the position of its boundaries.
// The signal comes in chunks, as it arrives.
#include "decode/demod/leadin_search.h"
#include "decode/demod/lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwik::decode {

namespace demod {
namespace {

constexpr std::size_t scan_chunk = 4096; // frames a step; 8 * 2^(levels-1) at least
constexpr double min_cell = 3.5, max_cell = 9.0; // in samples of the level
constexpr int box_width = 3;             // samples the smoothing box sums
static_assert(baseline_width == 16, "the sliding sums in feed_stretch double four times");
constexpr double centre_lag = 6.5;       // samples from the box's middle to the newest sample
constexpr float hysteresis = 0.6f;       // of the robust magnitude of z
constexpr float amp_follow = 0.25f;      // weight of a stretch in it

// A crossing's distance from the one before, against the mean cell of the
// run so far: a half cell is the middle of a one bit (or noise), one cell the
// next boundary, two cells a boundary whose crossing the noise hid.
constexpr double stray_below = 0.6;
constexpr double one_cell_below = 1.35;
constexpr double two_cells_from = 1.65, two_cells_below = 2.35;

constexpr std::size_t lanes = lane_width;

// What a crossing is weighed against: the run's first and latest times,
// its cells so far (as a double), its length and its misses. While the
// crossings of a stretch go by these are held apart from the level, so that
// each crossing reads them where the one before left them, not back from the
// arrays it has just written.
struct run_head {
    double first = 0, last = 0, cells = 0;
    int count = 0, misses = 0;
};

run_head head_of(const crossing_level& lv)
{
    run_head h{0, 0, 0, lv.count, lv.misses};
    if (lv.count > 0) {
        const auto last = static_cast<std::size_t>(lv.count - 1);
        h.first = lv.times[0];
        h.last = lv.times[last];
        h.cells = lv.cells[last];
    }
    return h;
}

void restart_run(crossing_level& lv, run_head& h, double t)
{
    lv.times[0] = t;
    lv.cells[0] = 0;
    h = {t, t, 0, 1, 0};
}

void push_crossing(crossing_level& lv, run_head& h, double t, int step)
{
    const auto n = static_cast<std::size_t>(h.count);
    h.cells += step;
    lv.times[n] = t;
    lv.cells[n] = static_cast<int>(h.cells);
    h.last = t;
    ++h.count;
}

// Least squares line through (cell number, time): slope is the cell length.
std::optional<leadin> fit_run(const crossing_level& lv)
{
    const auto n = static_cast<std::size_t>(lv.count);
    double sx = 0, sy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += lv.cells[i];
        sy += lv.times[i] - lv.times[0];
    }
    const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = lv.cells[i] - mx;
        sxx += dx * dx;
        sxy += dx * (lv.times[i] - lv.times[0] - my);
    }
    if (!(sxx > 0))
        return std::nullopt;
    const double cell = sxy / sxx;
    const double lo = min_cell * lv.frames_per_sample, hi = max_cell * lv.frames_per_sample;
    if (!(cell >= lo && cell <= hi))
        return std::nullopt;
    return leadin{lv.times[0] + my - mx * cell, cell, lv.times[n - 1]};
}

// One crossing of the hysteresis at frame time t; a run that makes a
// lead-in goes to `found`, and the next run starts at its last crossing.
// lo and hi bound a run's first cell, in frames.
void on_crossing(crossing_level& lv, run_head& h, double t, double lo, double hi, std::vector<leadin>& found)
{
    if (h.count == 0) {
        restart_run(lv, h, t);
        return;
    }
    const double d = t - h.last;
    if (h.count == 1) {
        if (d >= lo && d <= hi)
            push_crossing(lv, h, t, 1);
        else
            restart_run(lv, h, t);
        return;
    }
    // r = d / (mean cell so far), compared as products.
    const double span = h.last - h.first;
    const double rs = d * h.cells;
    auto r_below = [&](double x) { return rs < x * span; };
    if (r_below(stray_below)) {
        if (++h.misses > run_misses)
            restart_run(lv, h, t);
        return;
    }
    if (!r_below(one_cell_below)) {
        if (r_below(two_cells_from) || !r_below(two_cells_below) || h.misses >= run_misses) {
            restart_run(lv, h, t);
            return;
        }
        ++h.misses;
        push_crossing(lv, h, t, 2);
    } else {
        push_crossing(lv, h, t, 1);
    }
    if (h.cells >= run_cells || h.count == static_cast<int>(lv.times.size())) {
        lv.count = h.count;
        if (const std::optional<leadin> li = fit_run(lv))
            found.push_back(*li);
        restart_run(lv, h, t);
    }
}

// Bits set where the level's sample index + bit >= k.
std::uint64_t from_index(std::int64_t index, std::int64_t k)
{
    if (index >= k)
        return ~std::uint64_t{0};
    return k - index >= 64 ? 0 : ~std::uint64_t{0} << (k - index);
}

// The bits of a stretch of z where it lies below x (or above it), bit i
// for z[i]. For SSE2, GCC narrows the comparisons of a plain loop to flags
// of a byte by shuffles, which cost more than the sums of the stretch: there
// the comparisons' own masks are packed to bytes, sixteen samples a mask
// read. Elsewhere flags of a byte each are packed eight at a time.
template <bool above>
std::uint64_t compare_bits(const float* z, float x)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    const __m128 v = _mm_set1_ps(x);
    auto mask4 = [&](std::size_t g) {
        const __m128 zg = _mm_loadu_ps(z + g);
        return _mm_castps_si128(above ? _mm_cmpgt_ps(zg, v) : _mm_cmplt_ps(zg, v));
    };
    for (std::size_t g = 0; g < stretch; g += 16) {
        // Masks of all ones or none stay so when packed with saturation.
        const __m128i lo = _mm_packs_epi32(mask4(g), mask4(g + 4));
        const __m128i hi = _mm_packs_epi32(mask4(g + 8), mask4(g + 12));
        const auto m = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
        bits |= static_cast<std::uint64_t>(m) << g;
    }
#else
    std::array<std::uint8_t, stretch> f;
    for (std::size_t i = 0; i < stretch; ++i)
        f[i] = above ? z[i] > x : z[i] < x;
    for (std::size_t g = 0; g < stretch; g += 8) {
        std::uint64_t w;
        std::memcpy(&w, &f[g], sizeof w);
        bits |= (w * 0x0102040810204080u) >> 56 << g; // the low bit of each byte, in order
    }
#endif
    return bits;
}

// The samples a level keeps from one stretch to the next: the baseline's
// window but one.
constexpr std::size_t history = baseline_width - 1;

// The robust magnitude of a stretch: the mean |z| of its groups of eight,
// the third smallest of them, so that a burst of a few wild samples (a click,
// a clipped spike, a stray infinity) does not blind the hysteresis for long.
float stretch_magnitude(const float* zs)
{
    constexpr float none = std::numeric_limits<float>::infinity();
    float first = none, second = none, third = none; // the smallest so far
    // The groups' sums side by side, each in the order of its samples: eight
    // chains of additions at once, not one after the other. For SSE2 four
    // groups lie across a vector (their samples transposed into it), where
    // the compilers add them one at a time through memory.
    constexpr std::size_t groups = crossing_level::stretch / lanes;
    std::array<float, groups> sums{};
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (std::size_t k = 0; k < groups; k += 4) {
        const float* g = zs + k * lanes;
        __m128 acc = _mm_setzero_ps();
        for (std::size_t j = 0; j < lanes; j += 4) {
            __m128 r0 = _mm_loadu_ps(g + j), r1 = _mm_loadu_ps(g + lanes + j);
            __m128 r2 = _mm_loadu_ps(g + 2 * lanes + j), r3 = _mm_loadu_ps(g + 3 * lanes + j);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3); // r0: sample j of each group, r1: j + 1, ...
            acc = _mm_add_ps(acc, _mm_and_ps(r0, magnitude));
            acc = _mm_add_ps(acc, _mm_and_ps(r1, magnitude));
            acc = _mm_add_ps(acc, _mm_and_ps(r2, magnitude));
            acc = _mm_add_ps(acc, _mm_and_ps(r3, magnitude));
        }
        _mm_storeu_ps(sums.data() + k, acc);
    }
#else
    for (std::size_t j = 0; j < lanes; ++j)
        for (std::size_t k = 0; k < groups; ++k)
            sums[k] += std::fabs(zs[k * lanes + j]);
#endif
    for (std::size_t k = 0; k < groups; ++k) {
        const float g = sums[k] / static_cast<float>(lanes);
        third = std::min(third, std::max(second, g));
        second = std::min(second, std::max(first, g));
        first = std::min(first, g);
    }
    return third;
}

// Feeds one stretch of 64 samples of a level, ext[history ..], after the
// samples before them and followed by room the sums read (what the room
// holds reaches no z). z, the sum of three samples less the mean of the
// sixteen around them, stands for the middle of those three; the mean takes
// out what changes slowly against a lead-in (an offset, hum, low-frequency
// noise) and passes its square wave. This runs over every frame of silence
// and noise, where signs change at random: so the stretch becomes bit masks
// (below the hysteresis, above it, sign changes) in loops without branches,
// and the crossings are read from the masks. The sums read the level's
// samples where they lie, written long before, not a copy just made.
void feed_stretch(crossing_level& lv, const float* ext, std::vector<leadin>& found)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    // ext[m] is sample index + m - history; room at the end so that the
    // sums below run in whole groups of lanes.
    constexpr std::size_t room = history + stretch + 2 * lanes;
    static_assert(std::tuple_size_v<decltype(crossing_level::wait)> >= room);
    // Sliding sums of 4, 8 and 16 samples: sum[m] covers ext[m .. m + 15].
    // Plain loops of a fixed count: the compiler makes vector code of them.
    // The sums of two are made twice over, not read back from a store of
    // them half a vector off, which the processor cannot forward.
    std::array<float, room> s4, s8, sum;
    for (std::size_t m = 0; m < stretch + 2 * lanes; ++m)
        s4[m] = (ext[m] + ext[m + 1]) + (ext[m + 2] + ext[m + 3]);
    for (std::size_t m = 0; m < stretch + lanes; ++m)
        s8[m] = s4[m] + s4[m + 4];
    for (std::size_t m = 0; m < stretch; ++m)
        sum[m] = s8[m] + s8[m + 8];
    std::array<float, stretch + 1> zbuf; // zbuf[0]: the z before the stretch
    zbuf[0] = lv.zlast;
    float* zs = zbuf.data() + 1;
    constexpr float baseline_scale = static_cast<float>(box_width) / baseline_width;
    constexpr std::size_t box_first = baseline_width / 2 - 1; // of the sixteen, the three in the middle
    for (std::size_t i = 0; i < stretch; ++i)
        zs[i] = ext[i + box_first] + ext[i + box_first + 1] + ext[i + box_first + 2] - baseline_scale * sum[i];

    // The hysteresis follows the magnitude, one stretch behind.
    const float thr = hysteresis * lv.amp;
    const float mag = stretch_magnitude(zs);
    lv.amp = lv.index == 0 ? mag : lv.amp + (mag - lv.amp) * amp_follow;

    const std::uint64_t neg = compare_bits<false>(zs, 0);
    std::uint64_t hi = compare_bits<true>(zs, thr), lo = compare_bits<false>(zs, -thr);
    // z is whole once the baseline's window is; a sign change needs two.
    const std::uint64_t full = from_index(lv.index, static_cast<std::int64_t>(history));
    hi &= full;
    lo &= full;
    const std::uint64_t change = (neg ^ ((neg << 1) | lv.neglast)) & from_index(lv.index, baseline_width);
    // z[j] stands for the middle of samples index + j - 8 .. index + j - 6,
    // the time index + j - 6.5; the crossing lies f after z[j - 1].
    const double base = lv.origin + (static_cast<double>(lv.index) - (centre_lag + 1)) * lv.frames_per_sample;
    auto zero_time = [&](int j) {
        // a and b lie on either side of zero (one of them may be zero), so
        // f is within [0, 1].
        const float a = zs[j - 1], b = zs[j];
        const float f = a / (a - b);
        return base + static_cast<double>(static_cast<float>(j) + f) * lv.frames_per_sample;
    };

    // The hysteresis as a carry chain: the state after sample i (1: above),
    // s[i] = hi[i] | (s[i - 1] & !lo[i]), is the carry into bit i + 1 of
    // ~lo + hi + s[-1], as hi and lo never share a bit (thr is not negative).
    const std::uint64_t before = lv.sign > 0 ? 1 : 0;
    const std::uint64_t x = ~lo, part = x + hi, total = part + before;
    const std::uint64_t carry_out = (part < x || total < part) ? 1 : 0;
    const std::uint64_t state = ((total ^ x ^ hi) >> 1) | (carry_out << 63);
    std::uint64_t flips = state ^ ((state << 1) | before);
    lv.sign = state >> 63 ? 1 : -1;
    // The crossings' times first, then the runs: so that the divisions do
    // not wait on the runs' branches.
    std::array<double, stretch> when;
    std::size_t crossings = 0;
    for (; flips; flips &= flips - 1) {
        const int i = std::countr_zero(flips);
        // The crossing is the latest sign change up to i.
        const std::uint64_t c = change & ((std::uint64_t{2} << i) - 1);
        when[crossings++] = c ? zero_time(63 - std::countl_zero(c)) : lv.last_change;
    }
    const double first_lo = min_cell * lv.frames_per_sample, first_hi = max_cell * lv.frames_per_sample;
    run_head h = head_of(lv);
    for (std::size_t k = 0; k < crossings; ++k)
        on_crossing(lv, h, when[k], first_lo, first_hi, found);
    lv.count = h.count;
    lv.misses = h.misses;
    if (change)
        lv.last_change = zero_time(63 - std::countl_zero(change));
    lv.neglast = neg >> 63;
    lv.zlast = zs[stretch - 1];
    lv.index += static_cast<std::int64_t>(stretch);
}

// Feeds n samples of a level, y[0 .. n), whole stretches at a time, the
// rest waiting for the next call; the samples before them lie before y, and
// y[n ..] is room the sums may read.
void feed_level(crossing_level& lv, const float* y, std::size_t n, std::vector<leadin>& found)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    std::size_t i = 0;
    if (lv.waiting > 0) {
        const std::size_t take = std::min(n, stretch - lv.waiting);
        std::copy_n(y, take, lv.wait.begin() + static_cast<std::ptrdiff_t>(history + lv.waiting));
        lv.waiting += take;
        i = take;
        if (lv.waiting < stretch)
            return;
        feed_stretch(lv, lv.wait.data(), found);
        lv.waiting = 0;
    }
    for (; i + stretch <= n; i += stretch)
        feed_stretch(lv, y + i - history, found);
    if (i < n) {
        std::copy_n(y + i - history, history + n - i, lv.wait.begin());
        lv.waiting = n - i;
    }
}

// Level 0 of one chunk: the cleaned samples. The last chunk is filled up
// with silence, so that every loop here runs in whole groups of lanes.
void load_chunk(std::span<const float> x, float* y0)
{
    const std::size_t n = x.size();
    const float* y = cleaned(x.data(), n, {y0, n});
    if (y != y0)
        std::copy_n(y, n, y0);
    std::fill(y0 + n, y0 + scan_chunk, 0.0f);
}

} // namespace

void start_search(leadin_search& s, std::size_t from)
{
    for (std::size_t k = 0; k < pyramid_levels; ++k) {
        crossing_level& lv = s.levels[k];
        lv = crossing_level{};
        lv.frames_per_sample = std::ldexp(1.0, static_cast<int>(k));
        lv.origin = static_cast<double>(from);
        s.bufs[k].assign(history + (scan_chunk >> k) + 2 * lanes, 0.0f);
    }
    s.next = from;
    s.found.clear();
}

std::optional<leadin> continue_search(leadin_search& s, const signal_window& w)
{
    auto& levels = s.levels;
    auto& bufs = s.bufs;
    while (s.found.empty() && s.next < w.end() && (w.ends || w.end() - s.next >= scan_chunk)) {
        const std::size_t n = std::min(scan_chunk, w.end() - s.next);
        // The last samples of the chunk before go before this one's.
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const auto from = bufs[k].begin() + static_cast<std::ptrdiff_t>(scan_chunk >> k);
            std::copy_n(from, history, bufs[k].begin());
        }
        load_chunk(w.samples.subspan(s.next - w.origin, n), bufs[0].data() + history);
        s.next += n;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const std::size_t m = scan_chunk >> k;
            float* y = bufs[k].data() + history;
            if (k > 0) {
                const float* lower = bufs[k - 1].data() + history;
                for_lanes(m, [&](std::size_t j, std::size_t) { y[j] = lower[2 * j] + lower[2 * j + 1]; });
            }
            feed_level(levels[k], y, m, s.found);
        }
        // Handed out from the back: the earliest end last.
        std::sort(s.found.begin(), s.found.end(), [](const leadin& a, const leadin& b) { return a.end > b.end; });
    }
    if (s.found.empty())
        return std::nullopt;
    const leadin li = s.found.back();
    s.found.pop_back();
    return li;
}

namespace {

// How far before the first crossing of its run a lead-in's boundary, and the
// reader's room before it, may lie: a few of the level's longest cells.
constexpr double reach_cells = 4;

double level_reach(const crossing_level& lv)
{
    return reach_cells * max_cell * lv.frames_per_sample;
}

// Where a level stands: a crossing it finds later is dated no earlier, even
// back to the sign change before it (a run's first crossing is dated less
// than a cell back, or the run ends at the next one).
double level_stands(const crossing_level& lv)
{
    return lv.origin + (static_cast<double>(lv.index) - centre_lag - 1 - max_cell) * lv.frames_per_sample;
}

std::size_t frame_at_most(double t)
{
    return t > 0 ? static_cast<std::size_t>(t) : 0;
}

} // namespace

std::size_t search_keeps(const leadin_search& s)
{
    double keep = static_cast<double>(s.next);
    for (const leadin& li : s.found)
        keep = std::min(keep, li.boundary - 3 * li.cell);
    for (const crossing_level& lv : s.levels) {
        const double first = lv.count > 0 ? std::min(lv.times[0], level_stands(lv)) : level_stands(lv);
        keep = std::min(keep, first - level_reach(lv));
    }
    return frame_at_most(keep);
}

std::size_t search_keeps(std::size_t from)
{
    const double reach = reach_cells * max_cell * std::ldexp(1.0, pyramid_levels - 1);
    return frame_at_most(static_cast<double>(from) - reach);
}

double search_settled(const leadin_search& s)
{
    // A block ends long after its lead-in, and a lead-in not yet found after
    // the chunk it is found in.
    double settled = static_cast<double>(s.next);
    for (const leadin& li : s.found)
        settled = std::min(settled, li.boundary);
    return settled;
}

} // namespace demod

} // namespace tarnwik::decode
