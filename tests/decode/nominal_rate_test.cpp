// The nominal data rate from measured ones: tarnwik's own recordings, whose
// every half-bit lasts a quarter frame longer than the ideal, and a real
// machine's, played a little off speed.
#include "decode/nominal_rate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rate a demodulator measures on tarnwik's signal: a half-bit of
// samplerate / (2 * rate) frames plus a quarter frame.
double tarnwik_rate(int samplerate, double rate)
{
    return samplerate / (2 * (samplerate / (2 * rate) + 0.25));
}

struct rate_case {
    const char* what;
    double header, data; // measured
    std::uint32_t nominal;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.what; }

class nominal_rates : public testing::TestWithParam<rate_case> {};

TEST_P(nominal_rates, snap_to_the_writers_clock)
{
    const rate_case& c = GetParam();
    EXPECT_EQ(nominal_rate(c.header, c.data), c.nominal);
}

// 93750 / 35 is 2679, / 47 is 1995 (tarnwik's 2000), / 78 is 1202 (its 1200),
// / 34 is 2757 and / 36 is 2604: the neighbours of 2679.
INSTANTIATE_TEST_SUITE_P(
    nominal_rate, nominal_rates,
    testing::Values(
        rate_case{"tarnwik_11025_727", tarnwik_rate(11025, 727), tarnwik_rate(11025, 727), 727},
        rate_case{"tarnwik_11025_2679", tarnwik_rate(11025, 727), tarnwik_rate(11025, 2679), 2679},
        rate_case{"tarnwik_44100_2679", tarnwik_rate(44100, 727), tarnwik_rate(44100, 2679), 2679},
        rate_case{"tarnwik_8000_1995", tarnwik_rate(8000, 727), tarnwik_rate(8000, 1995), 1995},
        rate_case{"tarnwik_8000_1202", tarnwik_rate(8000, 727), tarnwik_rate(8000, 1202), 1202},
        rate_case{"tarnwik_96000_2757", tarnwik_rate(96000, 727), tarnwik_rate(96000, 2757), 2757},
        rate_case{"machine_0_3_percent_fast", 727 * 1.003, 2679 * 1.003, 2679},
        rate_case{"machine_0_3_percent_slow", 727 * 0.997, 2604 * 0.997, 2604},
        // Without a header nothing is taken off: a machine's rate as it came.
        rate_case{"no_header", 0, 2679 * 1.004, 2679},
        rate_case{"header_alone", tarnwik_rate(11025, 727), 0, 727},
        rate_case{"nothing_measured", 0, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST(nominal_rate, speed_is_the_measured_rate_against_the_nominal)
{
    EXPECT_NEAR(speed_percent(703.8, 727), 96.81, 0.01);
    EXPECT_NEAR(speed_percent(2679 * 1.02, 2679), 102.0, 1e-9);
    EXPECT_EQ(speed_percent(700, 0), 0);
}

} // namespace
