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
#include "decode/demodulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace demod {
namespace {

constexpr int pyramid_levels = 10;
constexpr std::size_t scan_chunk = 4096; // frames a step; 8 * 2^(levels-1) at least
constexpr int run_cells = 40;            // cells of regular crossings that make a lead-in
constexpr int run_misses = 8;            // stray or missing crossings a run survives
constexpr double min_cell = 3.5, max_cell = 9.0; // in samples of the level
constexpr int box_width = 3;             // samples the smoothing box sums
constexpr float hysteresis = 0.8f;       // of the mean smoothed magnitude
constexpr float amp_follow = 0.25f;      // weight of a stretch in that mean
constexpr float dc_follow = 0.5f;        // weight of a chunk in the offset

// A crossing's distance from the one before, against the mean cell of the
// run so far: a half cell is the middle of a one bit (or noise), one cell the
// next boundary, two cells a boundary whose crossing the noise hid.
constexpr double stray_below = 0.6;
constexpr double one_cell_below = 1.35;
constexpr double two_cells_from = 1.65, two_cells_below = 2.35;

// Eight lanes at a time over [0, n), n a multiple of eight, which the
// compiler makes vector code of: f(i, lane) with lane = i % 8.
constexpr std::size_t lanes = 8;

template <typename F>
inline void for_lanes(std::size_t n, F&& f)
{
    for (std::size_t i = 0; i < n; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j)
            f(i + j, j);
}

// The sum of f(i) over [0, n), kept in eight lanes and added up at the end.
template <typename F>
inline float lane_sum(std::size_t n, F&& f)
{
    std::array<float, lanes> acc{};
    for_lanes(n, [&](std::size_t i, std::size_t j) { acc[j] += f(i); });
    float s = acc[0];
    for (std::size_t j = 1; j < lanes; ++j)
        s += acc[j];
    return s;
}

struct crossing_level {
    double frames_per_sample = 1;
    double origin = 0;     // frame time where the level's sample 0 starts
    std::int64_t index = 0; // samples seen
    float y1 = 0, y2 = 0;  // the two samples before the present one
    float amp = 0;         // mean |z|, for the hysteresis
    int sign = 1;
    static constexpr std::size_t stretch = 64; // samples handled at a time: one bit mask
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

void restart_run(crossing_level& lv, double t)
{
    lv.times[0] = t;
    lv.cells[0] = 0;
    lv.count = 1;
    lv.misses = 0;
}

void push_crossing(crossing_level& lv, double t, int step)
{
    lv.times[static_cast<std::size_t>(lv.count)] = t;
    lv.cells[static_cast<std::size_t>(lv.count)] = lv.cells[static_cast<std::size_t>(lv.count - 1)] + step;
    ++lv.count;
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

// One crossing of the hysteresis at frame time t.
void on_crossing(crossing_level& lv, double t)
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
    if (r_below(stray_below)) {
        if (++lv.misses > run_misses)
            restart_run(lv, t);
        return;
    }
    if (!r_below(one_cell_below)) {
        if (r_below(two_cells_from) || !r_below(two_cells_below) || lv.misses >= run_misses) {
            restart_run(lv, t);
            return;
        }
        ++lv.misses;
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
std::uint64_t from_index(std::int64_t index, std::int64_t k)
{
    if (index >= k)
        return ~std::uint64_t{0};
    return k - index >= 64 ? 0 : ~std::uint64_t{0} << (k - index);
}

// Eight flags of 0 or 1, one a byte, as the low eight bits of a word.
std::uint64_t pack_flags(const std::uint8_t* f)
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
void feed_stretch(crossing_level& lv, const float* y)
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
    const float mean = lane_sum(stretch, [&](std::size_t i) { return std::fabs(zs[i]); }) /
                       static_cast<float>(stretch);
    lv.amp = lv.index == 0 ? mean : lv.amp + (mean - lv.amp) * amp_follow;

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
    const std::uint64_t full = from_index(lv.index, box_width - 1);
    hi &= full;
    lo &= full;
    const std::uint64_t change = (neg ^ ((neg << 1) | lv.neglast)) & from_index(lv.index, box_width);
    auto zero_time = [&](int j) {
        // a and b lie on either side of zero (one of them may be zero), so
        // f is within [0, 1]; z[j] stands for the time j - 0.5, so the zero
        // lies at j - 1.5 + f.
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
void feed_level(crossing_level& lv, const float* y, std::size_t n)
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

// Level 0 of one chunk: the cleaned samples less the offset, which follows
// the mean of whole chunks (the code has no DC, and a chunk holds many
// cells). The last chunk is filled up with silence, so that every loop here
// runs in whole groups of lanes.
void load_chunk(std::span<const float> x, float* y0, float& dc, bool first)
{
    const std::size_t n = x.size(), whole = n / lanes * lanes;
    for_lanes(whole, [&](std::size_t i, std::size_t) { y0[i] = clean_sample(x[i]); });
    for (std::size_t i = whole; i < n; ++i)
        y0[i] = clean_sample(x[i]);
    std::fill(y0 + n, y0 + scan_chunk, 0.0f);
    const float mean = lane_sum(scan_chunk, [&](std::size_t i) { return y0[i]; }) / static_cast<float>(n);
    dc = first ? mean : dc + (mean - dc) * dc_follow;
    for_lanes(scan_chunk, [&](std::size_t i, std::size_t) { y0[i] -= dc; });
}

} // namespace

std::optional<leadin> find_leadin(std::span<const float> signal, std::size_t from)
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
    for (std::size_t pos = from; pos < signal.size(); pos += scan_chunk) {
        load_chunk(signal.subspan(pos, std::min(scan_chunk, signal.size() - pos)), bufs[0].data(), dc,
                   pos == from);
        std::optional<leadin> best;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const std::size_t m = scan_chunk >> k;
            if (k > 0) {
                const float* lower = bufs[k - 1].data();
                float* y = bufs[k].data();
                for_lanes(m, [&](std::size_t j, std::size_t) { y[j] = lower[2 * j] + lower[2 * j + 1]; });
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
