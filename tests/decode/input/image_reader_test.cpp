// Raw images told from sound by content, and cut into blocks.
#include "decode/assemble/assembler.h"
#include "decode/input/image_reader.h"
#include "abc/cas_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwik::decode;

namespace {

using bytes = std::vector<std::uint8_t>;

cas_block framed(std::int32_t nr, std::uint8_t fill)
{
    std::array<std::uint8_t, abc_record_size> payload;
    payload.fill(fill);
    return frame_block(nr, payload);
}

void append_cas(bytes& out, const cas_block& b, std::size_t gap)
{
    const auto s = block_bytes(b);
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), gap, 0xFF);
}

void append_blk(bytes& out, const cas_block& b)
{
    const auto s = block_bytes(b).subspan(cas_blktype_offset, 256);
    out.insert(out.end(), s.begin(), s.end());
}

bytes of(const std::string& s)
{
    return {s.begin(), s.end()};
}

// A kilobyte of garbage holding sync and STX at these places.
bytes garbage(std::initializer_list<std::size_t> false_syncs)
{
    bytes b(1024, 0x5A);
    for (std::size_t at : false_syncs) {
        b[at] = b[at + 1] = b[at + 2] = cas_sync;
        b[at + 3] = cas_stx;
    }
    return b;
}

TEST(image_reader, kind_is_told_by_content)
{
    bytes cas, gap_first, blk, blk_cut, blk_like_cas, few_zeros;
    append_cas(cas, framed(-1, 0x41), 136);
    append_cas(cas, framed(0, 0x42), 45);
    gap_first = bytes(20, 0xFF);
    gap_first.insert(gap_first.end(), cas.begin(), cas.end());
    append_blk(blk, framed(-1, 0x41));
    append_blk(blk, framed(0, 0x42));
    blk_cut = blk;
    blk_cut.resize(400);
    // A blk image whose first data bytes are sync and STX is still blk.
    cas_block tricky = framed(0, 0x00);
    tricky.data[0] = tricky.data[1] = tricky.data[2] = cas_sync;
    tricky.data[3] = cas_stx;
    append_blk(blk_like_cas, framed(-1, 0x41));
    append_blk(blk_like_cas, tricky);
    // Data blocks whose header is lost: numbered in sequence, or not.
    bytes blk_headless, blk_lone_block, blk_unnumbered;
    append_blk(blk_headless, framed(5, 0x42));
    append_blk(blk_headless, framed(6, 0x43));
    append_blk(blk_lone_block, framed(5, 0x42));
    append_blk(blk_unnumbered, framed(5, 0x42));
    append_blk(blk_unnumbered, framed(5, 0x42));
    append_blk(blk_unnumbered, framed(5, 0x42));
    // A kilobyte of garbage with false syncs in it before a cas image.
    bytes garbage_first = garbage({100, 700, 1000});
    garbage_first.insert(garbage_first.end(), cas.begin(), cas.end());
    // Zeros alone are a lead-in with no block after it.
    const bytes zeros(4096, 0x00);
    few_zeros = {0, 0, 0, cas_sync, cas_sync, cas_sync, cas_stx, 0x01};
    // One byte lost at the start: block types no longer line up.
    const bytes blk_shifted(blk.begin() + 1, blk.end());
    bytes cas_worn_leadin = cas, cas_all_damaged = cas, blk_changed = blk, blk_inserted;
    append_blk(blk_inserted, framed(0, 0x42));
    append_blk(blk_inserted, framed(1, 0x43));
    cas_worn_leadin[31] = 0x55;
    cas_all_damaged[100] ^= 1;
    cas_all_damaged[296 + 136 + 100] ^= 1;
    blk_changed[256] = 0x42;
    blk_inserted.insert(blk_inserted.begin(), 0x42);

    const struct {
        const char* what;
        bytes input;
        input_kind kind;
    } cases[] = {
        {"cas", cas, input_kind::cas},
        {"cas starting in a gap", gap_first, input_kind::cas},
        {"blk", blk, input_kind::blk},
        {"blk cut short", blk_cut, input_kind::blk},
        {"blk whose data looks like sync", blk_like_cas, input_kind::blk},
        {"blk shifted by a byte", blk_shifted, input_kind::none},
        {"cas whose first lead-in is worn", cas_worn_leadin, input_kind::cas},
        {"cas whose every block is damaged", cas_all_damaged, input_kind::cas},
        {"blk with a block type changed", blk_changed, input_kind::blk},
        {"blk with a byte before its first block", blk_inserted, input_kind::none},
        {"blk data blocks in sequence", blk_headless, input_kind::blk},
        {"blk of one data block", blk_lone_block, input_kind::none},
        {"blk data blocks out of sequence", blk_unnumbered, input_kind::none},
        {"cas after a kilobyte of garbage", garbage_first, input_kind::cas},
        {"zeros", zeros, input_kind::none},
        {"too short for either", few_zeros, input_kind::none},
        {"nothing", {}, input_kind::none},
        {"WAV", of("RIFF\x24\x08\0\0WAVEfmt " + std::string(300, '\0')), input_kind::none},
        {"text", of(std::string(512, 'x')), input_kind::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_input(c.input), c.kind) << c.what;
}

TEST(image_reader, cas_blocks_come_out_as_they_lie)
{
    bytes cas;
    append_cas(cas, framed(-1, 0x41), 136);
    cas_block damaged = framed(0, 0x42);
    damaged.data[5] ^= 1;
    append_cas(cas, damaged, 45);
    cas.insert(cas.end(), {0x12, 0x34}); // noise between blocks
    append_cas(cas, framed(1, 0x43), 45);
    const auto blocks = read_cas_image(cas);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].blk.blktype, 0xFF);
    EXPECT_TRUE(is_block_intact(blocks[0].blk));
    EXPECT_FALSE(is_block_intact(blocks[1].blk));
    EXPECT_EQ(blocks[1].blk.data[5], 0x43);
    EXPECT_TRUE(is_block_intact(blocks[2].blk));
    EXPECT_EQ(blocks[2].blk.blkno[0], 1);
    EXPECT_EQ(blocks[2].seconds, 0);
    EXPECT_EQ(blocks[2].baudrate, 0);
}

