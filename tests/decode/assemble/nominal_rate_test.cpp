// The nominal data rate and the playback speed from measured rates:
// tarnwik's own recordings, whose every half-bit lasts a quarter frame
// longer than the ideal, and a real machine's, whose clock is the ideal;
// either played off speed.
#include "decode/assemble/nominal_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tarnwik::decode;

namespace {

// The rate a demodulator measures on tarnwik's signal made at `samplerate`
// for the whole-baud `rate`, played `speed` times fast: a half-bit of
// samplerate / (2 * rate) frames plus a quarter frame.
double tarnwik_rate(int samplerate, double rate, double speed = 1)
{
    return speed * samplerate / (2 * (samplerate / (2 * rate) + 0.25));
}

// 93750 / 35 is 2679, / 47 is 1995 (tarnwik's 2000), / 78 is 1202 (its
// 1200), / 34 is 2757 and / 36 is 2604: the neighbours of 2679.
TEST(nominal_rate, worked_cases)
{
    const struct {
        const char* what;
        double header, data; // measured
        int samplerate;
        std::uint32_t nominal;
    } cases[] = {
        {"tarnwik 11025 727", tarnwik_rate(11025, 727), tarnwik_rate(11025, 727), 11025, 727},
        {"tarnwik 11025 2679", tarnwik_rate(11025, 727), tarnwik_rate(11025, 2679), 11025, 2679},
        {"tarnwik 8000 1995", tarnwik_rate(8000, 727), tarnwik_rate(8000, 1995), 8000, 1995},
        {"tarnwik 96000 2757", tarnwik_rate(96000, 727), tarnwik_rate(96000, 2757), 96000, 2757},
        {"tarnwik 2679 1 % fast", tarnwik_rate(44100, 727, 1.01), tarnwik_rate(44100, 2679, 1.01), 44100, 2679},
        {"tarnwik 1202 3 % slow", tarnwik_rate(11025, 727, 0.97), tarnwik_rate(11025, 1202, 0.97), 11025, 1202},
        {"machine 0.3 % slow", 93750.0 / 129 * 0.997, 93750.0 / 36 * 0.997, 44100, 2604},
        // Without a header nothing is taken off: a machine's rate as it came.
        {"no header", 0, 2679 * 1.004, 44100, 2679},
        {"header alone", tarnwik_rate(11025, 727), 0, 11025, 727},
        {"nothing measured", 0, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nominal_rate(c.header, c.data, c.samplerate).rate, c.nominal) << c.what;
}

// Every rate of the clock from 300 to 2679 baud, tarnwik's and a machine's,
// from 10 % slow to 10 % fast, measured to within 0.001 %: the nominal
// rate. A few pairs of rates cannot be
// told apart from rates alone (one writer's reading of the other's lands on
// a divisor too): at most one reading in a hundred may go wrong, never on
// speed.
TEST(nominal_rate, every_divisor_at_every_speed_for_both_writers)
{
    int wrong = 0, readings = 0;
    for (std::uint32_t n = 35; n <= 313; ++n) {
        const std::uint32_t nominal = (n / 2 + 93750) / n;
        for (double speed : {0.9, 0.93, 0.97, 0.995, 1.0, 1.004, 1.03, 1.07, 1.1})
            for (int samplerate : {11025, 22050, 44100, 48000})
                for (double error : {-1e-5, 1e-5}) {
                    std::vector<rate_reading> got = {nominal_rate(93750.0 / 129 * speed * (1 + error),
                                                                  93750.0 / n * speed * (1 - error), samplerate)};
                    if (samplerate >= static_cast<int>(4 * nominal))
                        got.push_back(nominal_rate(tarnwik_rate(samplerate, 727, speed) * (1 + error),
                                                   tarnwik_rate(samplerate, nominal, speed) * (1 - error), samplerate));
                    for (const rate_reading& r : got) {
                        ++readings;
                        if (r.rate != nominal) {
                            EXPECT_NE(speed, 1.0) << n << " " << samplerate;
                        }
                        wrong += r.rate != nominal;
                    }
                }
    }
    EXPECT_LE(100 * wrong, readings) << wrong << " of " << readings;
}

// -v's speed: tarnwik's own timing reads 100 %, as a machine on speed does.
TEST(nominal_rate, speed_is_the_playback_speed)
{
    EXPECT_NEAR(nominal_rate(tarnwik_rate(11025, 727), tarnwik_rate(11025, 727), 11025).speed, 1, 2e-4);
    EXPECT_NEAR(nominal_rate(tarnwik_rate(44100, 727), tarnwik_rate(44100, 2679), 44100).speed, 1, 2e-4);
    EXPECT_NEAR(nominal_rate(93750.0 / 129 * 1.02, 93750.0 / 35 * 1.02, 44100).speed, 1.02, 2e-4);
    EXPECT_NEAR(nominal_rate(0, 2679 * 1.004, 0).speed, 1.004, 2e-4); // without a header, as measured
    EXPECT_NEAR(speed_percent(2679 * 1.02, 2679), 102.0, 1e-9);
}

} // namespace
