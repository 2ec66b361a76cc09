/*
 * Works out a file's nominal data rate by correcting the measured half-bit time, and compares
 * measured speed with it.
 */
#include "decode/nominal_rate.h"

#include "abc/cas_block.h"

#include <cmath>

namespace {

double half_bit(double baud)
{
    return 1 / (2 * baud);
}

} // namespace

std::uint32_t nominal_rate(double header_baud, double data_baud)
{
    // The negated test sends NaN this way too, as if no data rate was measured.
    if (!(data_baud > 0))
        return header_baud > 0 ? abc80_baudrate : 0;
    const double offset = header_baud > 0 ? half_bit(header_baud) - half_bit(abc80_baudrate) : 0;
    const double h = half_bit(data_baud) - offset;
    const double rate = 1 / (2 * h);
    // An offset as long as the half-bit leaves no usable rate.
    if (!(h > 0) || !(rate >= 1) || rate > max_baudrate)
        return 0;
    auto snapped = static_cast<std::uint32_t>(std::lround(rate));
    fudge_baudrate(snapped);
    return snapped;
}

double speed_percent(double measured_baud, std::uint32_t nominal)
{
    return nominal > 0 ? 100 * measured_baud / nominal : 0;
}
