// Joining blocks into files: what counts as a good record, and what is
// reported as missing, bad or doubtful.
#include "decode/assembler.h"
#include "abc/cas_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr double rate = 2679;
// A data block at 2679 baud and the half second after it.
constexpr double period = 2368.0 / rate + 0.5;

// Builds a tape block by block, in the order of the calls. `t` is the tape clock: push() stamps a
// block with it and the caller moves it on afterwards, so `seconds` is where a block starts, and
// moving `t` alone leaves a gap. With `timed` off the clock still runs, but blocks carry zero for
// time and rate, which leaves the assembler their order and numbers.
struct tape_builder {
    std::vector<tape_block> blocks;
    double t = 0;
    bool timed = true;

    // `name11` must hold at least 11 characters, padded with spaces: exactly 11 are copied,
    // without a terminator. `records` is only what the header claims; nothing here checks that as
    // many data blocks follow.
    void header(const char* name11, std::uint32_t records)
    {
        cas_block_info cbi{};
        std::memcpy(cbi.mangled_name.data(), name11, 11);
        cbi.data_blocks = records;
        cas_format_header(cbi);
        push(cbi.blk, abc80_baudrate);
        // At 727 baud that is about 3.26 s of block and 1.5 s of pause, so record 0 starts some
        // 4.76 s after its header.
        t += 2368.0 / abc80_baudrate + 1.5;
    }

    // Record k of a file: its bytes all `fill`, so that copies can differ.
    void data(std::int32_t k, std::uint8_t fill, double measured = rate)
    {
        cas_block_info cbi{};
        cbi.block_nr = k;
        cbi.blk.data.fill(fill);
        cas_format_block(cbi);
        push(cbi.blk, measured);
        // Moves on by the same 1.38 s or so whatever `measured` says, so a block given an odd rate
        // leaves the times of those after it right.
        t += period;
    }

    void push(const cas_block& b, double measured)
    {
        tape_block tb;
        tb.blk = b;
        tb.seconds = timed ? t : 0;
        tb.baudrate = timed ? measured : 0;
        blocks.push_back(tb);
    }

    // The last block's data changed without its checksum.
    void damage_last() { blocks.back().blk.data[7] ^= 0x40; }

    // Two opposite bit errors in the same bit position of two bytes: the
    // sum stays right, the block number does not.
    void renumber_last(std::uint8_t new_low)
    {
        cas_block& b = blocks.back().blk;
        // Block 2 renumbered 6 gives a delta of 4, and a first data byte of 0x30 becomes 0x2C: the
        // sum is as before.
        const int delta = new_low - b.blkno[0];
        b.blkno[0] = new_low;
        b.data[0] = static_cast<std::uint8_t>(b.data[0] - delta);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(is_block_intact(b));
    }

    // Nothing came off the tape where this block should be.
    void skip() { t += period; }

    recording take() const { return recording{"tape", blocks, timed}; }
};

std::vector<recovered_file> assemble_one(const tape_builder& tb)
{
    const std::vector<recording> recs{tb.take()};
    return assemble(recs);
}

using rs = record_state;

TEST(assembler, complete_file_has_every_record_in_order)
{
    for (bool timed : {true, false}) {
        tape_builder t;
        t.timed = timed;
        t.header("PROG    BAS", 3);
        for (int k = 0; k < 3; ++k)
            t.data(k, static_cast<std::uint8_t>(0x41 + k));
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u);
        const auto& f = files[0];
        EXPECT_TRUE(is_complete(f));
        EXPECT_EQ(f.records, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.name.data()), 11), "PROG    BAS");
        ASSERT_EQ(f.image.size(), 3 * abc_record_size);
        EXPECT_EQ(f.image[0], 0x41);
        EXPECT_EQ(f.image[abc_record_size], 0x42);
        EXPECT_EQ(f.image[2 * abc_record_size + 252], 0x43);
        EXPECT_EQ(f.timed, timed);
        // Exact comparison holds because the data blocks all carry the same rate; the header's
        // slower one must not enter into it.
        EXPECT_EQ(f.baudrate, timed ? rate : 0);
    }
}

// With no records there is none to miss, so the header by itself makes the file complete.
TEST(assembler, empty_file_is_a_header_alone)
{
    tape_builder t;
    t.header("EMPTY   BIN", 0);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_TRUE(files[0].image.empty());
}

TEST(assembler, lost_and_damaged_blocks_are_told_apart_and_zero_filled)
{
    for (bool timed : {true, false}) {
        tape_builder t;
        t.timed = timed;
        t.header("PROG    BAS", 4);
        t.data(0, 0x11);
        t.data(1, 0x22);
        t.damage_last();
        // Keeps block 3 at the time its number calls for, three periods after block 0. In the
        // untimed pass the jump from number 1 to 3 alone must show the loss.
        if (timed)
            t.skip(); // block 2 never came
        t.data(3, 0x44);
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u);
        const auto& f = files[0];
        EXPECT_FALSE(is_complete(f));
        EXPECT_EQ(f.state, (std::vector<rs>{rs::good, rs::bad, rs::missing, rs::good}));
        EXPECT_EQ(f.image[abc_record_size], 0) << "a bad record is not written";
        EXPECT_EQ(f.image[2 * abc_record_size], 0);
        EXPECT_EQ(f.image[3 * abc_record_size], 0x44);
    }
}

