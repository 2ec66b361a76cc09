// Joining blocks into files: what counts as a good record, and what is
// reported as missing, bad or doubtful.
#include "decode/assemble/assembler.h"
#include "abc/cas_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tarnwik::decode;

namespace {

constexpr double rate = 2679;

// Blocks as the demodulator reports them from a recording the encoder made,
// played `speed` times fast: a header and 1.5 s of silence, each data block
// and 0.5 s, five seconds between files. In a raw image (`timed` false)
// every block, damaged or not, lies in its place.
struct tape_builder {
    std::vector<tape_block> blocks;
    double t = 0;
    bool timed = true;
    double speed = 1;

    void header(const char* name11, std::uint32_t records)
    {
        abc_name name{};
        std::memcpy(name.data(), name11, abc_name_length);
        push(frame_header(name, records), abc80_baudrate, 1.5);
    }

    // Record k of a file: its bytes all `fill`, so that copies can differ.
    void data(std::int32_t k, std::uint8_t fill, double sent = rate)
    {
        std::array<std::uint8_t, abc_record_size> bytes;
        bytes.fill(fill);
        push(frame_block(k, bytes), sent, 0.5);
    }

    // Record k with bytes of many values, made from `seed`.
    void varied(std::int32_t k, unsigned seed)
    {
        data(k, 0);
        for (std::size_t i = 0; i < abc_record_size; ++i)
            blocks.back().blk.data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
        refresh_last();
    }

    void push(const cas_block& b, double sent, double silence)
    {
        tape_block tb;
        tb.blk = b;
        tb.seconds = timed ? t : 0;
        tb.baudrate = timed ? sent * speed : 0;
        blocks.push_back(tb);
        t += (2368.0 / sent + silence) / speed;
    }

    void refresh_last()
    {
        stamp_checksum(blocks.back().blk);
    }

    // The last block's data changed without its checksum.
    void damage_last() { blocks.back().blk.data[7] ^= 0x40; }

    // Nothing came off the tape where the last block lies (in a recording);
    // in a raw image it is damaged in its place.
    void lose_last()
    {
        if (timed)
            blocks.pop_back();
        else
            damage_last();
    }

    // Two opposite bit errors in the same bit position of two bytes: the
    // sum stays right, the block number does not.
    void renumber_last(std::uint8_t new_low)
    {
        cas_block& b = blocks.back().blk;
        const int delta = new_low - b.blkno[0];
        b.blkno[0] = new_low;
        b.data[0] = static_cast<std::uint8_t>(b.data[0] - delta);
        ASSERT_TRUE(is_block_intact(b));
    }

    void between_files() { t += 5 / speed; }

    recording take() const { return recording{"tape", blocks, timed}; }
};

// The files with the recording their records point into.
struct assembled_tape {
    std::vector<recording> recs;
    std::vector<recovered_file> files;
    std::size_t size() const { return files.size(); }
    const recovered_file& operator[](std::size_t i) const { return files[i]; }
};

assembled_tape assemble_one(const tape_builder& tb)
{
    assembled_tape a{{tb.take()}, {}};
    a.files = assemble(a.recs).files;
    return a;
}

std::vector<record_state> states(const recovered_file& f)
{
    std::vector<record_state> s;
    for (std::uint32_t k = 0; k < f.records; ++k)
        s.push_back(state_of(f, k));
    return s;
}

using rs = record_state;

// Cases that hold alike for blocks from a recording (timed) and from a raw
// image (no times): a row each.
class timed_or_image : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(assembler, timed_or_image, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "timed" : "image"; });

TEST_P(timed_or_image, complete_file_has_every_record_in_order)
{
    const bool timed = GetParam();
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
    ASSERT_EQ(file_image(f).size(), 3 * abc_record_size);
    EXPECT_EQ(file_image(f)[0], 0x41);
    EXPECT_EQ(file_image(f)[abc_record_size], 0x42);
    EXPECT_EQ(file_image(f)[2 * abc_record_size + 252], 0x43);
    EXPECT_EQ(f.timed, timed);
    EXPECT_EQ(f.baudrate, timed ? rate : 0);
}

