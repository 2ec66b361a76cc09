// The FM modulator's frames, counted and valued exactly, in a sink that keeps
// them in memory.
#include "encode/modulator.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

using namespace tarnwik::encode;

namespace {

constexpr std::int64_t one = std::int64_t{1} << 32;

double value(std::int64_t mdata) { return static_cast<double>(mdata) * 0x1p-32; }

// The header block of PROG.BAS with two records, as the encoder frames it.
cas_block_info header_block()
{
    cas_block_info cbi{};
    const char name[] = "PROG    BAS";
    std::copy_n(name, 11, cbi.mangled_name.begin());
    cbi.data_blocks = 2;
    cbi.baudrate = 727;
    cas_format_header(cbi);
    return cbi;
}

// Turns the header into data block `nr` with a payload of `fill` bytes.
void data_block(cas_block_info& cbi, std::int32_t nr, std::uint8_t fill, std::uint32_t baudrate)
{
    cbi.block_nr = nr;
    cbi.blk.data.fill(fill);
    cbi.baudrate = baudrate;
    cas_format_block(cbi);
}

std::vector<double> run(cas_block_info& cbi, int samplerate, int channels = 1)
{
    std::vector<double> kept;
    frame_sink s = memory_sink(kept, channels);
    modulate(s, samplerate, cbi);
    flush_frames(s);
    return kept;
}

int one_bits(const cas_block& blk)
{
    int n = 0;
    for (std::uint8_t b : block_bytes(blk))
        n += std::popcount(b);
    return n;
}

TEST(half_bit_length, matches_the_worked_table)
{
    struct row {
        int samplerate;
        std::uint32_t baud;
        std::uint64_t sle;
    };
    const row rows[] = {
        {11025, 727, 0x7D520BF8F},  {11025, 2679, 0x24EC38302}, {22050, 727, 0xF6A417F1E},
        {44100, 727, 0x1E9482FE3D}, {44100, 2679, 0x87B0E0C0A}, {8000, 2000, 0x240000000},
    };
    for (const row& r : rows)
        EXPECT_EQ(half_bit_length(r.samplerate, r.baud), r.sle) << r.samplerate << "/" << r.baud;
}

// Silence after a block, 1.5 s after the header and 0.5 s after a data
// block, rounded down; five seconds between files. Past 2^32 frames (3 * 10^9
// at 2 GHz) the counts must still be exact.
TEST(frame_counts, silences_round_down_and_do_not_overflow)
{
    const struct {
        int samplerate;
        std::uint64_t after_header, after_data, between_files;
    } rows[] = {
        {11025, 16537, 5512, 55125},
        {44100, 66150, 22050, 220500},
        {8001, 12001, 4000, 40005},
        {1'000'000'000, 1'500'000'000, 500'000'000, 5'000'000'000},
        {2'000'000'000, 3'000'000'000, 1'000'000'000, 10'000'000'000},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(block_silence(r.samplerate, -1), r.after_header) << r.samplerate;
        EXPECT_EQ(block_silence(r.samplerate, 0), r.after_data) << r.samplerate;
        EXPECT_EQ(block_silence(r.samplerate, 7), r.after_data) << r.samplerate;
        EXPECT_EQ(file_gap(r.samplerate), r.between_files) << r.samplerate;
    }
    // 2 * 10^9 / 1454 + 1/4 frames, cut to 32.32: 1375516.068 frames.
    EXPECT_EQ(half_bit_length(2'000'000'000, 727), 5907796529037559u);
}

// The start of a file's header block at 11025 Hz and 727 baud: the first
// frame of each half-bit blends the two levels, the rest hold the new one.
// The first six half-bits take 7, 8, 8, 8, 8 and 7 frames.
TEST(modulate, file_starts_with_the_worked_half_bits)
{
    struct half_bit {
        std::size_t first, last;
        std::int64_t first_mdata;
        int level;
    };
    const half_bit rows[] = {
        {0, 6, one, +1},           {7, 14, one, +1},          {15, 22, 1417870908, -1},
        {23, 30, -one, -1},        {31, 38, 1459225480, +1},  {39, 45, one, +1},
        {4010, 4017, 2097267712, +1}, {4018, 4024, one, +1}, {4025, 4032, 3615570492, -1},
        {4033, 4040, -2177022298, +1},
    };
    cas_block_info cbi = header_block();
    std::vector<double> f = run(cbi, 11025);
    ASSERT_GT(f.size(), 4041u);
    for (const half_bit& h : rows) {
        EXPECT_EQ(f[h.first], value(h.first_mdata)) << "frame " << h.first;
        for (std::size_t i = h.first + 1; i <= h.last; ++i)
            EXPECT_EQ(f[i], h.level) << "frame " << i;
    }
    EXPECT_NEAR(f[15], 0.330124, 5e-7);
    EXPECT_NEAR(f[31], 0.339752, 5e-7);
}

// A later block starts from the state the previous one left, without reset:
// the worked example's tail frame and first frame of data block 0.
TEST(modulate, later_block_starts_from_the_carried_state)
{
    cas_block_info cbi = header_block();
    const std::vector<double> header = run(cbi, 11025);
    const std::int32_t last_level = cbi.ms.parity;
    // The header's tail frame, before its 16537 frames of silence.
    EXPECT_NEAR(header[header.size() - 16537 - 1] * last_level, 0.866575, 5e-7);
    data_block(cbi, 0, 0x00, 727);
    std::vector<double> f = run(cbi, 11025);
    // old_parity * (2 * fraction - 2^32)
    EXPECT_EQ(f[0], last_level * value(2 * std::int64_t{0xDDD7D580} - one));
    EXPECT_NEAR(f[0] * last_level, 0.733149, 5e-7);
}

// After any block: fraction advanced by 4736 half-bits, parity flipped once
// per 1 bit, and the frames that gives. Frames and fraction worked out with
// exact fractions: a half-bit of rate / (2 * baud) + 1/4 frames, cut to
// 32.32; then the tail frame and the silence after the block.
TEST(modulate, state_and_frame_count_after_a_block)
{
    struct c {
        int samplerate;
        std::uint32_t baud;
        std::int32_t block_nr;
        std::uint8_t fill;
        modulator_state start;
        std::size_t frames;    // half-bits, tail frame, silence
        std::uint32_t fraction; // where the next block starts
        std::size_t silence;
    };
    const c cases[] = {
        {11025, 727, -1, 0x00, {-1, 0}, 53632, 0xDDD7D580, 16537},
        {11025, 727, 0, 0xA5, {+1, 0xDDD7D580}, 42608, 0xBBAFAB00, 5512},
        {11025, 2679, 3, 0xFF, {-1, 0x12345678}, 16442, 0x332BFB78, 5512},
        {44100, 727, 1, 0x5A, {+1, 0xFFFFFFFF}, 166879, 0x775F687F, 22050},
        {44100, 2679, 0, 0x01, {-1, 0x80000000}, 62216, 0x03DEB900, 22050},
        {22050, 727, 9, 0x7E, {+1, 1}, 84031, 0xBBAFAB01, 11025},
    };
    for (const c& k : cases) {
        cas_block_info cbi = header_block();
        if (k.block_nr >= 0)
            data_block(cbi, k.block_nr, k.fill, k.baud);
        cbi.ms = k.start;
        const int sign = one_bits(cbi.blk) % 2 ? -1 : 1;
        std::vector<double> f = run(cbi, k.samplerate);
        SCOPED_TRACE(testing::Message() << k.samplerate << " Hz, " << k.baud << " baud, block "
                                        << k.block_nr);
        ASSERT_EQ(f.size(), k.frames);
        EXPECT_EQ(cbi.ms.fraction, k.fraction);
        EXPECT_EQ(cbi.ms.parity, k.start.parity * sign);
        // The tail frame: the final level times the fraction; then silence.
        const std::size_t tail = k.frames - k.silence - 1;
        EXPECT_EQ(f[tail], cbi.ms.parity * value(k.fraction));
        EXPECT_NE(f[tail - 1], 0.0);
        for (std::size_t i = tail + 1; i < f.size(); ++i)
            ASSERT_EQ(f[i], 0.0) << "frame " << i;
    }
}

// 8000 Hz and 2000 baud: sle is 2.25 frames exactly, so the fraction comes
// back to where it started and a block's half-bits take exactly 10656 frames.
TEST(modulate, quarter_frame_half_bits_at_8000_hz)
{
    cas_block_info cbi = header_block();
    data_block(cbi, 0, 0x00, 2000);
    cbi.ms = {-1, 0};
    std::vector<double> f = run(cbi, 8000);
    // Worked by hand from fraction 0: half-bits of 2, 2, 2, 3 frames; the
    // third one changes level half-way through its first frame.
    const double start[] = {1, 1, 1, 1, 0, -1, -1, -1, -1, 1};
    for (std::size_t i = 0; i < std::size(start); ++i)
        EXPECT_EQ(f[i], start[i]) << "frame " << i;
    EXPECT_EQ(cbi.ms.fraction, 0u);
    ASSERT_EQ(f.size(), 10656u + 1 + 4000);
    EXPECT_NE(f[10655], 0.0);
    for (std::size_t i = 10656; i < f.size(); ++i)
        ASSERT_EQ(f[i], 0.0) << "frame " << i;
}

TEST(modulate, every_channel_carries_the_same_value)
{
    cas_block_info mono = header_block();
    std::vector<double> ref = run(mono, 11025);
    for (std::size_t channels : {2u, 5u, 32u}) {
        cas_block_info cbi = header_block();
        std::vector<double> f = run(cbi, 11025, static_cast<int>(channels));
        ASSERT_EQ(f.size(), ref.size() * channels);
        for (std::size_t i = 0; i < f.size(); ++i)
            ASSERT_EQ(f[i], ref[i / channels]) << channels << " channels, value " << i;
    }
}

} // namespace
