// The listing: one line per recovered file, worked out by hand from the
// file reports below.
#include "decode/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using enum record_state;

// A null name11 makes a file whose header was never found. Otherwise it must point to at least 11
// characters, padded with spaces as on tape, because exactly 11 are copied and no terminator is
// looked for.
recovered_file tape_file(const char* name11, std::vector<record_state> states)
{
    recovered_file f;
    f.has_header = name11 != nullptr;
    if (name11)
        std::memcpy(f.name.data(), name11, 11);
    // The count is taken before states is moved from on the next line; the other way round it
    // could read an emptied vector.
    f.records = static_cast<std::uint32_t>(states.size());
    f.state = std::move(states);
    // Each record has its slot in the image, missing ones too, so record k starts at k *
    // abc_record_size.
    f.image.assign(f.records * abc_record_size, 0);
    f.copies = 1;
    return f;
}

// Takes and returns the file by value, so it can wrap tape_file() inside a case's initializer.
recovered_file timed(recovered_file f, double seconds, double baudrate)
{
    f.timed = true;
    f.seconds = seconds;
    f.baudrate = baudrate;
    return f;
}

recovered_file copies(recovered_file f, unsigned n)
{
    f.copies = n;
    return f;
}

// One expected line. The report's file pointer stays unset here, since a pointer to the
// neighbouring member would go stale when googletest copies the case.
struct line_case {
    const char* what;
    recovered_file file;
    file_report report; // all but its file
    std::string line;
};

// googletest finds this by argument-dependent lookup and names the case in its messages instead of
// dumping the struct's bytes.
void PrintTo(const line_case& c, std::ostream* os) { *os << c.what; }

class listing_lines : public testing::TestWithParam<line_case> {};

TEST_P(listing_lines, say_what_was_found)
{
    const line_case& c = GetParam();
    file_report r = c.report;
    // Points into the parameter, which outlives this local copy of the report.
    r.file = &c.file;
    EXPECT_EQ(listing_line(r), c.line);
}

// Block numbers count from 0 and runs are joined: missing at 3, 4, 5 and 7 reads "3-5,7". Problems
// are listed as missing, bad, doubtful, whatever their order on tape. Seconds keep one decimal
// (4.26 gives 4.3), baud rates none (726.6 gives 727), and a rate of 0 prints as "-".
INSTANTIATE_TEST_SUITE_P(
    listing, listing_lines,
    testing::Values(
        line_case{"recording_text_complete",
                  timed(tape_file("PROG    BAS", {good, good, good}), 12.34, 726.6),
                  {.host_name = "prog.bas", .text = true},
                  "12.3 s  prog.bas  \"PROG    BAS\"  3 records  text  727 baud  complete"},
        line_case{"image_one_record",
                  tape_file("DATA    BIN", {good}),
                  {.host_name = "data.bin"},
                  "-  data.bin  \"DATA    BIN\"  1 record  binary  -  complete"},
        line_case{"rate_not_measured",
                  timed(tape_file("DATA    BIN", {good}), 0, 0),
                  {.host_name = "data.bin"},
                  "0.0 s  data.bin  \"DATA    BIN\"  1 record  binary  -  complete"},
        line_case{"unnamed_with_ranges",
                  tape_file(nullptr, {good, good, good, missing, missing, missing, good, missing}),
                  {.host_name = "unnamed-2.partial"},
                  "-  unnamed-2.partial  -  8 records  binary  -  no header; missing blocks 3-5,7"},
        line_case{"every_problem_and_copies",
                  copies(tape_file("GAME    BAS", {bad, missing, doubtful, doubtful, good, bad, bad}), 3),
                  {.host_name = "game.bas.partial"},
                  "-  game.bas.partial  \"GAME    BAS\"  7 records  binary  -  "
                  "missing blocks 1; bad blocks 0,5-6; doubtful blocks 2-3; 3 copies"},
        line_case{"complete_from_two_copies",
                  copies(tape_file("DATA    BIN", {good, good}), 2),
                  {.host_name = "data.bin"},
                  "-  data.bin  \"DATA    BIN\"  2 records  binary  -  complete; 2 copies"},
        line_case{"name_changed",
                  tape_file("../X       ", {good}),
                  {.host_name = ".._x", .original_name = "../x", .name_changed = true},
                  "-  .._x  \"../X       \"  1 record  binary  -  complete; name changed from \"../x\""},
        line_case{"raw_bytes_escaped",
                  tape_file("A\nB\"\\\x9B     ", {good}),
                  {.host_name = "a_b"},
                  "-  a_b  \"A\\x0AB\\x22\\x5C\\x9B     \"  1 record  binary  -  complete"},
        line_case{"image_of_several_inputs",
                  tape_file("DATA    BIN", {good}),
                  {.host_name = "data.bin", .input = "take2.cas"},
                  "take2.cas  data.bin  \"DATA    BIN\"  1 record  binary  -  complete"},
        line_case{"recording_of_several_inputs",
                  timed(tape_file("DATA    BIN", {good}), 4.26, 2679.4),
                  {.host_name = "data.bin", .input = "take1.wav"},
                  "take1.wav 4.3 s  data.bin  \"DATA    BIN\"  1 record  binary  2679 baud  complete"}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

// The text flag is worked out from the image bytes here, so each image is filled by hand where
// tape_file()'s zeros won't do.
TEST(listing, describe_names_files_and_judges_text_by_what_came)
{
    std::vector<std::uint8_t> text_record(abc_record_size, 0);
    text_record[0] = 'A';
    text_record[1] = 0x03;

    // The second record has its ETX at offset 6 behind zeros, and the file must still count as
    // text.
    std::vector<std::uint8_t> closing(abc_record_size, 0);
    closing[6] = 0x03;

    recovered_file whole = tape_file("PROG    BAS", {good, good});
    whole.image = text_record;
    whole.image.insert(whole.image.end(), closing.begin(), closing.end());
    const file_report w = describe(whole, 0);
    EXPECT_EQ(w.host_name, "prog.bas");
    EXPECT_TRUE(w.text);
    EXPECT_FALSE(w.name_changed);

    // Incomplete: judged by its good records only, and named .partial.
    recovered_file part = tape_file("PROG    BAS", {good, missing});
    part.image = text_record;
    // The missing second record is filled with 0xFF, so counting its bytes would show in the
    // verdict.
    part.image.resize(2 * abc_record_size, 0xFF);
    const file_report p = describe(part, 0);
    EXPECT_EQ(p.host_name, "prog.bas.partial");
    EXPECT_TRUE(p.text);

    // The second argument supplies the number in the name. Without a header the file is partial
    // even though its one record is good.
    const file_report u = describe(tape_file(nullptr, {good}), 3);
    EXPECT_EQ(u.host_name, "unnamed-3.partial");
    EXPECT_FALSE(u.text) << "a record of zeros has no ETX";

    // Eight characters of name and three of extension lose their padding, gain a dot and turn
    // lower case. The slash becomes an underscore in host_name only; original_name keeps it.
    const file_report h = describe(tape_file("/ETC    PW ", {good}), 0);
    EXPECT_EQ(h.host_name, "_etc.pw");
    EXPECT_EQ(h.original_name, "/etc.pw");
    EXPECT_TRUE(h.name_changed);
}

} // namespace