TEST(assembler, empty_file_is_a_header_alone)
{
    tape_builder t;
    t.header("EMPTY   BIN", 0);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_TRUE(file_image(files[0]).empty());
}

TEST(assembler, lost_and_damaged_blocks_are_told_apart_and_zero_filled)
{
    tape_builder t;
    t.header("PROG    BAS", 4);
    t.data(0, 0x11);
    t.data(1, 0x22);
    t.damage_last();
    t.data(2, 0x33);
    t.lose_last();
    t.data(3, 0x44);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    const auto& f = files[0];
    EXPECT_FALSE(is_complete(f));
    EXPECT_EQ(states(f), (std::vector<rs>{rs::good, rs::bad, rs::missing, rs::good}));
    EXPECT_EQ(file_image(f)[abc_record_size], 0) << "a bad record is not written";
    EXPECT_EQ(file_image(f)[2 * abc_record_size], 0);
    EXPECT_EQ(file_image(f)[3 * abc_record_size], 0x44);
}

// The checksum passes, but the block's number does not fit: the block
// after it reads a number it should have come after. It is listed as a
// stray; record 2, whose place it took, is missing, and record 6 is the real
// block 6.
TEST_P(timed_or_image, intact_block_out_of_sequence_does_not_count)
{
    const bool timed = GetParam();
    tape_builder t;
    t.timed = timed;
    t.header("PROG    BAS", 8);
    for (int k = 0; k < 8; ++k) {
        t.data(k, 0x30);
        if (k == 2)
            t.renumber_last(6);
    }
    const std::vector<recording> recs{t.take()};
    const assembly a = assemble(recs);
    ASSERT_EQ(a.files.size(), 1u);
    const auto& f = a.files[0];
    EXPECT_EQ(states(f)[2], rs::missing);
    EXPECT_EQ(states(f)[6], rs::good);
    EXPECT_EQ(file_image(f)[6 * abc_record_size], 0x30) << "record 6 is the real block 6";
    ASSERT_EQ(a.strays.size(), 1u);
    EXPECT_EQ(a.strays[0].index, 3u);
}

// More blocks than the header counts: never dropped in silence, they make a
// file of their own.
TEST_P(timed_or_image, blocks_beyond_the_record_count_go_to_a_file_without_a_name)
{
    const bool timed = GetParam();
    tape_builder t;
    t.timed = timed;
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    t.data(2, 3);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_EQ(file_image(files[0]).size(), 2 * abc_record_size);
    EXPECT_FALSE(files[1].has_header);
    EXPECT_EQ(states(files[1]), (std::vector<rs>{rs::missing, rs::missing, rs::good}));
    EXPECT_EQ(file_image(files[1])[2 * abc_record_size], 3);
}

// The rate is evidence only where the numbers cannot tell: a block at the
// next number is the file's whatever its rate; after a lost one, a block at
// half the rate is another file's.
TEST(assembler, block_at_another_rate_after_a_lost_one_is_another_files)
{
    for (bool lost : {false, true}) {
        tape_builder t;
        t.header("PROG    BAS", 3);
        t.data(0, 1);
        t.data(1, 2);
        if (lost)
            t.lose_last();
        t.data(2, 3);
        t.blocks.back().baudrate /= 2;
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), lost ? 2u : 1u) << lost;
        EXPECT_EQ(states(files[0]), lost ? (std::vector<rs>{rs::good, rs::missing, rs::missing})
                                         : (std::vector<rs>{rs::good, rs::good, rs::good}));
    }
}

TEST(assembler, two_damaged_copies_mend_each_other)
{
    tape_builder t;
    t.header("PROG    BAS", 3);
    t.data(0, 1);
    t.data(1, 2);
    t.damage_last();
    t.data(2, 3);
    t.between_files();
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
    EXPECT_EQ(file_image(f)[abc_record_size], 2);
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
    b.blocks[1].blk.stx = 0; // block 0 lost its STX
    const std::vector<recording> recs{a.take(), b.take()};
    auto files = assemble(recs).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_EQ(files[0].recording, 0u);
}

