// Finding a block's lead-in: 256 zero bits, a square wave with one level
// change per bit cell, at a rate nobody tells us.
//
// The signal is summed into a pyramid of levels, level k holding sums of 2^k
// frames. At every level a box of three samples smooths it, and a zero
// crossing detector with hysteresis times the level changes. Level k looks
// for cells of 3.5 to 9 of its samples, so together the levels cover every
// rate from a half-bit of under two frames upwards, and the box is always
// about as wide as a half-bit: wide enough to hold the noise down, narrow
// enough to keep the changes sharp. A lead-in is a run of crossings spaced
// one cell apart; a line fitted through their times gives the cell length and
// the position of its boundaries.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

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

constexpr int pyramid_levels = 10;
constexpr std::size_t scan_chunk = 4096; // frames a step; 8 * 2^(levels-1) at least
constexpr int run_cells = 40;            // cells of regular crossings that make a lead-in
constexpr int run_misses = 8;            // stray or missing crossings a run survives
constexpr double min_cell = 3.5, max_cell = 9.0; // in samples of the level
constexpr float hysteresis = 0.8f;       // of the mean smoothed magnitude

struct crossing_level {
    double frames_per_sample = 1;
    double origin = 0;     // frame time where the level's sample 0 starts
    std::int64_t index = 0; // samples seen
    float y1 = 0, y2 = 0;  // the two samples before the present one
    float amp = 0;         // mean |z|, for the hysteresis
    int sign = 1;
    static constexpr std::size_t stretch = 64; // samples handled at a time
    std::array<float, stretch> wait{};         // samples short of a whole stretch
    std::size_t waiting = 0;
    float zlast = 0;                // the latest z
    std::uint64_t neglast = 0;      // and whether it was negative
    double last_change = 0;         // frame time of the latest sign change of z
    std::array<double, run_cells + run_misses + 1> times{};
    std::array<int, run_cells + run_misses + 1> cells{};
    int count = 0;
    int misses = 0;
    std::optional<leadin> found;
};

inline void restart_run(crossing_level& lv, double t)
{
    lv.times[0] = t;
    lv.cells[0] = 0;
    lv.count = 1;
    lv.misses = 0;
}

inline void push_crossing(crossing_level& lv, double t, int step)
{
    lv.times[static_cast<std::size_t>(lv.count)] = t;
    lv.cells[static_cast<std::size_t>(lv.count)] = lv.cells[static_cast<std::size_t>(lv.count - 1)] + step;
    ++lv.count;
}

// Least squares line through (cell number, time): slope is the cell length.
inline std::optional<leadin> fit_run(const crossing_level& lv)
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

// One crossing of the hysteresis at frame time t.
inline void on_crossing(crossing_level& lv, double t)
{
    if (lv.count == 0) {
        restart_run(lv, t);
        return;
    }
    const auto last = static_cast<std::size_t>(lv.count - 1);
    const double d = t - lv.times[last];
    if (lv.count == 1) {
        if (d >= min_cell * lv.frames_per_sample && d <= max_cell * lv.frames_per_sample)
            push_crossing(lv, t, 1);
        else
            restart_run(lv, t);
        return;
    }
    // r = d / (mean cell so far), compared as products.
    const double span = lv.times[last] - lv.times[0];
    const double rs = d * lv.cells[last];
    auto r_below = [&](double x) { return rs < x * span; };
    if (r_below(0.6)) {
        // A stray crossing from noise, or a one bit: skip it, but not many.
        if (++lv.misses > run_misses)
            restart_run(lv, t);
        return;
    }
    if (!r_below(1.35)) {
        if (r_below(1.65) || !r_below(2.35) || lv.misses >= run_misses) {
            restart_run(lv, t);
            return;
        }
        ++lv.misses; // one crossing lost in the noise
        push_crossing(lv, t, 2);
    } else {
        push_crossing(lv, t, 1);
    }
    if (lv.cells[static_cast<std::size_t>(lv.count - 1)] >= run_cells ||
        lv.count == static_cast<int>(lv.times.size())) {
        lv.found = fit_run(lv);
        if (!lv.found)
            restart_run(lv, t);
    }
}

