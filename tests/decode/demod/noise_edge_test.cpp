// A counted band at the noise edge: the encoder's tape in white noise at a
// fixed level and seed, where the demodulator loses a good part of the
// blocks. Fewer blocks back than the band's floor is a loss of sensitivity;
// more wrong ones passing than its ceiling, a loss of judgement.
#include "decode/demod/demodulator.h"
#include "impair.h"
#include "recorded_tape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace tarnwik::decode;

namespace {

struct count {
    int right = 0; // intact and as sent
    int wrong = 0; // intact, and not as sent, and not in doubt
};

// Each block found is matched to the block sent nearest its start.
count blocks_back(const tape& t, double snr_db, std::uint32_t seed)
{
    const samples x = add_noise(t.samples, snr_db, seed);
    count c;
    for (const tape_block& tb : demodulate(x, t.samplerate)) {
        if (!is_block_intact(tb.blk))
            continue;
        const double at = tb.seconds * t.samplerate;
        const auto nearest = std::min_element(t.starts.begin(), t.starts.end(), [&](std::uint64_t a, std::uint64_t b) {
            return std::abs(static_cast<double>(a) - at) < std::abs(static_cast<double>(b) - at);
        });
        const cas_block& sent = t.blocks[static_cast<std::size_t>(nearest - t.starts.begin())];
        if (std::memcmp(&tb.blk.blktype, &sent.blktype, offsetof(cas_block, leadout) - cas_blktype_offset) == 0)
            ++c.right;
        else if (!tb.doubtful)
            ++c.wrong;
    }
    return c;
}

// The tape and noise the band is counted on: 40 blocks (four files of nine
// records at 727 baud, 11025 Hz) under white noise as strong as the signal,
// four seeds. 132 of the 160 blocks came back when the band was set; 1 dB
// more noise brought back 63 and half a dB 101, so a floor of 120 fails on
// a loss of half a dB of sensitivity and leaves room for small changes
// either way. No block passed wrong and undoubted.
constexpr double edge_db = 0;
constexpr std::uint32_t seeds = 4;
constexpr int floor_blocks = 120, most_wrong = 1;

count blocks_back_at(const tape& t, double snr_db)
{
    count all;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const count c = blocks_back(t, snr_db, seed);
        all.right += c.right;
        all.wrong += c.wrong;
    }
    return all;
}

TEST(noise_edge, blocks_back_in_white_noise_lie_in_the_band)
{
    const tape t = record(11025, 727, 4, 9, 21);
    ASSERT_EQ(t.blocks.size(), 40u);
    const count c = blocks_back_at(t, edge_db);
    EXPECT_GE(c.right, floor_blocks) << "the demodulator lost sensitivity";
    EXPECT_LE(c.wrong, most_wrong) << "wrong blocks passed as whole and sure";
    // The band means something only while a decoder 1 dB less sensitive
    // falls below it: when this fails the decoder has gained that much, and
    // the band is to be set again at the new edge.
    EXPECT_LT(blocks_back_at(t, edge_db - 1).right, floor_blocks);
}

} // namespace
