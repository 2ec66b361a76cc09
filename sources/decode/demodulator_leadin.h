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
#include <optional>
#include <span>
#include <vector>

namespace demod {

// Samples are brought into a range where sums stay finite and exact enough:
// NaN counts as silence, anything beyond a million times full scale is cut.
constexpr float sample_limit = 1e6f;

inline float clean_sample(float v)
{
    if (std::fabs(v) <= sample_limit)
        return v;
    if (v > 0)
        return sample_limit;
    if (v < 0)
        return -sample_limit;
    return 0.0f; // NaN
}

struct leadin {
    double boundary; // frame time of a cell boundary at the start of the run
    double cell;     // cell length in frames
    double end;      // frame time of the last crossing of the run
};

constexpr int pyramid_levels = 10;
constexpr std::size_t scan_chunk = 4096; // frames a step; a multiple of 2^(levels-1)
constexpr int run_cells = 40;            // cells of regular crossings that make a lead-in
constexpr int run_misses = 8;            // stray or missing crossings a run survives
constexpr double min_cell = 3.5, max_cell = 9.0; // in samples of the level
constexpr float hysteresis = 0.6f;       // of the mean smoothed magnitude

struct crossing_level {
    double frames_per_sample = 1;
    double origin = 0;     // frame time where the level's sample 0 starts
    std::int64_t index = 0; // samples seen
    float y1 = 0, y2 = 0;  // the two samples before the present one
    float amp = 0;         // mean |z|, for the hysteresis
    int sign = 1;
    static constexpr std::size_t stretch = 64; // the hysteresis follows the magnitude in these
    std::array<float, 2 * stretch> zs{};       // z of the previous stretch and this one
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
    const double cell = (lv.times[last] - lv.times[0]) / lv.cells[last];
    const double r = d / cell;
    if (r < 0.6) {
        // A stray crossing from noise, or a one bit: skip it, but not many.
        if (++lv.misses > run_misses)
            restart_run(lv, t);
        return;
    }
    if (r <= 1.35) {
        push_crossing(lv, t, 1);
    } else if (r >= 1.65 && r <= 2.35 && lv.misses < run_misses) {
        ++lv.misses; // one crossing lost in the noise
        push_crossing(lv, t, 2);
    } else {
        restart_run(lv, t);
        return;
    }
    if (lv.cells[static_cast<std::size_t>(lv.count - 1)] >= run_cells ||
        lv.count == static_cast<int>(lv.times.size())) {
        lv.found = fit_run(lv);
        if (!lv.found)
            restart_run(lv, t);
    }
}

// Sum of |z|, in four running sums so that the additions overlap.
inline float sum_magnitudes(const float* z, std::size_t n)
{
    std::array<float, 4> s{};
    for (std::size_t i = 0; i < n; ++i)
        s[i % 4] += std::fabs(z[i]);
    return s[0] + s[1] + s[2] + s[3];
}

// Feeds n samples of one level. z, the sum of three samples, covers
// [origin + (i-2)s, origin + (i+1)s) and stands for the middle of that span.
// This is the one loop over every frame of silence and noise, so it only
// compares with the hysteresis; the zero crossing is looked for backwards
// when the hysteresis is passed, in this stretch and the one before.
inline void feed_level(crossing_level& lv, const float* y, std::size_t n)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    for (std::size_t start = 0; start < n && !lv.found; start += stretch) {
        const std::size_t m = std::min(n - start, stretch);
        // zs[-stretch, 0) holds the z before this stretch.
        float* zs = lv.zs.data() + stretch;
        float y1 = lv.y1, y2 = lv.y2;
        for (std::size_t i = 0; i < m; ++i) {
            zs[i] = y2 + y1 + y[start + i];
            y2 = y1;
            y1 = y[start + i];
        }
        lv.y1 = y1;
        lv.y2 = y2;
        const float mean = sum_magnitudes(zs, m) / static_cast<float>(m);
        lv.amp = lv.index == 0 ? mean : lv.amp + (mean - lv.amp) * 0.25f;
        const float thr = hysteresis * lv.amp;

        // z is a full box from sample 2 on, and a crossing needs two of them.
        std::size_t i = lv.index >= 3 ? 0 : std::min<std::size_t>(m, static_cast<std::size_t>(3 - lv.index));
        float sgn = static_cast<float>(lv.sign);
        for (; i < m; ++i) {
            if (zs[i] * sgn >= -thr)
                continue;
            sgn = -sgn;
            // The latest sign change before i, between z[j-1] and z[j]; z is
            // a full box from its third sample on.
            const auto ii = static_cast<std::ptrdiff_t>(i);
            const auto lowest = static_cast<std::ptrdiff_t>(
                std::max<std::int64_t>(1 - static_cast<std::int64_t>(stretch), 3 - lv.index));
            std::ptrdiff_t j = ii;
            while (j > lowest && (zs[j - 1] < 0) == (zs[ii] < 0))
                --j;
            float f = 0;
            if (j > lowest) {
                const float a = zs[j - 1], b = zs[j];
                f = a / (a - b);
                if (!(f >= 0 && f <= 1))
                    f = 0.5f;
            }
            const auto gi = static_cast<double>(lv.index + j);
            on_crossing(lv, lv.origin + (gi - 1.5 + f) * lv.frames_per_sample);
            if (lv.found)
                return;
        }
        lv.sign = sgn > 0 ? 1 : -1;
        lv.index += static_cast<std::int64_t>(m);
        // Moving left, so the overlap of a short stretch is safe.
        std::copy(zs + m - stretch, zs + m, zs - stretch);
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
        const std::size_t n = std::min(scan_chunk, signal.size() - pos);
        // The offset follows the mean of whole chunks: the code has no DC,
        // and a chunk holds many cells.
        float* y0 = bufs[0].data();
        std::array<float, 4> sums{};
        for (std::size_t i = 0; i < n; ++i) {
            y0[i] = clean_sample(signal[pos + i]);
            sums[i % 4] += y0[i];
        }
        const float mean = (sums[0] + sums[1] + sums[2] + sums[3]) / static_cast<float>(n);
        dc = first ? mean : dc + (mean - dc) * 0.5f;
        first = false;
        for (std::size_t i = 0; i < n; ++i)
            y0[i] -= dc;

        std::optional<leadin> best;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const std::size_t m = n >> k;
            if (k > 0) {
                const float* lower = bufs[k - 1].data();
                float* y = bufs[k].data();
                for (std::size_t i = 0; i < m; ++i)
                    y[i] = lower[2 * i] + lower[2 * i + 1];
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
