// The listing: one line per recovered file, and -v's line per block, worked
// out by hand from the reports and blocks below, in a UTF-8 and a Latin-1
// locale.
#include "decode/release/listing.h"
#include "test_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace tarnwik::decode;

namespace {

using enum record_state;

// Checks the text a user sees about recovered files. Small builders put together recovered_file
// and tape_block values by hand, and the tests pass them to describe, listing_line and block_lines
// and compare the results with literal strings and figures. The expected lines are written in
// UTF-8 and converted with encode for the locale under test, so one table serves both locales.
// Files hold their blocks by pointer, so a block has to outlive the file that refers to it;
// zero_block, at namespace scope, does that for the table as well as for the tests.
const cas_block zero_block{};

// Records of zeros, each in its state; the missing ones are not held.
recovered_file tape_file(const char* name11, const std::vector<record_state>& states)
{
    // The record number k goes into held with the state, so a gap keeps its place: {good, missing,
    // bad} gives records = 3 and two held entries, numbers 0 and 2. An index into held is
    // therefore a record number only while nothing before it is missing.
    recovered_file f;
    f.has_header = name11 != nullptr;
    // Exactly 11 bytes are copied, without a terminator, so a name has to be padded with spaces to
    // that length. A null name11 stands for a file whose header was not found.
    if (name11)
        std::memcpy(f.name.data(), name11, 11);
    f.records = static_cast<std::uint32_t>(states.size());
    for (std::uint32_t k = 0; k < f.records; ++k)
        if (states[k] != missing)
            f.held.push_back({k, states[k], states[k] == bad ? nullptr : &zero_block});
    f.copies = 1;
    return f;
}

// Takes the file by value and returns the changed copy, so calls can be nested inside the table's
// initialisers. The block pointers in held are copied as they are and still point at zero_block.
recovered_file timed(recovered_file f, double seconds, double baudrate)
{
    // The flag is separate from the figures: a timed file with 0 seconds and 0 baud is listed with
    // "0.0 s" and "-" for its rate, while an untimed one has "-" in both columns.
    f.timed = true;
    f.seconds = seconds;
    f.baudrate = baudrate;
    return f;
}

// Overrides the count of 1 that tape_file sets; from 2 upwards the expected lines end in a remark
// such as "; 2 copies".
recovered_file copies(recovered_file f, unsigned n)
{
    f.copies = n;
    return f;
}

// The report's file pointer stays unset here because GoogleTest stores its own copies of the
// cases. A pointer set in the table would refer to another object than the copy under test, so the
// test body sets it.
struct line_case {
    const char* what;
    recovered_file file;
    file_report report; // all but its file
    listing_layout layout;
    std::string line;   // in UTF-8
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside line_case. A
// failure then shows the case's name instead of a dump of its bytes.
void PrintTo(const line_case& c, std::ostream* os) { *os << c.what; }

// Columns: position 8, host name 16, ABC name 12, (-v: raw name 13),
// records 3 digits, "text  " or "binary", nominal rate 4 digits, (-v: the
// measured rate and the speed, 37); two spaces between.
const line_case line_cases[] = {
    {"recording_text_complete",
     timed(tape_file("PROG    BAS", {good, good, good}), 12.34, 726.6),
     {.host_name = "prog.bas", .text = true, .nominal_rate = 727, .weakest_db = 14.24}, {},
     "  12.3 s  prog.bas          PROG.BAS        3 records  text     727 baud  complete, weakest block 14.2 dB"},
    {"image_one_record",
     tape_file("DATA    BIN", {good}),
     {.host_name = "data.bin"}, {},
     "     -    data.bin          DATA.BIN        1 record   binary     -       complete"},
    {"rate_not_measured",
     timed(tape_file("DATA    BIN", {good}), 0, 0),
     {.host_name = "data.bin"}, {},
     "   0.0 s  data.bin          DATA.BIN        1 record   binary     -       complete"},
    {"national_letters_take_one_column",
     timed(tape_file("R[KNA   BAS", {good, good}), 5400.04, 2654),
     {.host_name = "räkna.bas", .text = true, .nominal_rate = 2679}, {},
     "5400.0 s  räkna.bas         RÄKNA.BAS       2 records  text    2679 baud  complete"},
    {"unnamed_with_ranges_pushes_on",
     tape_file(nullptr, {good, good, good, missing, missing, missing, good, missing}),
     {.host_name = "unnamed-2.partial"}, {},
     "     -    unnamed-2.partial  -               8 records  binary     -       "
     "no header; missing blocks 3-5,7"},
    {"every_problem_and_copies",
     copies(tape_file("GAME    BAS", {bad, missing, doubtful, doubtful, good, bad, bad}), 3),
     {.host_name = "game.bas.partial"}, {},
     "     -    game.bas.partial  GAME.BAS        7 records  binary     -       "
     "missing blocks 1; bad blocks 0,5-6; doubtful blocks 2-3; 3 copies"},
    {"complete_from_two_copies",
     copies(tape_file("DATA    BIN", {good, good}), 2),
     {.host_name = "data.bin"}, {},
     "     -    data.bin          DATA.BIN        2 records  binary     -       complete; 2 copies"},
    {"name_changed",
     tape_file("../X       ", {good}),
     {.host_name = ".._x", .original_name = "../x", .name_changed = true}, {},
     "     -    .._x              ../X            1 record   binary     -       "
     "complete; name changed from \"../x\""},
    {"exists_and_not_replaced",
     tape_file("DATA    BIN", {good}),
     {.host_name = "data.bin", .not_written = "exists (-y replaces it)"}, {},
     "     -    data.bin          DATA.BIN        1 record   binary     -       "
     "complete, not written: exists (-y replaces it)"},
    {"not_written_partial_copies",
     copies(tape_file("DATA    BIN", {good, bad}), 2),
     {.host_name = "data.bin.partial", .not_written = "File too large"}, {},
     "     -    data.bin.partial  DATA.BIN        2 records  binary     -       "
     "bad blocks 1, not written: File too large; 2 copies"},
    {"raw_name_with_v",
     tape_file("PROG    BAS", {good}),
     {.host_name = "prog.bas"}, {.verbose = true},
     "     -    prog.bas          PROG.BAS      \"PROG    BAS\"    1 record   binary     -     "
     "                                         complete"},
    {"measured_rate_and_speed_with_v",
     timed(tape_file("PROG    BAS", {good, bad}), 1, 703.8),
     {.host_name = "prog.bas.partial", .nominal_rate = 727, .speed = 0.968, .weakest_db = 3.05, .partly_in_image = true},
     {.verbose = true},
     "   1.0 s  prog.bas.partial  PROG.BAS      \"PROG    BAS\"    2 records  binary   727 baud  "
     "(measured  703.8 baud, speed  96.8 %)  bad blocks 1, weakest block 3.0 dB; good blocks only in the image"},
    // ] is å, \ is ö on the ABC; U+009B (CSI) and the line feed must not
    // reach the terminal.
    {"unprintable_shown_as_underscore_raw_escaped",
     tape_file("A\nB\"\\\x9B     ", {good}),
     {.host_name = "a_b\"ö_"}, {.verbose = true},
     "     -    a_b\"ö_            A_B\"Ö_        \"A\\x0AB\\x22\\x5C\\x9B     \"    1 record   binary     -     "
     "                                         complete"},
    {"unnamed_raw_name_with_v",
     tape_file(nullptr, {good}),
     {.host_name = "unnamed-1.partial"}, {.verbose = true},
     "     -    unnamed-1.partial  -             -                1 record   binary     -     "
     "                                         no header"},
    {"image_of_several_inputs",
     tape_file("DATA    BIN", {good}),
     {.host_name = "data.bin", .input = "take2.cas"}, {.input_width = 9},
     "take2.cas       -    data.bin          DATA.BIN        1 record   binary     -       complete"},
    {"recording_of_several_inputs",
     timed(tape_file("DATA    BIN", {good}), 4.26, 2600.1),
     {.host_name = "data.bin", .input = "take1.wav", .nominal_rate = 2679}, {.input_width = 12},
     "take1.wav        4.3 s  data.bin          DATA.BIN        1 record   binary  2679 baud  complete"},
};

// The parameter is a pair of locale and case, which lets Combine run the whole table once in each
// of the locales.
class listing_lines : public testing::TestWithParam<std::tuple<test_locale, line_case>> {};

TEST_P(listing_lines, say_what_was_found)
{
    // Both names refer into the stored parameter, which is const, so the report is copied below
    // before its pointer and host name are filled in.
    const auto& [loc, c] = GetParam();
    locale_guard guard;
    ENTER_LOCALE(guard, loc.name);
    file_report r = c.report;
    r.file = &c.file;
    // The host name is expected in the locale's own encoding, as is the finished line. This also
    // tests the padding: "räkna.bas" is 10 bytes in UTF-8 and 9 in Latin-1, yet both must be
    // followed by 9 spaces to fill 16 columns and the gap of two. Padding by bytes would fail in
    // UTF-8.
    r.host_name = encode(r.host_name, loc.latin1);
    EXPECT_EQ(listing_line(r, c.layout), encode(c.line, loc.latin1));
}

INSTANTIATE_TEST_SUITE_P(listing, listing_lines,
                         testing::Combine(testing::ValuesIn(both_locales), testing::ValuesIn(line_cases)),
                         [](const auto& param_info) {
                             // Test names must be unique within a suite and each case occurs once
                             // per locale, hence the prefix. The case's own name has to consist of
                             // letters, digits and underscores.
                             return std::string(std::get<0>(param_info.param).latin1 ? "latin1_" : "utf8_") +
                                    std::get<1>(param_info.param).what;
                         });

TEST(listing, describe_names_files_and_judges_text_by_what_came)
{
    locale_guard guard;
    ENTER_LOCALE(guard, utf8_locale.name);
    // Both blocks start as zeros and get one 0x03 (ETX) each: after a letter in the first, after
    // six zeros in the second. They are declared before the files that will point at them.
    cas_block text_record{}, closing{};
    text_record.data[0] = 'A';
    text_record.data[1] = 0x03;
    closing.data[6] = 0x03;

    // tape_file points good records at zero_block, which has no ETX, so both pointers are replaced
    // before describe looks at the contents.
    recovered_file whole = tape_file("PROG    BAS", {good, good});
    whole.held[0].blk = &text_record;
    whole.held[1].blk = &closing;
    const file_report w = describe(whole, 0);
    EXPECT_EQ(w.host_name, "prog.bas");
    EXPECT_TRUE(w.text);
    EXPECT_FALSE(w.name_changed);

    // Incomplete: judged by its good records only, and named .partial.
    recovered_file part = tape_file("PROG    BAS", {good, missing});
    // The missing record has no entry, so held[0] is the only one here.
    part.held[0].blk = &text_record;
    const file_report p = describe(part, 0);
    EXPECT_EQ(p.host_name, "prog.bas.partial");
    EXPECT_TRUE(p.text);

    // The second argument supplies the number in an unnamed file's host name. The recovered_file
    // is a temporary that is gone after this statement, so the checks must not follow u.file.
    const file_report u = describe(tape_file(nullptr, {good}), 3);
    EXPECT_EQ(u.host_name, "unnamed-3.partial");
    EXPECT_FALSE(u.text) << "a record of zeros has no ETX";

    // Eight characters of name and three of extension: "/ETC" and "PW" become "/etc.pw", and the
    // slash, which would separate folders, becomes an underscore. The name before that replacement
    // is kept for the remark in the listing.
    const file_report h = describe(tape_file("/ETC    PW ", {good}), 0);
    EXPECT_EQ(h.host_name, "_etc.pw");
    EXPECT_EQ(h.original_name, "/etc.pw");
    EXPECT_TRUE(h.name_changed);

    const file_report c1 = describe(tape_file("A\x9B      BAS", {good}), 0);
    EXPECT_EQ(c1.host_name, "a_.bas") << "CSI never reaches a file name";
    EXPECT_TRUE(c1.name_changed);
}

// The nominal rate comes from the best copies: its header, and the strongest
// intact copy of each good record; the weakest block from every block found
// of the file, failed ones too, which are counted.
TEST(listing, describe_takes_rate_from_the_best_copies_and_weakest_figure_from_every_block)
{
    // Three records, the last one bad, so held[2] has a null block. The rate of 2388.8 is what
    // 2679 baud measures at 11025 Hz: a half-bit of 2.0577 frames plus a quarter is 2.3077, and
    // 11025 / (2 * 2.3077) is about 2388.8.
    recovered_file f = timed(tape_file("DATA    BIN", {good, good, bad}), 0, 2388.8);
    f.samplerate = 11025;
    // Sized at once because f.blocks and f.held take addresses inside this vector; growing it
    // later would leave them dangling.
    std::vector<tape_block> blocks(5);
    // A negative number makes the header block, framed with f's own name and record count; others
    // make a data block of 0x55. Each call also appends the block's address to f.blocks.
    auto framed = [&](tape_block& tb, std::int32_t number, double rate, double snr) {
        std::array<std::uint8_t, abc_record_size> bytes;
        bytes.fill(0x55);
        tb.blk = number < 0 ? frame_header(f.name, f.records) : frame_block(number, bytes);
        tb.baudrate = rate;
        tb.snr_db = snr;
        f.blocks.push_back(&tb);
    };
    framed(blocks[0], -1, 703.8, 31.0);  // 11025 Hz: tarnwik's 727 measured
    framed(blocks[1], 0, 2388.8, 12.5);  // and its 2679
    framed(blocks[2], 0, 2388.8, 20.25); // a stronger copy of record 0
    framed(blocks[3], 1, 2388.8, 25.0);
    // This block belongs to the bad record 2, yet its 3.0 dB must be the weakest figure; the good
    // records alone would give 12.5.
    framed(blocks[4], 2, 2388.8, 3.0);   // intact, but its record is not good
    // One block can stand for both good records because framed gives all data blocks the same
    // bytes; the block numbers differ, the data does not.
    f.held[0].blk = f.held[1].blk = &blocks[1].blk; // records of 0x55
    const file_report r = describe(f, 0);
    EXPECT_EQ(r.nominal_rate, 2679u);
    EXPECT_DOUBLE_EQ(r.weakest_db, 3.0);
    EXPECT_EQ(r.failed_blocks, 0u);

    // A copy with one bit of its ETX flipped, so it is no longer intact. It goes into f.failed,
    // not f.blocks, and its 1.5 dB lies below the 3.0 found so far, which shows that failed blocks
    // count towards the weakest figure.
    tape_block failed = blocks[4];
    failed.blk.etx ^= 1;
    failed.snr_db = 1.5;
    f.failed.push_back(&failed);
    const file_report with_failed = describe(f, 0);
    EXPECT_DOUBLE_EQ(with_failed.weakest_db, 1.5);
    EXPECT_EQ(with_failed.failed_blocks, 1u);
    EXPECT_NE(listing_line(with_failed, {}).find(", weakest block 1.5 dB, 1 block failed"), std::string::npos);

    const file_report image = describe(tape_file("DATA    BIN", {good}), 0);
    EXPECT_EQ(image.nominal_rate, 0u) << "nothing measured in a raw image";
    // NaN marks a figure that was not measured. It compares unequal even to itself, so it has to
    // be tested with isnan.
    EXPECT_TRUE(std::isnan(image.weakest_db));
}

// Blocks as the image reader or the demodulator give them.
tape_block block(std::int32_t number, std::uint32_t records = 0)
{
    // A negative number asks for a header block, and records is used only then. Data blocks are
    // all zeros.
    tape_block tb;
    tb.blk = number < 0 ? frame_header(abc_name{}, records)
                        : frame_block(number, std::array<std::uint8_t, abc_record_size>{});
    return tb;
}

tape_block damaged(tape_block tb)
{
    // One data bit changes and the checksum is left as it was, so the block fails its check while
    // its number, type and ETX still read as before.
    tb.blk.data[100] ^= 0x10;
    return tb;
}

// Another type byte, the checksum made right for it.
tape_block with_type(tape_block tb, std::uint8_t type)
{
    tb.blk.blktype = type;
    // Without the new checksum the changed type byte would itself make the block fail. For a
    // damaged block of another type, damaged has to be applied last, since stamping afterwards
    // would hide the damage.
    stamp_checksum(tb.blk);
    return tb;
}

TEST(listing, block_lines_show_a_damaged_number_only_where_its_neighbours_vouch_for_it)
{
    // A block's position in this vector is the N of "image block N". Damaged block 3 at position 6
    // keeps its number because it follows 2 and lies below the header's count of 4; damaged 0 at
    // position 5 comes after 2 and becomes "?". At position 11, 8 follows 7 but the header before
    // them is itself damaged, so no count supports it.
    const std::vector<tape_block> image = {
        block(-1, 4),
        block(0),
        damaged(block(1)),                     // between 0 and 2: its number stands
        block(2),
        damaged(block(0xF947)),                // 63815 in a file of 4
        damaged(block(0)),                     // 0 again after 2
        damaged(block(3)),                     // last, below the count of 4
        damaged(with_type(block(1), 0x47)),    // no type of block at all
        with_type(block(5), 0x01),             // intact: its checksum vouches for it
        damaged(block(-1, 2)),
        block(7),                              // no header counts for these
        damaged(block(8)),
    };
    const std::vector<std::string> expected = {
        "image block 0, header block, intact",
        "image block 1, data block 0, intact",
        "image block 2, data block 1, ETX or checksum wrong",
        "image block 3, data block 2, intact",
        "image block 4, block ?, ETX or checksum wrong",
        "image block 5, block ?, ETX or checksum wrong",
        "image block 6, data block 3, ETX or checksum wrong",
        "image block 7, block ?, ETX or checksum wrong",
        "image block 8, block 5, intact",
        "image block 9, header block, ETX or checksum wrong",
        "image block 10, data block 7, intact",
        "image block 11, block ?, ETX or checksum wrong",
    };
    EXPECT_EQ(block_lines(image, false), expected);

    // The damaged block 0 stands between an intact header claiming 2 records and block 1, so its
    // number is shown. The figures are chosen to show rounding: 5.126 s becomes 5.13 and 726.6
    // baud becomes 727.
    std::vector<tape_block> recording = {block(-1, 2), damaged(block(0)), block(1)};
    recording[0].seconds = 1.25;
    recording[0].baudrate = 726.6;
    recording[1].seconds = 5.126;
    recording[1].baudrate = 2679.4;
    recording[2].seconds = 6.5;
    recording[2].baudrate = 2600;
    recording[2].doubtful = true; // the doubt holds it back
    const std::vector<std::string> timed_lines = {
        "1.25 s, 727 baud, header block, intact",
        "5.13 s, 2679 baud, data block 0, ETX or checksum wrong",
        "6.50 s, 2600 baud, data block 1, intact, doubtful",
    };
    // With true the lines start with time and rate, where the image above, with false, gave
    // positions.
    EXPECT_EQ(block_lines(recording, true), timed_lines);
}

} // namespace
