// The level envelope: bounded however long the recording, the same however
// the samples are cut into pieces as they pass.
#include "decode/archive/envelope.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using namespace tarnwik::decode;

namespace {

std::vector<float> ramp(std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i))) * (i % 7 == 0 ? -1.0f : 0.5f);
    return x;
}

TEST(envelope, stays_bounded_and_keeps_every_peak_and_square)
{
    const std::size_t n = level_envelope::max_bins * 64 * 5 + 123; // merges three times, a part bin at the end
    const std::vector<float> x = ramp(n);
    level_envelope e;
    e.add(x);
    EXPECT_EQ(e.frames, n);
    // Bounded, and a merge halves the bins: never fewer than half the bound.
    EXPECT_LE(e.bins.size(), level_envelope::max_bins);
    EXPECT_GE(e.bins.size(), level_envelope::max_bins / 2);
    EXPECT_EQ(e.bins.size(), (n + e.frames_per_bin - 1) / e.frames_per_bin);
    // Bin k holds frames k * frames_per_bin onwards.
    for (const std::size_t k : {std::size_t{0}, std::size_t{1000}, e.bins.size() - 1}) {
        float peak = 0;
        double squares = 0;
        for (std::size_t i = k * e.frames_per_bin; i < std::min(n, (k + 1) * e.frames_per_bin); ++i) {
            peak = std::max(peak, std::fabs(x[i]));
            squares += double{x[i]} * x[i];
        }
        EXPECT_EQ(e.bins[k].peak, peak) << k;
        EXPECT_NEAR(e.bins[k].squares, squares, 1e-9 * squares) << k;
    }
}

TEST(envelope, is_the_same_fed_in_pieces)
{
    const std::vector<float> x = ramp(1'000'003);
    level_envelope whole, pieces;
    whole.add(x);
    for (std::size_t at = 0, piece = 1; at < x.size(); at += piece, piece = piece * 3 % 100'003 + 1)
        pieces.add(std::span(x).subspan(at, std::min(piece, x.size() - at)));
    EXPECT_EQ(pieces.frames, whole.frames);
    EXPECT_EQ(pieces.frames_per_bin, whole.frames_per_bin);
    ASSERT_EQ(pieces.bins.size(), whole.bins.size());
    for (std::size_t k = 0; k < whole.bins.size(); ++k) {
        EXPECT_EQ(pieces.bins[k].peak, whole.bins[k].peak);
        EXPECT_NEAR(pieces.bins[k].squares, whole.bins[k].squares, 1e-9 * whole.bins[k].squares + 1e-12);
    }
}

} // namespace
