#include "decode/assemble/nominal_rate.h"

#include "abc/cas_block.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarnwik::decode {

namespace {

constexpr double clock_hz = tape_clock;

// Readings within a measurement's error of a divisor count alike; a speed
// this near 1 is no deck's but a file played as it was made.
constexpr double alike = 3e-5, on_speed = 2e-4;

double half_bit(double baud)
{
    return 1 / (2 * baud);
}

// The divisor rate nearest to `rate`, and how far from it `rate` lies: from
// the clock's rate, or from the whole baud tarnwik times it by.
struct snapped {
    std::uint32_t rate = 0;
    double off = INFINITY; // relative
};

snapped snap(double rate, bool whole_baud)
{
    if (!(rate >= 1) || rate > max_baudrate)
        return {};
    const auto divisor = static_cast<std::uint32_t>(std::max(1L, std::lround(clock_hz / rate)));
    const std::uint32_t whole = (divisor / 2 + tape_clock) / divisor;
    const double exact = whole_baud ? whole : clock_hz / divisor;
    return {whole, std::abs(rate - exact) / exact};
}

} // namespace

rate_reading nominal_rate(double header_baud, double data_baud, double samplerate)
{
    if (!(header_baud > 0)) {
        const snapped s = snap(data_baud, false);
        return {s.rate, s.rate ? data_baud / s.rate : 0};
    }
    // Each writer's extra length of a half-bit at speed 1, in seconds.
    const std::array<double, 2> extra = {0, samplerate > 0 ? 0.25 / samplerate : 0};
    rate_reading best;
    double best_off = INFINITY;
    for (double q : extra) {
        // header half-bit measured = (ideal + q) / speed; tarnwik times the
        // ideal by the whole baud, a machine's clock by its divisor
        const double ideal = q > 0 ? abc80_baudrate : clock_hz / double{abc80_divisor};
        const double speed = (half_bit(ideal) + q) / half_bit(header_baud);
        const snapped s = data_baud > 0 ? snap(1 / (2 * (half_bit(data_baud) * speed - q)), q > 0)
                                        : snapped{abc80_baudrate, 0};
        if (!s.rate)
            continue;
        // tarnwik's own timing at this sample rate, on speed: its own recording.
        if (q > 0 && std::abs(speed - 1) <= on_speed && s.off <= alike)
            return {s.rate, speed};
        const bool better = best.rate == 0 || s.off + alike < best_off ||
                            (s.off < best_off + alike && std::abs(speed - 1) < std::abs(best.speed - 1));
        if (better) {
            best = {s.rate, speed};
            best_off = s.off;
        }
    }
    return best;
}

double speed_percent(double measured_baud, std::uint32_t nominal)
{
    return nominal > 0 ? 100 * measured_baud / nominal : 0;
}

} // namespace tarnwik::decode