// A program saved, changed and saved again under its name: two files, each
// complete, whose copies merge with their own. Where the record that differs
// is in doubt in one copy, the copies are one file with the sure record.
TEST(assembler, two_saves_of_one_name_are_two_files)
{
    tape_builder t;
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    t.between_files();
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 9);
    t.between_files();
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.damage_last();
    t.data(1, 2);
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_TRUE(is_complete(files[1]));
    EXPECT_EQ(files[0].copies, 2u);
    EXPECT_EQ(file_image(files[0])[abc_record_size], 2);
    EXPECT_EQ(file_image(files[1])[abc_record_size], 9);
    EXPECT_LT(files[0].seconds, files[1].seconds);

    t.blocks[8].doubtful = true; // the third copy's record 1, now differing and in doubt
    t.blocks[8].blk.data.fill(7);
    t.refresh_last();
    t.blocks[5].doubtful = true; // and the second's record 1
    files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
    EXPECT_EQ(files[0].copies, 3u);
    EXPECT_EQ(file_image(files[0])[abc_record_size], 2) << "from the sure copy";
}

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
TEST_P(timed_or_image, blocks_whose_header_was_lost_form_a_file_without_a_name)
{
    const bool timed = GetParam();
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
    EXPECT_EQ(file_image(files[0])[abc_record_size], 2);
    EXPECT_FALSE(files[1].has_header);
    EXPECT_FALSE(is_complete(files[1]));
    EXPECT_EQ(files[1].records, 3u);
    EXPECT_EQ(file_image(files[1])[2 * abc_record_size], 9);
}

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
    EXPECT_EQ(states(files[0]), (std::vector<rs>{rs::missing, rs::missing, rs::missing, rs::good, rs::good}));
    EXPECT_TRUE(is_complete(files[1]));
}

// Only damaged blocks: no file, but every block is accounted for.
TEST(assembler, damaged_blocks_that_fit_no_file_are_strays)
{
    tape_builder t;
    t.data(0, 1);
    t.damage_last();
    t.data(1, 1);
    t.damage_last();
    const std::vector<recording> recs{t.take()};
    const assembly a = assemble(recs);
    EXPECT_TRUE(a.files.empty());
    ASSERT_EQ(a.strays.size(), 2u);
    EXPECT_EQ(a.strays[1].index, 1u);
}

// A file's blocks lost where the next file's header is lost too: the next
// file's block with the lost one's number never stands in for it. Either
// the lost header left a block that reads as one, or the first file's lost
// blocks left damaged ones, and the time leaves room for a header between.
TEST(assembler, block_of_the_next_file_never_takes_a_lost_ones_place)
{
    const struct {
        const char* what;
        std::uint32_t records; // of each file
        double sent;
        double speed;
        bool header_trace;
    } cases[] = {
        {"one-record files", 1, rate, 1, true},
        {"one-record files, header gone", 1, rate, 1, false},
        {"one-record files, slow deck", 1, rate, 0.9, false},
        {"one-record files at 727 baud, fast deck", 1, abc80_baudrate, 1.1, false},
        {"three-record files", 3, rate, 1, true},
        {"three-record files, header gone", 3, rate, 1, false},
        {"three-record files at 727 baud, slow deck", 3, abc80_baudrate, 0.9, false},
    };
    for (const auto& c : cases) {
        tape_builder t;
        t.speed = c.speed;
        t.header("FIRST   BIN", c.records);
        for (std::uint32_t k = 0; k < c.records; ++k) {
            t.data(static_cast<std::int32_t>(k), 1, c.sent);
            if (k > 0 || c.records == 1) { // all but block 0, or the one block
                if (c.header_trace)
                    t.lose_last();
                else
                    t.damage_last();
            }
        }
        t.between_files();
        t.header("SECOND  BIN", c.records);
        if (c.header_trace)
            t.damage_last(); // it still reads as a header
        else
            t.lose_last();
        for (std::uint32_t k = 0; k < c.records; ++k) {
            t.data(static_cast<std::int32_t>(k), 2, c.sent);
            if (k + 1 < c.records)
                t.lose_last(); // only the last comes
        }
        auto files = assemble_one(t);
        ASSERT_GE(files.size(), 1u) << c.what;
        EXPECT_FALSE(is_complete(files[0])) << c.what;
        EXPECT_NE(states(files[0]).back(), rs::good) << c.what;
        if (c.header_trace) {
            ASSERT_EQ(files.size(), 2u) << c.what;
            EXPECT_FALSE(files[1].has_header) << c.what;
            EXPECT_EQ(file_image(files[1]).back(), 2) << c.what;
        }
    }
}

