// When a block's passing checks may rest on noise: level decisions whose
// margins lie at the noise, and whose flips would leave the checksum right.
#include "decode/demod/block_doubt.h"
#include "abc/cas_block.h"
#include "decode/demod/demodulator.h"
#include "encode/encoder.h"
#include "encode/modulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace tarnwik::decode;
using namespace tarnwik::encode;

namespace {

// Bit j after the STX lies in data byte (j - 24) / 8; boundary j decides
// bits j - 1 and j.
int boundary_of(int data_byte, int bit)
{
    return 24 + 8 * data_byte + bit + 1;
}

// A data block as read, STX to lead-out: byte 10 of its data 0x00, byte 20
// 0x03, byte 30 0x00. Flipping the boundary inside bits 0-1 of byte 10 adds
// 3 to the sum; inside bits 0-1 of byte 20 it takes 3 away; of byte 30 it
// adds 3 again.
std::vector<std::uint8_t> received_block()
{
    std::array<std::uint8_t, abc_record_size> data;
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x40 + i % 50);
    data[10] = 0x00;
    data[20] = 0x03;
    data[30] = 0x00;
    const cas_block blk = frame_block(4, data);
    const auto bytes = block_bytes(blk);
    return {bytes.begin() + offsetof(cas_block, stx), bytes.end()};
}

// Every decision clear: an amplitude of 1 and noise of 0.05.
std::vector<float> clear_margins()
{
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(1.0f, 0.05f);
    std::vector<float> m(8 * 260 + 1);
    for (float& v : m)
        v = noise(rng);
    return m;
}

TEST(block_doubt, weak_decisions_whose_flips_cancel_make_a_block_doubtful)
{
    const std::vector<std::uint8_t> block = received_block();
    const struct {
        const char* what;
        std::vector<int> weak; // boundaries whose level was a guess
        bool doubtful;
    } cases[] = {
        {"every decision clear", {}, false},
        {"one guess: no single flip passes", {boundary_of(10, 0)}, false},
        {"two guesses that cancel in the sum", {boundary_of(10, 0), boundary_of(20, 0)}, true},
        {"two guesses that add up", {boundary_of(10, 0), boundary_of(30, 0)}, false},
        {"a dropout over a byte and more", {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}, true},
    };
    for (const auto& c : cases) {
        std::vector<float> m = clear_margins();
        for (int j : c.weak)
            m[static_cast<std::size_t>(j)] = 0.01f;
        EXPECT_EQ(is_doubtful(block, m), c.doubtful) << c.what;
    }
}

// The same two decisions that would cancel, nearer nothing or nearer the
// noise: a margin of twice the noise or more is no guess.
TEST(block_doubt, doubt_grows_as_the_margins_near_nothing)
{
    const std::vector<std::uint8_t> block = received_block();
    for (const float margin : {0.0f, 0.05f, 0.1f, 0.2f, 0.3f}) {
        std::vector<float> m = clear_margins();
        m[static_cast<std::size_t>(boundary_of(10, 0))] = margin;
        m[static_cast<std::size_t>(boundary_of(20, 0))] = margin;
        EXPECT_EQ(is_doubtful(block, m), margin <= 0.05f) << margin;
    }
}

TEST(block_doubt, block_that_fails_its_checks_is_not_doubted_but_bad)
{
    std::vector<std::uint8_t> block = received_block();
    block[50] ^= 0x01;
    std::vector<float> m = clear_margins();
    m[static_cast<std::size_t>(boundary_of(10, 0))] = m[static_cast<std::size_t>(boundary_of(20, 0))] = 0.0f;
    EXPECT_FALSE(is_doubtful(block, m));
}