// Bits set where the level's sample index + bit >= k.
inline std::uint64_t from_index(std::int64_t index, std::int64_t k)
{
    if (index >= k)
        return ~std::uint64_t{0};
    return k - index >= 64 ? 0 : ~std::uint64_t{0} << (k - index);
}

// Eight flags of 0 or 1, one a byte, as the low eight bits of a word.
inline std::uint64_t pack_flags(const std::uint8_t* f)
{
    std::uint64_t w;
    std::memcpy(&w, f, sizeof w);
    return (w * 0x0102040810204080u) >> 56;
}

// Feeds one stretch of 64 samples of a level. z, the sum of three samples,
// covers [origin + (i-2)s, origin + (i+1)s) and stands for the middle of
// that span. This runs over every frame of silence and noise, where signs
// change at random: so the stretch becomes bit masks (below the hysteresis,
// above it, sign changes) in loops without branches, and the crossings are
// read from the masks.
inline void feed_stretch(crossing_level& lv, const float* y)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    std::array<float, stretch + 2> ext;
    ext[0] = lv.y2;
    ext[1] = lv.y1;
    std::copy_n(y, stretch, ext.begin() + 2);
    lv.y2 = y[stretch - 2];
    lv.y1 = y[stretch - 1];
    std::array<float, stretch + 1> zbuf; // zbuf[0]: the z before the stretch
    zbuf[0] = lv.zlast;
    float* zs = zbuf.data() + 1;
    for (std::size_t i = 0; i < stretch; ++i)
        zs[i] = ext[i] + ext[i + 1] + ext[i + 2];

    // The hysteresis follows the magnitude, one stretch behind.
    const float thr = hysteresis * lv.amp;
    std::array<float, 8> acc{};
    for (std::size_t i = 0; i < stretch; i += 8)
        for (std::size_t j = 0; j < 8; ++j)
            acc[j] += std::fabs(zs[i + j]);
    const float mean = (acc[0] + acc[1] + acc[2] + acc[3] + acc[4] + acc[5] + acc[6] + acc[7]) /
                       static_cast<float>(stretch);
    lv.amp = lv.index == 0 ? mean : lv.amp + (mean - lv.amp) * 0.25f;

    std::array<std::uint8_t, stretch> fneg, fhi, flo;
    for (std::size_t i = 0; i < stretch; ++i) {
        fneg[i] = zs[i] < 0;
        fhi[i] = zs[i] > thr;
        flo[i] = zs[i] < -thr;
    }
    std::uint64_t neg = 0, hi = 0, lo = 0;
    for (std::size_t g = 0; g < stretch; g += 8) {
        neg |= pack_flags(&fneg[g]) << g;
        hi |= pack_flags(&fhi[g]) << g;
        lo |= pack_flags(&flo[g]) << g;
    }
    // z is a full box from its third sample on; a sign change needs two.
    const std::uint64_t full = from_index(lv.index, 2);
    hi &= full;
    lo &= full;
    const std::uint64_t change = (neg ^ ((neg << 1) | lv.neglast)) & from_index(lv.index, 3);
    auto zero_time = [&](int j) {
        // a and b lie on either side of zero (one of them may be zero), so
        // f is within [0, 1].
        const float a = zs[j - 1], b = zs[j];
        const float f = a / (a - b);
        return lv.origin + (static_cast<double>(lv.index + j) - 1.5 + f) * lv.frames_per_sample;
    };

    int pos = 0;
    while (pos < static_cast<int>(stretch)) {
        const std::uint64_t want = (lv.sign > 0 ? lo : hi) & (~std::uint64_t{0} << pos);
        if (!want)
            break;
        const int i = std::countr_zero(want);
        lv.sign = -lv.sign;
        // The crossing is the latest sign change up to i.
        const std::uint64_t c = change & ((std::uint64_t{2} << i) - 1);
        on_crossing(lv, c ? zero_time(63 - std::countl_zero(c)) : lv.last_change);
        if (lv.found)
            return;
        pos = i + 1;
    }
    if (change)
        lv.last_change = zero_time(63 - std::countl_zero(change));
    lv.neglast = neg >> 63;
    lv.zlast = zs[stretch - 1];
    lv.index += static_cast<std::int64_t>(stretch);
}

