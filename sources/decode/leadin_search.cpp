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
#include <memory>

namespace demod {
namespace {

constexpr int pyramid_levels = 10;
constexpr std::size_t scan_chunk = 4096; // frames a step; 8 * 2^(levels-1) at least
constexpr int run_cells = 40;            // cells of regular crossings that make a lead-in
constexpr int run_misses = 8;            // stray or missing crossings a run survives
constexpr double min_cell = 3.5, max_cell = 9.0; // in samples of the level
constexpr int box_width = 3;             // samples the smoothing box sums
constexpr std::size_t baseline_width = 16; // samples of the mean taken from it: a lead-in period at most
constexpr double centre_lag = 6.5;       // samples from the box's middle to the newest sample
constexpr float hysteresis = 0.8f;       // of the robust magnitude of z
constexpr std::size_t magnitude_rank = 2; // which group of a stretch gives that magnitude
constexpr float amp_follow = 0.25f;      // weight of a stretch in it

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
    std::array<float, baseline_width - 1> held{}; // the samples before the stretch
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

// One crossing of the hysteresis at frame time t; a run that makes a
// lead-in goes to `found`, and the next run starts at its last crossing.
void on_crossing(crossing_level& lv, double t, std::vector<leadin>& found)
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
        if (const std::optional<leadin> li = fit_run(lv))
            found.push_back(*li);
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

// The samples a level keeps from one stretch to the next: the baseline's
// window but one.
constexpr std::size_t history = baseline_width - 1;

// The robust magnitude of a stretch: the mean |z| of its groups of eight,
// the third smallest of them, so that a burst of a few wild samples (a click,
// a clipped spike, a stray infinity) does not blind the hysteresis for long.
float stretch_magnitude(const float* zs)
{
    constexpr std::size_t groups = crossing_level::stretch / lanes;
    std::array<float, groups> g;
    for (std::size_t k = 0; k < groups; ++k) {
        float s = 0;
        for (std::size_t j = 0; j < lanes; ++j)
            s += std::fabs(zs[k * lanes + j]);
        g[k] = s / static_cast<float>(lanes);
    }
    std::nth_element(g.begin(), g.begin() + magnitude_rank, g.end());
    return g[magnitude_rank];
}

// Feeds one stretch of 64 samples of a level. z, the sum of three samples
// less the mean of the sixteen around them, stands for the middle of those
// three; the mean takes out what changes slowly against a lead-in (an
// offset, hum, low-frequency noise) and passes its square wave. This runs
// over every frame of silence and noise, where signs change at random: so
// the stretch becomes bit masks (below the hysteresis, above it, sign
// changes) in loops without branches, and the crossings are read from the
// masks.
void feed_stretch(crossing_level& lv, const float* y, std::vector<leadin>& found)
{
    constexpr std::size_t stretch = crossing_level::stretch;
    // ext[m] is sample index + m - history.
    std::array<float, history + stretch> ext;
    std::copy(lv.held.begin(), lv.held.end(), ext.begin());
    std::copy_n(y, stretch, ext.begin() + history);
    std::copy_n(ext.end() - history, history, lv.held.begin());
    // Sliding sums of 2, 4, 8 and 16 samples, in place: sum[m] covers
    // ext[m .. m + width - 1].
    std::array<float, history + stretch> sum = ext;
    for (std::size_t width = 1; width < baseline_width; width *= 2)
        for (std::size_t m = 0; m + width < sum.size(); ++m)
            sum[m] += sum[m + width];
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
    // z is whole once the baseline's window is; a sign change needs two.
    const std::uint64_t full = from_index(lv.index, static_cast<std::int64_t>(history));
    hi &= full;
    lo &= full;
    const std::uint64_t change = (neg ^ ((neg << 1) | lv.neglast)) & from_index(lv.index, baseline_width);
    auto zero_time = [&](int j) {
        // a and b lie on either side of zero (one of them may be zero), so
        // f is within [0, 1]. z[j] stands for the middle of samples
        // index + j - 8 .. index + j - 6, the time index + j - 6.5.
        const float a = zs[j - 1], b = zs[j];
        const float f = a / (a - b);
        return lv.origin + (static_cast<double>(lv.index + j) - (centre_lag + 1) + f) * lv.frames_per_sample;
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
        on_crossing(lv, c ? zero_time(63 - std::countl_zero(c)) : lv.last_change, found);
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
void feed_level(crossing_level& lv, const float* y, std::size_t n, std::vector<leadin>& found)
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
        feed_stretch(lv, lv.wait.data(), found);
        lv.waiting = 0;
    }
    for (; i + stretch <= n; i += stretch)
        feed_stretch(lv, y + i, found);
    if (i < n) {
        std::copy_n(y + i, n - i, lv.wait.begin());
        lv.waiting = n - i;
    }
}

// Level 0 of one chunk: the cleaned samples. The last chunk is filled up
// with silence, so that every loop here runs in whole groups of lanes.
void load_chunk(std::span<const float> x, float* y0)
{
    const std::size_t n = x.size(), whole = n / lanes * lanes;
    for_lanes(whole, [&](std::size_t i, std::size_t) { y0[i] = clean_sample(x[i]); });
    for (std::size_t i = whole; i < n; ++i)
        y0[i] = clean_sample(x[i]);
    std::fill(y0 + n, y0 + scan_chunk, 0.0f);
}

} // namespace

struct scan_levels {
    std::array<crossing_level, pyramid_levels> levels;
    std::array<std::vector<float>, pyramid_levels> bufs;
};

leadin_scan::leadin_scan(std::span<const float> x) : signal(x), levels(std::make_unique<scan_levels>())
{
    for (std::size_t k = 0; k < pyramid_levels; ++k)
        levels->bufs[k].resize(scan_chunk >> k);
}

leadin_scan::~leadin_scan() = default;

void start_scan(leadin_scan& scan, std::size_t from)
{
    for (std::size_t k = 0; k < pyramid_levels; ++k) {
        crossing_level& lv = scan.levels->levels[k];
        lv = crossing_level{};
        lv.frames_per_sample = std::ldexp(1.0, static_cast<int>(k));
        lv.origin = static_cast<double>(from);
    }
    scan.next = from;
    scan.found.clear();
}

std::optional<leadin> next_leadin(leadin_scan& scan)
{
    auto& [levels, bufs] = *scan.levels;
    while (scan.found.empty() && scan.next < scan.signal.size()) {
        const std::size_t n = std::min(scan_chunk, scan.signal.size() - scan.next);
        load_chunk(scan.signal.subspan(scan.next, n), bufs[0].data());
        scan.next += n;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const std::size_t m = scan_chunk >> k;
            if (k > 0) {
                const float* lower = bufs[k - 1].data();
                float* y = bufs[k].data();
                for_lanes(m, [&](std::size_t j, std::size_t) { y[j] = lower[2 * j] + lower[2 * j + 1]; });
            }
            feed_level(levels[k], bufs[k].data(), m, scan.found);
        }
        // Handed out from the back: the earliest end last.
        std::sort(scan.found.begin(), scan.found.end(),
                  [](const leadin& a, const leadin& b) { return a.end > b.end; });
    }
    if (scan.found.empty())
        return std::nullopt;
    const leadin li = scan.found.back();
    scan.found.pop_back();
    return li;
}

} // namespace demod