// Lost blocks between, any deck speed within reach, and a speed that drifts
// by 6 % across a long file: every block that came is taken.
TEST(assembler, blocks_count_across_lost_blocks_speed_and_drift)
{
    const struct {
        const char* what;
        double speed, drift; // drift: change of speed from one block to the next
        std::uint32_t records;
    } cases[] = {
        {"nominal", 1, 0, 12}, {"slow", 0.9, 0, 12}, {"fast", 1.1, 0, 12},
        {"drifting up", 0.97, 0.0003, 200}, {"drifting down", 1.03, -0.0003, 200},
    };
    for (const auto& c : cases) {
        tape_builder t;
        t.speed = c.speed;
        t.header("PROG    BAS", c.records);
        std::vector<rs> want;
        for (std::uint32_t k = 0; k < c.records; ++k) {
            t.data(static_cast<std::int32_t>(k), static_cast<std::uint8_t>(k));
            t.speed += c.drift;
            const bool lost = k % 5 == 2 || k % 5 == 3;
            if (lost)
                t.lose_last();
            want.push_back(lost ? rs::missing : rs::good);
        }
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u) << c.what;
        EXPECT_EQ(states(files[0]), want) << c.what;
    }
}

// A cut in the tape (a splice, a gap in the transfer): the blocks after it
// come early. Early is never another file's block, so they count where the
// blocks found account for the numbers between; the file's last block after
// a lost one is never taken with the wrong bytes.
TEST(assembler, blocks_after_a_cut_come_early_and_still_count)
{
    for (double cut : {0.3, 0.8, 1.2}) { // less than the block and its silence
        tape_builder t;
        t.header("PROG    BAS", 6);
        for (int k = 0; k < 6; ++k) {
            t.data(k, static_cast<std::uint8_t>(k));
            if (k == 2) {
                t.damage_last(); // the block the cut ran through
                t.t -= cut;
            }
        }
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u) << cut;
        EXPECT_EQ(states(files[0]), (std::vector<rs>{rs::good, rs::good, rs::bad, rs::good, rs::good, rs::good}))
            << cut;
        EXPECT_EQ(file_image(files[0])[5 * abc_record_size], 5);

        t.blocks.resize(5); // header and records 0 to 3: the cut before the last,
        t.blocks.erase(t.blocks.begin() + 3); // the block it ran through lost
        files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u) << cut;
        EXPECT_TRUE(states(files[0])[3] == rs::good || states(files[0])[3] == rs::doubtful) << cut;
        EXPECT_EQ(file_image(files[0])[3 * abc_record_size], 3) << cut;
    }
}

// After many lost blocks the time can no longer tell number 40 from 39 or
// 41: the record is doubtful, unless another copy agrees.
TEST(assembler, number_that_time_cannot_pin_is_doubtful)
{
    tape_builder t;
    t.header("PROG    BAS", 42);
    for (int k = 0; k < 42; ++k) {
        t.data(k, static_cast<std::uint8_t>(k));
        if (k != 40)
            t.lose_last();
    }
    auto files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(states(files[0])[40], rs::doubtful);
    EXPECT_EQ(file_image(files[0])[40 * abc_record_size], 40);

    t.between_files();
    t.header("PROG    BAS", 42);
    for (int k = 0; k < 42; ++k)
        t.data(k, static_cast<std::uint8_t>(k));
    files = assemble_one(t);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(is_complete(files[0]));
}