// The levels at boundary j turned over: bits j - 1 and j after the STX.
void turn_level(std::vector<std::uint8_t>& block, int j)
{
    for (const int bit : {j - 1, j})
        block[1 + static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

// A block read with one level turned over fails its checks; where that
// decision was a guess and nothing else explains the sum, the mend turns it
// back. Turned over at byte 10 (0x00 read as 0x03) the sum is 3 too high,
// and a guess inside byte 20 (0x03, read as 0x00 when turned) would fix it as
// well.
TEST(block_doubt, a_block_that_fails_by_one_guess_is_mended_only_where_that_is_sure)
{
    const std::vector<std::uint8_t> sent = received_block();
    const int wrong = boundary_of(10, 0);
    const struct {
        const char* what;
        std::vector<int> guesses;
        bool mended;
    } cases[] = {
        {"the wrong decision a guess", {wrong}, true},
        {"the wrong decision clear: its error lies where nothing doubts", {}, false},
        {"another guess fixes the sum as well", {wrong, boundary_of(20, 0)}, false},
        {"a guess that does not fix the sum beside it", {wrong, boundary_of(30, 4)}, true},
        {"a dropout around it: too many readings to try", {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, wrong}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> block = sent;
        turn_level(block, wrong);
        std::vector<float> m = clear_margins();
        for (int j : c.guesses)
            m[static_cast<std::size_t>(j)] = 0.01f;
        EXPECT_EQ(mend(block, m), c.mended) << c.what;
        if (c.mended)
            EXPECT_EQ(block, sent) << c.what;
        else {
            std::vector<std::uint8_t> as_read = sent;
            turn_level(as_read, wrong);
            EXPECT_EQ(block, as_read) << c.what << ": left as read";
        }
    }
    // A guess inside the ETX: its byte read wrong, mended the same way.
    {
        const int in_etx = 8 * 256 + 3; // bits 2 and 3 of the ETX
        std::vector<std::uint8_t> block = sent;
        turn_level(block, in_etx);
        ASSERT_NE(block[257], cas_etx);
        std::vector<float> m = clear_margins();
        m[static_cast<std::size_t>(in_etx)] = 0.01f;
        EXPECT_TRUE(mend(block, m));
        EXPECT_EQ(block, sent);
    }
    // A block that passes is left to the doubt.
    std::vector<std::uint8_t> block = sent;
    EXPECT_FALSE(mend(block, clear_margins()));
    EXPECT_EQ(block, sent);
}

// White noise as strong as the signal: now and then two wrong decisions move
// two bytes by as much up and down, and the block passes its checks with
// wrong bytes. Every such block must be in doubt, and not every right one.
TEST(block_doubt, noise_that_fools_the_checksum_leaves_the_block_in_doubt)
{
    constexpr int samplerate = 11025;
    // Each standard library draws its own normal numbers from a seed: tapes
    // of more seeds, until one of them fools a checksum.
    int passing = 0, fooled = 0, right_doubted = 0;
    for (unsigned seed = 5; seed < 25 && fooled == 0; ++seed) {
        std::vector<double> kept;
        frame_sink sink = memory_sink(kept);
        std::vector<cas_block> sent;
        std::vector<std::uint64_t> starts;
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> image(60 * abc_record_size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(rng());
        const abc_name name = {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' ', 'B', 'I', 'N', 0};
        encode_file(image, name, abc80_baudrate, [&](cas_block_info& cbi) {
            flush_frames(sink);
            starts.push_back(sink.total);
            sent.push_back(cbi.blk);
            modulate(sink, samplerate, cbi);
        });
        flush_frames(sink);
        std::vector<float> x(kept.begin(), kept.end());
        // White noise at the edge of what the reader can follow.
        constexpr double snr_db = 0;
        std::normal_distribution<double> noise(0.0, std::pow(10.0, -snr_db / 20));
        for (float& v : x)
            v += static_cast<float>(noise(rng));
        for (const tape_block& tb : demodulate(x, samplerate)) {
            const auto it = std::min_element(starts.begin(), starts.end(), [&](std::uint64_t a, std::uint64_t b) {
                return std::abs(static_cast<double>(a) - tb.seconds * samplerate) <
                       std::abs(static_cast<double>(b) - tb.seconds * samplerate);
            });
            const cas_block& want = sent[static_cast<std::size_t>(it - starts.begin())];
            if (!is_block_intact(tb.blk))
                continue;
            ++passing;
            const bool right = std::memcmp(&tb.blk.stx, &want.stx, 260) == 0;
            if (!right) {
                ++fooled;
                EXPECT_TRUE(tb.doubtful) << "block at " << tb.seconds << " s";
            }
            right_doubted += right && tb.doubtful;
        }
    }
    EXPECT_GE(fooled, 1) << "the noise fooled no checksum: the test shows nothing";
    EXPECT_LT(right_doubted, passing) << passing << " passing, " << fooled << " fooled";
}

} // namespace
