#include "decode/demod/quality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarnwik::decode {

namespace {

// Enough boundaries for the spread to mean something: a byte's worth.
constexpr std::size_t min_count = 8;

// std::floor of a frame time: above 0 (and below 2^63) the conversion to a
// whole number, which truncates, gives the same in two instructions, where
// floor takes a dozen on a processor without one of its own for it.
double floor_of(double t)
{
    return t > 0 && t < 0x1p63 ? static_cast<double>(static_cast<std::int64_t>(t)) : std::floor(t);
}

// The sum of the squared weights of the frames in the integral over [a, c]:
// a frame weighs its overlap with it.
double window_weight(double a, double c)
{
    const double ia = floor_of(a), ic = floor_of(c);
    if (ia == ic)
        return (c - a) * (c - a);
    const double head = ia + 1 - a, tail = c - ic;
    return (ic - ia - 1) + head * head + tail * tail;
}

} // namespace

void snr_estimate::add(double step, const windows& w)
{
    const double m = std::fabs(step), l = w.before_to - w.before_from;
    if (!std::isfinite(m) || !(l > 0))
        return;
    sum_ml += m * l;
    sum_ll += l * l;
    sum_mm += m * m;
    sum_w += window_weight(w.before_from, w.before_to) + window_weight(w.after_from, w.after_to);
    ++count;
}

double snr_estimate::decibels() const
{
    if (count < min_count || !(sum_ll > 0) || !(sum_w > 0))
        return std::numeric_limits<double>::quiet_NaN();
    // m = 2 A l by least squares; what is left over is the noise.
    const double amp = sum_ml / (2 * sum_ll);
    const double residual = sum_mm - 4 * amp * sum_ml + 4 * amp * amp * sum_ll;
    const double noise = std::max(0.0, residual) / sum_w * static_cast<double>(count) /
                         static_cast<double>(count - 1);
    if (!(amp > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return noise > 0 ? std::min(ceiling_db, 10 * std::log10(amp * amp / noise)) : ceiling_db;
}

} // namespace tarnwik::decode
