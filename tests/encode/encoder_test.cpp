// One file's blocks, in the order they go to tape, from the worked example:
// 300 zero bytes named PROG.BAS are a header block and two data blocks.
#include "encode/encoder.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <vector>

using namespace tarnwik::encode;

namespace {

const abc_name prog_bas = {'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', 'B', 'A', 'S', 0};

struct sent_block {
    cas_block blk;
    std::int32_t block_nr;
    std::uint32_t baudrate, data_blocks;
    modulator_state ms;
};

// The blocks as the sink sees them; the sink moves the signal state on by
// one step a block, as a modulator would.
std::vector<sent_block> send(std::span<const std::uint8_t> image, std::uint32_t baudrate)
{
    std::vector<sent_block> sent;
    encode_file(image, prog_bas, baudrate, [&](cas_block_info& cbi) {
        sent.push_back({cbi.blk, cbi.block_nr, cbi.baudrate, cbi.data_blocks, cbi.ms});
        cbi.ms = {-cbi.ms.parity, cbi.ms.fraction + 100};
    });
    return sent;
}

std::uint16_t checksum_field(const cas_block& b)
{
    return static_cast<std::uint16_t>(b.csum[0] | b.csum[1] << 8);
}

TEST(encode_file, header_at_727_baud_then_one_data_block_per_record)
{
    const std::vector<std::uint8_t> image(2 * abc_record_size, 0);
    const auto sent = send(image, 2400);
    ASSERT_EQ(sent.size(), 3u);

    const sent_block& header = sent[0];
    EXPECT_EQ(header.block_nr, -1);
    EXPECT_EQ(header.blk.blktype, 0xFF);
    EXPECT_EQ(header.baudrate, 727u);
    EXPECT_EQ(header.data_blocks, 2u);
    EXPECT_TRUE(std::equal(prog_bas.begin(), prog_bas.begin() + 11, header.blk.data.begin()));
    EXPECT_EQ(header.blk.data[251], 2);
    EXPECT_EQ(header.blk.data[252], 0);
    EXPECT_EQ(checksum_field(header.blk), 0x0590);

    // 2400 baud snaps to 93750 / 39 = 2404.
    for (std::int32_t k = 0; k < 2; ++k) {
        const sent_block& data = sent[static_cast<std::size_t>(k) + 1];
        SCOPED_TRACE(k);
        EXPECT_EQ(data.block_nr, k);
        EXPECT_EQ(data.blk.blktype, 0x00);
        EXPECT_EQ(data.blk.blkno[0], k);
        EXPECT_EQ(data.baudrate, 2404u);
        EXPECT_EQ(checksum_field(data.blk), 3 + k); // block number + ETX
    }
}

TEST(encode_file, each_record_goes_into_its_own_block)
{
    std::vector<std::uint8_t> image(3 * abc_record_size);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i / abc_record_size * 16 + i % 7);
    const auto sent = send(image, 727);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(std::equal(sent[k + 1].blk.data.begin(), sent[k + 1].blk.data.end(),
                               image.begin() + static_cast<std::ptrdiff_t>(k * abc_record_size)))
            << "record " << k;
    EXPECT_EQ(sent[3].baudrate, 727u);
}

// The header starts the signal afresh; every later block starts from the
// state the sink left.
TEST(encode_file, signal_state_is_reset_at_the_header_and_carried_on)
{
    const std::vector<std::uint8_t> image(2 * abc_record_size, 0x41);
    const auto sent = send(image, 727);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].ms.parity, -1);
    EXPECT_EQ(sent[0].ms.fraction, 0u);
    EXPECT_EQ(sent[1].ms.parity, 1);
    EXPECT_EQ(sent[1].ms.fraction, 100u);
    EXPECT_EQ(sent[2].ms.parity, -1);
    EXPECT_EQ(sent[2].ms.fraction, 200u);
}

TEST(encode_file, an_image_without_records_is_a_header_alone)
{
    const auto sent = send({}, 727);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data_blocks, 0u);
    EXPECT_EQ(sent[0].blk.data[251], 0);
}

} // namespace