// A block numbered 60000 seconds after a header can be no file's: its own
// header and 60000 blocks would have to lie between. It is listed, not made
// into a file of 60001 records. (In a raw image any number can follow: an
// image keeps good blocks only.)
TEST(assembler, block_whose_number_has_no_room_is_a_stray)
{
    tape_builder t;
    t.timed = true;
    t.header("PROG    BAS", 2);
    t.data(0, 1);
    t.data(1, 2);
    t.data(60000, 3);
    const std::vector<recording> recs{t.take()};
    const assembly a = assemble(recs);
    ASSERT_EQ(a.files.size(), 1u);
    EXPECT_TRUE(is_complete(a.files[0]));
    ASSERT_EQ(a.strays.size(), 1u);
    EXPECT_EQ(a.strays[0].index, 3u);
}

// Two takes of a tape whose header was lost in both: still one file.
TEST(assembler, copies_without_a_header_join_each_other)
{
    tape_builder a, b;
    for (auto* t : {&a, &b}) {
        t->header("GAME    BAS", 3);
        t->lose_last();
        for (int k = 0; k < 3; ++k)
            t->varied(k, static_cast<unsigned>(20 + k));
    }
    a.blocks.erase(a.blocks.begin() + 1); // record 1 lost in the first take
    b.blocks.erase(b.blocks.begin());     // record 0 in the second
    const std::vector<recording> recs{a.take(), b.take()};
    const auto files = assemble(recs).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_FALSE(files[0].has_header);
    EXPECT_EQ(files[0].copies, 2u);
    EXPECT_EQ(states(files[0]), (std::vector<rs>{rs::good, rs::good, rs::good}));
}

// The demodulator's doubt: a passing checksum that may rest on noise.
TEST(assembler, doubtful_block_or_header_is_good_only_when_another_copy_agrees)
{
    for (std::size_t which : {0u, 2u}) { // the header, or data block 1
        tape_builder t;
        t.header("PROG    BAS", 2);
        t.data(0, 1);
        t.data(1, 2);
        t.blocks[which].doubtful = true;
        auto files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_FALSE(is_complete(files[0])) << which;
        EXPECT_EQ(files[0].header_doubtful, which == 0);
        EXPECT_EQ(states(files[0])[1], which == 2 ? rs::doubtful : rs::good);

        t.between_files();
        t.header("PROG    BAS", 2);
        t.data(0, 1);
        t.data(1, 2);
        t.blocks.back().doubtful = true; // two doubtful copies that agree
        files = assemble_one(t);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(is_complete(files[0])) << which;
    }
}

// A second copy whose header was lost joins the named copy when they agree;
// on any sign of another file it stays apart.
TEST(assembler, copy_without_a_header_joins_the_named_copy_it_agrees_with)
{
    const struct {
        const char* what;
        int differing;    // record of the second copy changed, or -1
        bool plain;       // records 0 and 1 of one fill byte: they prove nothing
        int extra;        // a record beyond the named copy's count, or -1
        bool twin;        // another named file with the same records
        bool merged;
    } cases[] = {
        {"agreeing", -1, false, -1, false, true},
        {"a record differs", 0, false, -1, false, false},
        {"only plain records agree", -1, true, -1, false, false},
        {"a number beyond the count", -1, false, 3, false, false},
        {"two named files it could be", -1, false, -1, true, false},
    };
    for (const auto& c : cases) {
        tape_builder t;
        auto record = [&](int k, unsigned seed) {
            if (c.plain && k < 2)
                t.data(k, 0);
            else
                t.varied(k, seed);
        };
        t.header("GAME    BAS", 3);
        record(0, 10);
        record(1, 11);
        record(2, 12);
        t.lose_last();
        if (c.twin) {
            t.between_files();
            t.header("OTHER   BAS", 3);
            record(0, 10);
            record(1, 11);
            record(2, 13);
            t.lose_last();
        }
        t.between_files();
        t.header("GAME    BAS", 3);
        t.damage_last();
        record(0, c.differing == 0 ? 99 : 10);
        record(1, 11);
        t.lose_last();
        record(2, 12);
        if (c.extra >= 0)
            t.varied(c.extra, 14);
        auto files = assemble_one(t);
        const std::size_t named = c.twin ? 2 : 1;
        ASSERT_EQ(files.size(), c.merged ? named : named + 1) << c.what;
        EXPECT_EQ(is_complete(files[0]), c.merged) << c.what;
        EXPECT_EQ(files[0].copies, c.merged ? 2u : 1u) << c.what;
    }
}

} // namespace
