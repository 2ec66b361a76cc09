// The cassette block: framing, numbering and checksum from the worked
// example, and rate snapping to the clock's divisors.
#include "abc/cas_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

struct rate_case {
    std::uint32_t requested, divisor, rate, result;
};

constexpr rate_case rate_cases[] = {
    {300, 313, 300, 313},   {600, 156, 601, 156},    {700, 134, 700, 134},
    {724, 129, 727, 0},     {727, 129, 727, 0},      {729, 129, 727, 0},
    {1200, 78, 1202, 78},   {2400, 39, 2404, 39},    {2679, 35, 2679, 35},
    {4800, 20, 4688, 20},   {187500, 1, 93750, 1},   {723, 130, 721, 130},
    {730, 128, 732, 128},
};

TEST(fudge_baudrate, snaps_to_the_clock_divisors)
{
    for (const auto& c : rate_cases) {
        std::uint32_t rate = c.requested;
        EXPECT_EQ(fudge_baudrate(rate), c.result) << c.requested;
        EXPECT_EQ(rate, c.rate) << c.requested;
    }
}

const abc_name prog_bas = {'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', 'B', 'A', 'S', 0};

TEST(cas_block, header_of_the_worked_example)
{
    const cas_block blk = frame_header(prog_bas, 2);
    auto b = block_bytes(blk);
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(b[i], 0x00);
    const std::uint8_t frame[] = {0x16, 0x16, 0x16, 0x02, 0xFF, 0xFF, 0xFF,
                                  'P',  'R',  'O',  'G',  ' ',  ' ',  ' ', ' ', 'B', 'A', 'S'};
    for (std::size_t i = 0; i < sizeof frame; ++i)
        EXPECT_EQ(b[32 + i], frame[i]) << i;
    for (std::size_t i = 50; i < 290; ++i)
        EXPECT_EQ(b[i], 0x00) << i;
    EXPECT_EQ(b[290], 0x02);
    EXPECT_EQ(b[291], 0x00);
    EXPECT_EQ(b[292], 0x03);
    EXPECT_EQ(b[293], 0x90); // 0x0590: 0xFF*3 + the name + 2 + ETX
    EXPECT_EQ(b[294], 0x05);
    EXPECT_EQ(b[295], 0x00);
    EXPECT_TRUE(is_block_intact(blk));
}

TEST(cas_block, data_block_numbers_and_checksums)
{
    const std::array<std::uint8_t, abc_record_size> zeros{};
    struct {
        std::int32_t nr;
        std::uint8_t lo, hi, sum_lo, sum_hi;
    } cases[] = {{0, 0, 0, 0x03, 0x00}, {1, 1, 0, 0x04, 0x00}, {0x1234, 0x34, 0x12, 0x49, 0x00},
                 {65535, 0xFF, 0xFF, 0x01, 0x02}, {65536, 0x00, 0x00, 0x03, 0x00}};
    for (const auto& c : cases) {
        const cas_block blk = frame_block(c.nr, zeros);
        EXPECT_EQ(blk.blktype, 0x00);
        EXPECT_EQ(blk.blkno[0], c.lo) << c.nr;
        EXPECT_EQ(blk.blkno[1], c.hi) << c.nr;
        EXPECT_EQ(blk.csum[0], c.sum_lo) << c.nr;
        EXPECT_EQ(blk.csum[1], c.sum_hi) << c.nr;
    }
}

// Whole is ETX in place and the checksum right; the STX, lead-in, sync and
// lead-out are the framing around the block, judged by whoever found it.
TEST(cas_block, intact_is_etx_and_checksum)
{
    const std::array<std::uint8_t, abc_record_size> zeros{};
    struct {
        const char* change;
        void (*apply)(cas_block&);
        bool intact;
    } cases[] = {
        {"none", [](cas_block&) {}, true},
        {"stx one bit off", [](cas_block& b) { b.stx ^= 0x01; }, true},
        {"stx garbage", [](cas_block& b) { b.stx = 0x55; }, true},
        {"sync and lead-in", [](cas_block& b) { b.sync[0] = 0; b.leadin[3] = 1; }, true},
        {"lead-out", [](cas_block& b) { b.leadout = 0xFF; }, true},
        {"etx", [](cas_block& b) { b.etx = 0x02; }, false},
        {"a data byte", [](cas_block& b) { b.data[100] ^= 0x10; }, false},
        {"checksum high byte", [](cas_block& b) { b.csum[1] ^= 0x01; }, false},
    };
    for (const auto& c : cases) {
        cas_block blk = frame_block(3, zeros);
        c.apply(blk);
        EXPECT_EQ(is_block_intact(blk), c.intact) << c.change;
    }
}

// The sum runs over the 257 bytes from the block type to ETX, so even all
// of them at 0xFF (65535) fills the 16-bit field without overflowing it;
// the bytes around them stay out.
TEST(cas_block, checksum_sums_blktype_through_etx_and_nothing_else)
{
    std::array<std::uint8_t, abc_record_size> ones;
    ones.fill(0xFF);
    cas_block blk = frame_block(-1, ones);
    // 0xFF * (1 + 2 + 253) + 3 = 65283
    EXPECT_EQ(cas_checksum(blk), 65283);
    EXPECT_EQ(blk.csum[0], 0x03);
    EXPECT_EQ(blk.csum[1], 0xFF);
    blk.etx = 0xFF; // 0xFF * 257 = 65535, the largest sum there is
    EXPECT_EQ(cas_checksum(blk), 65535);
    stamp_checksum(blk);
    EXPECT_EQ(blk.csum[0], 0xFF);
    EXPECT_EQ(blk.csum[1], 0xFF);
    blk.leadout = 0xFF; // outside the sum
    EXPECT_EQ(cas_checksum(blk), 65535);
    blk.stx = 0x01; // outside the sum
    blk.leadin.fill(0xFF);
    blk.sync.fill(0xFF);
    blk.csum = {0x00, 0x00};
    blk.etx = 0x00;
    EXPECT_EQ(cas_checksum(blk), 65280);
}

} // namespace
