// The demodulator on tapes spoiled as real ones are: each impairment at the
// level the decoder is to take, at the three set-ups (44100 Hz and 11025 Hz
// at 727 baud, 44100 Hz with 2679-baud data), every block back as sent.
// Faint copies of blocks (print-through) may be reported too: as blocks that
// fail their checks, or, where a copy lies alone in a silence, as that block
// once more.
#include "decode/demod/demodulator.h"
#include "impair.h"
#include "recorded_tape.h"
#include "tape_setups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace tarnwik::decode;

namespace {

// The first frame of the second file's header.
std::size_t second_header(const tape& t)
{
    return static_cast<std::size_t>(t.starts[t.blocks.size() / 2]);
}

// Five samples of `value`, every third frame, half a second before the
// second header: the level estimate must be itself again within a lead-in.
void burst_before_second_header(tape& t, float value)
{
    const std::size_t at = second_header(t) - static_cast<std::size_t>(t.samplerate / 2);
    for (std::size_t k = 0; k < 5; ++k)
        t.samples[at + 3 * k] = k % 2 ? -value : value;
}

struct impairment {
    const char* name;
    std::function<void(tape&)> apply;
    bool noiseless = false; // nothing random added: no block found at its place is in doubt
};

void PrintTo(const impairment& i, std::ostream* os)
{
    *os << i.name;
}

void add(tape& t, const samples& unit, double level_db)
{
    t.samples = mix(t.samples, unit, level_db, signal_power(t.samples));
}

constexpr float inf = std::numeric_limits<float>::infinity();

const impairment impairments[] = {
    {"hum_50_hz_as_strong_as_the_signal",
     [](tape& t) { add(t, mains_hum(t.samples.size(), t.samplerate, 50, 1), 0); }},
    {"hum_60_hz_as_strong_as_the_signal",
     [](tape& t) { add(t, mains_hum(t.samples.size(), t.samplerate, 60, 2), 0); }},
    {"brown_noise_at_0_db_snr",
     [](tape& t) { add(t, shaped_noise(t.samples.size(), t.samplerate, 2, 20, 3), 0); }},
    {"pink_noise_at_6_db_snr",
     [](tape& t) { add(t, shaped_noise(t.samples.size(), t.samplerate, 1, 20, 4), -6); }},
    // A copy 30 dB down 1.7 s early and one 1.9 s late: the early copy of the
    // second file's lead-in lies in the silence before it.
    {"print_through_30_db_down",
     [](tape& t) {
         const auto sr = static_cast<std::size_t>(t.samplerate);
         t.samples = add_echoes(t.samples, 17 * sr / 10, 19 * sr / 10, -30);
     }},
    {"infinities_before_a_header", [](tape& t) { burst_before_second_header(t, inf); }, true},
    {"a_million_before_a_header", [](tape& t) { burst_before_second_header(t, 1e6f); }, true},
    {"overloads_before_a_header", [](tape& t) { burst_before_second_header(t, 3e38f); }, true},
    {"not_a_number_before_a_header",
     [](tape& t) { burst_before_second_header(t, std::numeric_limits<float>::quiet_NaN()); }, true},
    // A worn head: some patterns come out far softer than others, which is
    // no noise.
    {"low_pass_at_0_6_of_the_bit_rate",
     [](tape& t) { t.samples = low_pass(t.samples, t.samplerate, 0.6 * t.baudrate); }, true},
};

class impaired_tape : public testing::TestWithParam<std::tuple<impairment, tape_setup>> {};

TEST_P(impaired_tape, gives_back_every_block)
{
    const auto& [imp, s] = GetParam();
    tape t = record(s.samplerate, s.data_baud, 2, 2, 9);
    imp.apply(t);
    // Each block sent, at its place, whole; anything else whole is a copy.
    std::vector<tape_block> at_place;
    for (const tape_block& tb : demodulate(t.samples, t.samplerate)) {
        if (!is_block_intact(tb.blk))
            continue;
        bool sent = false, copy = false;
        for (std::size_t i = 0; i < t.blocks.size(); ++i) {
            const bool same = std::memcmp(&tb.blk, &t.blocks[i], sizeof(cas_block)) == 0;
            copy = copy || same;
            sent = sent || (same && std::fabs(tb.seconds - static_cast<double>(t.starts[i]) / t.samplerate) < 0.01);
        }
        EXPECT_TRUE(copy) << "a whole block that was never sent, at " << tb.seconds << " s";
        if (sent)
            at_place.push_back(tb);
        EXPECT_FALSE(sent && imp.noiseless && tb.doubtful) << "in doubt at " << tb.seconds << " s";
    }
    expect_all_blocks(t, at_place);
}

INSTANTIATE_TEST_SUITE_P(goals, impaired_tape,
                         testing::Combine(testing::ValuesIn(impairments), testing::ValuesIn(tape_setups)),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "__" +
                                    std::get<1>(param_info.param).id;
                         });