// Feeds n samples of a level, whole stretches at a time; the rest waits for
// the next call.
inline void feed_level(crossing_level& lv, const float* y, std::size_t n)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    std::size_t i = 0;
    if (lv.waiting > 0) {
        const std::size_t take = std::min(n, stretch - lv.waiting);
        std::copy_n(y, take, lv.wait.begin() + static_cast<std::ptrdiff_t>(lv.waiting));
        lv.waiting += take;
        i = take;
        if (lv.waiting < stretch)
            return;
        feed_stretch(lv, lv.wait.data());
        lv.waiting = 0;
    }
    for (; i + stretch <= n && !lv.found; i += stretch)
        feed_stretch(lv, y + i);
    if (!lv.found && i < n) {
        std::copy_n(y + i, n - i, lv.wait.begin());
        lv.waiting = n - i;
    }
}

// Searches the signal from frame `from` on for the next lead-in.
inline std::optional<leadin> find_leadin(std::span<const float> signal, std::size_t from)
{
    std::array<crossing_level, pyramid_levels> levels;
    std::array<std::vector<float>, pyramid_levels> bufs;
    for (int k = 0; k < pyramid_levels; ++k) {
        auto& lv = levels[static_cast<std::size_t>(k)];
        lv.frames_per_sample = std::ldexp(1.0, k);
        lv.origin = static_cast<double>(from);
        bufs[static_cast<std::size_t>(k)].resize(scan_chunk >> k);
    }
    float dc = 0;
    bool first = true;
    for (std::size_t pos = from; pos < signal.size(); pos += scan_chunk) {
        // The last chunk is filled up with silence, so that every loop here
        // runs in whole groups of eight, which the compiler makes vector code.
        const std::size_t n = std::min(scan_chunk, signal.size() - pos);
        float* y0 = bufs[0].data();
        const float* x = signal.data() + pos;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            for (std::size_t j = 0; j < 8; ++j)
                y0[i + j] = clean_sample(x[i + j]);
        for (; i < n; ++i)
            y0[i] = clean_sample(x[i]);
        std::fill(y0 + n, y0 + scan_chunk, 0.0f);
        // The offset follows the mean of whole chunks: the code has no DC,
        // and a chunk holds many cells.
        std::array<float, 8> acc{};
        for (i = 0; i < scan_chunk; i += 8)
            for (std::size_t j = 0; j < 8; ++j)
                acc[j] += y0[i + j];
        const float mean =
            (acc[0] + acc[1] + acc[2] + acc[3] + acc[4] + acc[5] + acc[6] + acc[7]) / static_cast<float>(n);
        dc = first ? mean : dc + (mean - dc) * 0.5f;
        first = false;
        for (i = 0; i < scan_chunk; i += 8)
            for (std::size_t j = 0; j < 8; ++j)
                y0[i + j] -= dc;

        std::optional<leadin> best;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const std::size_t m = scan_chunk >> k;
            if (k > 0) {
                const float* lower = bufs[k - 1].data();
                float* y = bufs[k].data();
                for (std::size_t j0 = 0; j0 < m; j0 += 8)
                    for (std::size_t j = j0; j < j0 + 8; ++j)
                        y[j] = lower[2 * j] + lower[2 * j + 1];
            }
            feed_level(levels[k], bufs[k].data(), m);
            if (levels[k].found && (!best || levels[k].found->end < best->end))
                best = levels[k].found;
        }
        if (best)
            return best;
    }
    return std::nullopt;
}

} // namespace demod