// The checksum passes, but the block's number does not fit its place: in a
// raw image its neighbours' numbers, in a recording its time.
TEST(assembler, intact_block_out_of_sequence_does_not_count)
{
    for (bool timed : {true, false}) {
        tape_builder t;
        t.timed = timed;
        t.header("PROG    BAS", 8);
        for (int k = 0; k < 8; ++k) {
            t.data(k, 0x30);
            if (k == 2)
                t.renumber_last(6);
        }
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u);
        const auto& f = files[0];
        // A block did come in this place, but its number says 6, so record 2 counts as missing
        // rather than bad.
        EXPECT_EQ(f.state[2], rs::missing) << "timed " << timed;
        EXPECT_EQ(f.state[6], rs::good);
        // The renumbered block starts with 0x2C, the real one with 0x30, so this byte tells which
        // of the two was taken.
        EXPECT_EQ(f.image[6 * abc_record_size], 0x30) << "record 6 is the real block 6";
        // Two blocks numbered 6 must not pass for a second copy of the file.
        EXPECT_EQ(f.copies, 1u);
    }
}

TEST(assembler, block_beyond_the_record_count_does_not_count)
{
    tape_builder t;
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    t.data(2, 3);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_EQ(files[0].image.size(), 2 * abc_record_size);
}

// Block 1 has the right number, time and checksum; only its rate, half that of its neighbours,
// rules it out. The record is then missing, not bad.
TEST(assembler, block_at_another_rate_does_not_count)
{
    tape_builder t;
    t.header("PROG    BAS", 3);
    t.data(0, 1);
    t.data(1, 2, rate / 2);
    t.data(2, 3);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].state, (std::vector<rs>{rs::good, rs::missing, rs::good}));
}

// The first copy lacks record 1, the second records 0 and 2, so neither is complete alone and the
// merge must take records from both.
TEST(assembler, two_damaged_copies_mend_each_other)
{
    tape_builder t;
    t.header("PROG    BAS", 3);
    t.data(0, 1);
    t.data(1, 2);
    t.damage_last();
    t.data(2, 3);
    t.t += 5;
    t.header("PROG    BAS", 3);
    t.data(0, 1);
    t.damage_last();
    t.data(1, 2);
    t.data(2, 3);
    t.damage_last();
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    const auto& f = files[0];
    EXPECT_TRUE(is_complete(f));
    EXPECT_EQ(f.copies, 2u);
    EXPECT_EQ(f.image[abc_record_size], 2);
    EXPECT_EQ(f.seconds, 0) << "the first copy's position";
}

TEST(assembler, copies_in_two_inputs_are_merged)
{
    tape_builder a, b;
    for (auto* t : {&a, &b}) {
        t->header("PROG    BAS", 2);
        t->data(0, 1);
        t->data(1, 2);
    }
    a.damage_last();
    // Index 1, since the header is block 0. Input `a` has lost record 1 and `b` record 0.
    b.blocks[1].blk.stx = 0; // block 0 lost its STX
    const std::vector<recording> recs{a.take(), b.take()};
    auto files = assemble(recs);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_EQ(files[0].recording, 0u);
}

// Record 1 reads 2, 9 and 2 in the three copies. The majority picks the bytes for the image, but
// does not make the record good or the file complete.
TEST(assembler, intact_copies_that_differ_are_doubtful)
{
    tape_builder t;
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 9);
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    const auto& f = files[0];
    EXPECT_FALSE(is_complete(f));
    EXPECT_EQ(f.state, (std::vector<rs>{rs::good, rs::doubtful}));
    EXPECT_EQ(f.image[abc_record_size], 2) << "the version most copies carry";
}

// Name and record count together identify a file: were the name enough, these two would merge as
// copies.
TEST(assembler, same_name_with_another_record_count_is_another_file)
{
    tape_builder t;
    t.header("PROG    BAS", 1);
    t.data(0, 1);
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_TRUE(is_complete(files[1]));
}

// A damaged header leaves its data blocks after the previous file's: where
// the numbers start again they become a file of their own, never records
// of the file before.
TEST(assembler, blocks_whose_header_was_lost_form_a_file_without_a_name)
{
    for (bool timed : {true, false}) {
        tape_builder t;
        t.timed = timed;
        t.header("FIRST   BAS", 2);
        t.data(0, 1);
        t.data(1, 2);
        t.header("SECOND  BAS", 3);
        t.damage_last();
        t.data(0, 7);
        t.data(1, 8);
        t.data(2, 9);
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_TRUE(is_complete(files[0]));
        // Would be 8 if the second file's record 1 had been taken for this one's.
        EXPECT_EQ(files[0].image[abc_record_size], 2);
        EXPECT_FALSE(files[1].has_header);
        EXPECT_FALSE(is_complete(files[1]));
        // With no header to give the count, it follows from the highest block number, 2, plus one.
        // Even with every record there, such a file is not complete.
        EXPECT_EQ(files[1].records, 3u);
        EXPECT_EQ(files[1].image[2 * abc_record_size], 9);
    }
}

// Numbers 3 and 4 imply five records, of which the first three are listed as missing.
TEST(assembler, blocks_before_the_first_header_are_kept)
{
    tape_builder t;
    t.data(3, 4);
    t.data(4, 5);
    t.header("PROG    BAS", 1);
    t.data(0, 1);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_FALSE(files[0].has_header);
    EXPECT_EQ(files[0].state, (std::vector<rs>{rs::missing, rs::missing, rs::missing, rs::good, rs::good}));
    EXPECT_TRUE(is_complete(files[1]));
}

// Unlike the intact blocks without a header above, damaged ones alone are no evidence of a file.
TEST(assembler, noise_that_fails_every_check_makes_no_file)
{
    tape_builder t;
    t.data(0, 1);
    t.damage_last();
    t.data(1, 1);
    t.damage_last();
    EXPECT_TRUE(assemble_one(t).empty());
}

} // namespace