// The frames of block i from its block type to its ETX; the modulator's
// half-bit is a quarter frame longer than samplerate / (2 * baudrate).
std::pair<std::size_t, std::size_t> payload(const tape& t, std::size_t i, std::uint32_t baudrate)
{
    const double bit = 2 * (t.samplerate / (2.0 * baudrate) + 0.25);
    const auto start = static_cast<double>(t.starts[i]);
    return {static_cast<std::size_t>(start + 8 * cas_blktype_offset * bit),
            static_cast<std::size_t>(start + 8 * cas_etx_offset * bit)};
}

// A second cut out of a block's payload (a splice), or the block's signal
// gone for a second (a dropout): that block is given up where its signal
// ends, reported for its number, and the next, intact block is found.
TEST(demodulate, a_block_ends_where_its_signal_ends)
{
    for (const bool splice : {true, false}) {
        SCOPED_TRACE(splice ? "splice" : "dropout");
        tape t = record(44100, 727, 1, 3, 4);
        const auto [from, to] = payload(t, 1, 727);
        const std::size_t at = from + (to - from) / 4, length = 44100;
        ASSERT_LT(at + length, to);
        if (splice)
            t.samples = cut(t.samples, at, length);
        else
            t.samples = overwrite(t.samples, at, length, 0.0f);
        const auto got = demodulate(t.samples, t.samplerate);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_TRUE(std::memcmp(&got[0].blk, &t.blocks[0], sizeof(cas_block)) == 0);
        EXPECT_EQ(got[1].blk.blkno, t.blocks[1].blkno);
        EXPECT_NE(std::memcmp(&got[1].blk.data, &t.blocks[1].data, sizeof(cas_block::data)), 0);
        EXPECT_TRUE(std::memcmp(&got[2].blk, &t.blocks[2], sizeof(cas_block)) == 0);
        EXPECT_TRUE(std::memcmp(&got[3].blk, &t.blocks[3], sizeof(cas_block)) == 0);
    }
}

// A recording that ends inside a block's payload: the block is given up at
// the end, with what came of it, and nothing follows.
TEST(demodulate, a_recording_cut_inside_a_block_keeps_what_came)
{
    tape t = record(11025, 727, 1, 2, 5);
    const auto [from, to] = payload(t, 2, 727);
    t.samples.resize((from + to) / 2);
    const auto got = demodulate(t.samples, t.samplerate);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::memcmp(&got[0].blk, &t.blocks[0], sizeof(cas_block)) == 0);
    EXPECT_TRUE(std::memcmp(&got[1].blk, &t.blocks[1], sizeof(cas_block)) == 0);
    EXPECT_EQ(got[2].blk.blkno, t.blocks[2].blkno);
    // The first half of the payload came whole; the rest is no signal.
    EXPECT_EQ(std::memcmp(got[2].blk.data.data(), t.blocks[2].data.data(), 100), 0);
    EXPECT_NE(got[2].blk.etx, cas_etx);
}

} // namespace

// At the white-noise edge a block now and then is lost, and how many come
// back tells a decibel lost long before every file is: a long tape at a
// fixed noise and seed, just past where every block still comes back, gives
// back at least so many blocks whole, at their place and free of doubt. No
// whole block free of doubt is one that was never sent.
struct noise_edge {
    tape_setup s;
    double snr_db;
    std::size_t at_least; // of the blocks sent
};

void PrintTo(const noise_edge& e, std::ostream* os)
{
    *os << e.s.id << " at " << e.snr_db << " dB";
}

class white_noise_edge : public testing::TestWithParam<noise_edge> {};