// False syncs in garbage before the image, one of them so close to the
// first block that its span reaches into that block: every real block is
// found as it lies, none lost to a false one.
TEST(image_reader, cas_blocks_are_found_after_garbage)
{
    bytes cas = garbage({100, 900});
    append_cas(cas, framed(-1, 0x41), 136);
    append_cas(cas, framed(0, 0x42), 45);
    append_cas(cas, framed(1, 0x43), 45);
    const auto blocks = read_cas_image(cas);
    std::vector<int> intact;
    for (const tape_block& tb : blocks)
        if (is_block_intact(tb.blk))
            intact.push_back(tb.blk.blktype == 0xFF ? -1 : tb.blk.blkno[0]);
    EXPECT_EQ(intact, (std::vector<int>{-1, 0, 1}));
}

TEST(image_reader, block_cut_short_at_the_end_fails_its_checks)
{
    for (std::size_t keep : {40u, 100u, 290u, 294u}) { // 295: only the lead-out is lost
        bytes cas;
        append_cas(cas, framed(0, 0x42), 0);
        cas.resize(keep);
        const auto blocks = read_cas_image(cas);
        ASSERT_EQ(blocks.size(), 1u) << keep;
        EXPECT_FALSE(is_block_intact(blocks[0].blk)) << keep;
    }
    bytes blk;
    append_blk(blk, framed(0, 0x42));
    append_blk(blk, framed(1, 0x43));
    blk.resize(256 + 255);
    const auto blocks = read_blk_image(blk);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(is_block_intact(blocks[0].blk));
    EXPECT_FALSE(is_block_intact(blocks[1].blk));
}

// Every block in its place: one whose sync is lost, or whose length is
// changed by a byte, is damaged where it lies, and the blocks after it read
// as before.
TEST(image_reader, damaged_blocks_keep_their_places)
{
    bytes cas;
    for (std::int32_t k = 0; k < 4; ++k)
        append_cas(cas, framed(k, static_cast<std::uint8_t>(0x40 + k)), 45);
    const std::size_t second = 296 + 45;
    cas[second + 32] = cas[second + 34] = 0x00; // sync of block 1
    cas.insert(cas.begin() + 2 * second + 100, 0x99); // a byte into block 2
    bytes blk;
    for (std::int32_t k = 0; k < 4; ++k)
        append_blk(blk, framed(k, static_cast<std::uint8_t>(0x40 + k)));
    blk[256] = 0x42;                             // block 1's type
    blk.erase(blk.begin() + 2 * 256 + 100);      // a byte from block 2
    for (const auto& blocks : {read_cas_image(cas), read_blk_image(blk)}) {
        ASSERT_EQ(blocks.size(), 4u);
        EXPECT_TRUE(is_block_intact(blocks[0].blk));
        EXPECT_FALSE(is_block_intact(blocks[1].blk));
        EXPECT_FALSE(is_block_intact(blocks[2].blk));
        EXPECT_TRUE(is_block_intact(blocks[3].blk));
        EXPECT_EQ(blocks[3].blk.blkno[0], 3);
        EXPECT_EQ(blocks[3].blk.data[0], 0x43);
    }
}

TEST(image_reader, blk_blocks_are_framed_whole)
{
    bytes blk;
    append_blk(blk, framed(-1, 0x41));
    append_blk(blk, framed(0, 0x42));
    const auto blocks = read_blk_image(blk);
    ASSERT_EQ(blocks.size(), 2u);
    const cas_block expected = framed(0, 0x42);
    EXPECT_EQ(std::vector<std::uint8_t>(block_bytes(blocks[1].blk).begin(), block_bytes(blocks[1].blk).end()),
              std::vector<std::uint8_t>(block_bytes(expected).begin(), block_bytes(expected).end()));
}

} // namespace