TEST_P(white_noise_edge, gives_back_most_blocks)
{
    const noise_edge& e = GetParam();
    tape t = record(e.s.samplerate, e.s.data_baud, 6, 3, 11);
    t.samples = add_noise(t.samples, e.snr_db, 5);
    std::size_t back = 0;
    for (const tape_block& tb : demodulate(t.samples, t.samplerate)) {
        if (!is_block_intact(tb.blk) || tb.doubtful)
            continue;
        bool sent = false, at_place = false;
        // The lead-out byte is checked by nothing: a block is its bytes before it.
        for (std::size_t i = 0; i < t.blocks.size(); ++i)
            if (std::memcmp(&tb.blk, &t.blocks[i], offsetof(cas_block, leadout)) == 0) {
                sent = true;
                at_place = at_place || std::fabs(tb.seconds - static_cast<double>(t.starts[i]) / t.samplerate) < 0.01;
            }
        EXPECT_TRUE(sent) << "a whole block free of doubt that was never sent, at " << tb.seconds << " s";
        back += at_place;
    }
    EXPECT_GE(back, e.at_least) << "of " << t.blocks.size();
}

// The counts stand a few blocks below what the decoder gives. The standard
// libraries draw their Gaussian noise each its own way: the decoder gives
// 23, 21 and 24 blocks back with libstdc++'s, 23, 19 and 24 with libc++'s
// (before blocks that fail by a guess or two were mended and the clock
// followed slowly under white noise: 13 and 10 at 11025 Hz).
INSTANTIATE_TEST_SUITE_P(counted, white_noise_edge,
                         testing::Values(noise_edge{tape_setups[0], -5.5, 20}, noise_edge{tape_setups[1], -0.5, 16},
                                         noise_edge{tape_setups[2], 0, 21}),
                         [](const auto& param_info) { return std::string(param_info.param.s.id); });

// The goal: every file back at these levels from six binary files of three
// records, over several seeds of noise. Counted in blocks, as every file
// back needs every block: of the 192 blocks of eight seeds at most three
// lost (a block in 300 or so is lost at 11025 Hz and at 2679 baud, 0 to 3 of
// these 192 with either standard library's noise; the block reader of before
// lost a block in 20 to 30 there), and no whole block free of doubt that was
// never sent.
struct noise_goal {
    tape_setup s;
    double snr_db;
};

void PrintTo(const noise_goal& g, std::ostream* os)
{
    *os << g.s.id << " at " << g.snr_db << " dB";
}

class white_noise_goal : public testing::TestWithParam<noise_goal> {};

TEST_P(white_noise_goal, gives_back_all_but_a_block_in_sixty_or_so)
{
    const noise_goal& g = GetParam();
    const tape t = record(g.s.samplerate, g.s.data_baud, 6, 3, 13);
    ASSERT_EQ(t.blocks.size(), 24u);
    std::size_t sent = 0, back = 0;
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        sent += t.blocks.size();
        for (const tape_block& tb : demodulate(add_noise(t.samples, g.snr_db, seed), t.samplerate)) {
            if (!is_block_intact(tb.blk) || tb.doubtful)
                continue;
            const auto i = static_cast<std::size_t>(
                std::min_element(t.starts.begin(), t.starts.end(), [&](std::uint64_t a, std::uint64_t b) {
                    return std::fabs(static_cast<double>(a) / t.samplerate - tb.seconds) <
                           std::fabs(static_cast<double>(b) / t.samplerate - tb.seconds);
                }) - t.starts.begin());
            const bool right = std::memcmp(&tb.blk, &t.blocks[i], offsetof(cas_block, leadout)) == 0;
            EXPECT_TRUE(right) << "seed " << seed << ": a whole block free of doubt that was never sent, at "
                               << tb.seconds << " s";
            back += right;
        }
    }
    EXPECT_GE(back + 3, sent) << back << " of " << sent << " blocks back";
}

INSTANTIATE_TEST_SUITE_P(goal, white_noise_goal,
                         testing::Values(noise_goal{tape_setups[0], -4}, noise_goal{tape_setups[1], 1},
                                         noise_goal{tape_setups[2], 0.5}),
                         [](const auto& param_info) { return std::string(param_info.param.s.id); });
