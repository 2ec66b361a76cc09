// ABC file images both ways: reading the input, text/binary classification,
// record layout and the size limit; and a text image read back as host text.
#include "abc/abc_file.h"
#include "abc/stream.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// The length comes from the view, so a NUL inside the text is kept when the caller passes an
// explicit size, as the three-byte binary case at the end does. Bytes such as 0xC3 keep their
// value even where char is signed.
bytes text_bytes(std::string_view s)
{
    return bytes(s.begin(), s.end());
}

bytes repeat(std::size_t n, std::uint8_t value)
{
    // Parentheses select the count-and-value constructor; braces would be taken as a list of two
    // bytes.
    return bytes(n, value);
}

// Joins the parts in order and checks no size, so each expected image must itself add up to whole
// records of 253 bytes, as 6 + 1 + 246 does for the closing record.
bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Last record of every text image: ETX at offset 6 among zeros.
const bytes closing_record = concat({repeat(6, 0x00), {0x03}, repeat(246, 0x00)});

// Null when no temporary file can be made, so callers assert on the result before they use it.
file_ptr stream_with(const bytes& data)
{
    file_ptr f(std::tmpfile());
    if (f) {
        std::fwrite(data.data(), 1, data.size(), f.get());
        // Puts the reader at byte 0. C also requires a reposition or flush between writing and
        // reading on the same stream.
        std::rewind(f.get());
    }
    return f;
}

TEST(read_input, reads_from_where_the_stream_stands_and_leaves_it_open)
{
    const auto f = stream_with(text_bytes("HEADERbody"));
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fseek(f.get(), 6, SEEK_SET), 0);

    // Old contents must be replaced, not appended to.
    bytes contents = text_bytes("stale");
    EXPECT_EQ(read_input(f.get(), contents), 0);
    EXPECT_EQ(contents, text_bytes("body"));
    // Still open and at its end: the caller owns it.
    EXPECT_EQ(std::ftell(f.get()), 10);
}

TEST(read_input, reads_input_larger_than_one_chunk_whole)
{
    // The odd size leaves a partial last read for any even chunk size. The i / 251 term keeps the
    // pattern from repeating every 256 bytes (byte 0 is 0, byte 256 is 1), so a lost or swapped
    // chunk shows up in the comparison.
    bytes data(300001);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto f = stream_with(data);
    ASSERT_TRUE(f);

    bytes contents;
    EXPECT_EQ(read_input(f.get(), contents), 0);
    EXPECT_EQ(contents, data);
}

TEST(read_input, reports_the_error_of_a_failed_read)
{
    // A stream opened for writing only cannot be read.
    file_ptr f(std::fopen("/dev/null", "wb"));
    ASSERT_TRUE(f);
    bytes contents;
    // The errno value itself is returned, not -1 or a short result passed off as success.
    EXPECT_EQ(read_input(f.get(), contents), EBADF);
}

TEST(is_text, only_nul_etx_and_bytes_from_0x80_make_input_binary)
{
    for (unsigned b = 0; b < 256; ++b) {
        // The byte under test sits between plain characters, so it alone decides the outcome. 0x7F
        // is the highest value that still counts as text.
        const bytes input = {'1', '0', static_cast<std::uint8_t>(b), 'R', '\n'};
        const bool binary = b == 0x00 || b == 0x03 || b >= 0x80;
        EXPECT_EQ(is_text(input), !binary) << "byte " << b;
    }
    // Empty input is text, which is why its image is a closing record and not zero bytes long.
    EXPECT_TRUE(is_text({}));
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct image_case {
    const char* name;
    bytes input;
    bool text;
    bytes image;
};

// Text is cut every 252 bytes, and each piece gets an ETX and zeros up to 253, with the closing
// record last. The 24 bytes of the three-line program thus take 24 + 1 + 228. Binary input gets
// neither ETX nor closing record, only zeros up to a whole record: 254 bytes become 506.
const image_case image_cases[] = {
    {"empty_input_is_the_closing_record_alone", {}, true, closing_record},
    {"lines_become_cr_and_the_record_ends_with_etx",
     text_bytes("10 PRINT\n20 GOTO 10\nRUN\n"), true,
     concat({{0x31, 0x30, 0x20, 0x50, 0x52, 0x49, 0x4E, 0x54, 0x0D, 0x32, 0x30, 0x20,
              0x47, 0x4F, 0x54, 0x4F, 0x20, 0x31, 0x30, 0x0D, 0x52, 0x55, 0x4E, 0x0D},
             {0x03}, repeat(228, 0x00), closing_record})},
    {"full_text_record_has_etx_as_its_last_byte",
     concat({repeat(251, 'x'), {'\n'}}), true,
     concat({repeat(251, 'x'), {0x0D, 0x03}, closing_record})},
    {"text_record_boundary_falls_every_252_bytes", repeat(253, 'y'), true,
     concat({repeat(252, 'y'), {0x03}, {'y', 0x03}, repeat(251, 0x00), closing_record})},
    {"crlf_keeps_its_cr", text_bytes("A\r\nB"), true,
     concat({{'A', 0x0D, 0x0D, 'B', 0x03}, repeat(248, 0x00), closing_record})},
    {"control_characters_stay_text_and_unchanged",
     {0x01, 0x02, 0x04, 0x09, 0x0C, 0x1A, 0x1F, 0x7F}, true,
     concat({{0x01, 0x02, 0x04, 0x09, 0x0C, 0x1A, 0x1F, 0x7F, 0x03}, repeat(244, 0x00),
             closing_record})},
    {"high_byte_makes_input_binary_and_unconverted",
     text_bytes("\xC3\x85ke\n"), false,
     concat({{0xC3, 0x85, 'k', 'e', '\n'}, repeat(248, 0x00)})},
    {"etx_makes_input_binary", {'A', 0x03, '\n'}, false,
     concat({{'A', 0x03, '\n'}, repeat(250, 0x00)})},
    {"single_nul_is_one_zero_record", {0x00}, false, repeat(253, 0x00)},
    {"binary_of_one_record_gets_no_padding", concat({{0x00}, repeat(252, 0xAA)}), false,
     concat({{0x00}, repeat(252, 0xAA)})},
    {"binary_is_padded_to_whole_records", concat({{0xFF}, repeat(253, 'z')}), false,
     concat({{0xFF}, repeat(253, 'z'), repeat(252, 0x00)})},
};

// Without this, a failure would print the parameter as raw bytes. It must stay in the namespace of
// its type for the test library to find it.
void PrintTo(const image_case& c, std::ostream* os) { *os << c.name; }

class make_abcfile_layout : public testing::TestWithParam<image_case> {};

TEST_P(make_abcfile_layout, builds_the_records)
{
    const auto& c = GetParam();
    // value() throws when there is no file, which fails the test instead of reading an empty
    // result.
    const abc_file file = make_abcfile(c.input).value();
    EXPECT_EQ(file.text, c.text);
    // Compared apart from the contents, so that a wrong record count is reported as two plain
    // numbers.
    EXPECT_EQ(file.image.size(), c.image.size());
    EXPECT_EQ(file.image, c.image);
    // The length computed from the input size alone must agree with the image really built.
    EXPECT_EQ(abcfile_length(c.input.size(), c.text), c.image.size());
}

INSTANTIATE_TEST_SUITE_P(cases, make_abcfile_layout, testing::ValuesIn(image_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Input size and kind, the image length they lead to, and whether that length is within the limit.
struct fit_case {
    std::uint64_t size;
    bool text;
    std::uint64_t length;
    bool fits;
};

// 8488077 records of 253 bytes (2147483481) is the most below 2^31.
const fit_case fit_cases[] = {
    {2147483481, false, 2147483481, true},
    {2147483482, false, 2147483734, false},
    // 8488076 data records of 252 bytes plus the closing record.
    {2138995152, true, 2147483481, true},
    {2138995153, true, 2147483734, false},
    // Past 32 bits the length must not wrap back into range.
    {4294967296, false, 4294967468, false},
};

// Both functions take only a size, so the limit is tested without allocating gigabytes. One byte
// past 2147483481 starts a new record and gives 2147483734, above 2147483647. The last case would
// wrap to 172 in 32 bits and seem to fit.
TEST(abcfile_fits, limit_is_a_signed_32_bit_image_length)
{
    for (const auto& c : fit_cases) {
        EXPECT_EQ(abcfile_length(c.size, c.text), c.length) << c.size;
        EXPECT_EQ(abcfile_fits(c.size, c.text), c.fits) << c.size;
    }
}



struct text_case {
    const char* what;
    std::string host;     // what the encoder reads
    std::string expected; // what comes back: CR as LF
};

void PrintTo(const text_case& c, std::ostream* os) { *os << c.what; }

class text_round_trip : public testing::TestWithParam<text_case> {};

// The encoder writes LF as CR and leaves a CR alone, so the two cannot be told apart afterwards:
// "A\r\nB\r" is stored as A CR CR B CR and comes back as "A\n\nB\n".
TEST_P(text_round_trip, comes_back_as_host_text)
{
    const auto& c = GetParam();
    const abc_file f = make_abcfile(text_bytes(c.host)).value();
    ASSERT_TRUE(f.text) << c.what;
    // Asserted before decoding, so text_from_image is only given an image that was recognised as
    // text.
    ASSERT_TRUE(is_text_image(f.image)) << c.what;
    EXPECT_EQ(text_from_image(f.image), text_bytes(c.expected)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    text_image, text_round_trip,
    testing::Values(text_case{"empty", "", ""},
                    text_case{"lines", "10 PRINT\n20 GOTO 10\nRUN\n", "10 PRINT\n20 GOTO 10\nRUN\n"},
                    text_case{"no line end", "RUN", "RUN"},
                    text_case{"252 bytes: ETX last", std::string(251, 'A') + "\n",
                              std::string(251, 'A') + "\n"},
                    text_case{"253 bytes", std::string(253, 'B'), std::string(253, 'B')},
                    text_case{"several records", std::string(1000, 'C'), std::string(1000, 'C')},
                    text_case{"CR comes back as LF", "A\r\nB\r", "A\n\nB\n"},
                    text_case{"control bytes", "\x01\x02\x04\x1f\x7f", "\x01\x02\x04\x1f\x7f"}),
    [](const auto& param_info) {
        // Test names allow no spaces or punctuation, so "252 bytes: ETX last" becomes
        // "252_bytes__ETX_last". Labels must still differ after this.
        std::string name = param_info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// The text may be at most 252 bytes long, since the ETX behind it must still fall inside the
// record.
bytes text_record(const std::string& s)
{
    bytes r(abc_record_size, 0);
    std::copy(s.begin(), s.end(), r.begin());
    r[s.size()] = 0x03;
    return r;
}

TEST(text_image, records_with_short_lines_are_text_too)
{
    // As a machine writes them: lines not cut at 252 bytes.
    const auto image = concat({text_record("10 A\r"), text_record("20 B\r"), closing_record});
    ASSERT_TRUE(is_text_image(image));
    EXPECT_EQ(text_from_image(image), text_bytes("10 A\n20 B\n"));
}

// Each image breaks one rule of the text layout, so a check that is dropped shows up under its own
// label.
TEST(text_image, anything_else_is_not_a_text_image)
{
    auto no_etx = text_record("ABC");
    // Overwrites the ETX at offset 3, leaving ABCD and zeros.
    no_etx[3] = 'D';
    auto after_etx = text_record("ABC");
    after_etx[100] = 'x';
    auto zero_before = text_record("AB C");
    // Replaces the space, so a zero stands among the characters while the ETX stays at offset 4.
    zero_before[2] = 0;
    const struct {
        const char* what;
        std::vector<std::uint8_t> image;
    } cases[] = {
        {"nothing", {}},
        {"no closing record", concat({text_record("A")})},
        {"closing record not last", concat({closing_record, text_record("A")})},
        {"record without ETX", concat({no_etx, closing_record})},
        {"bytes after ETX", concat({after_etx, closing_record})},
        {"zero before ETX", concat({zero_before, closing_record})},
        {"not whole records", std::vector<std::uint8_t>(300, 0)},
        {"binary image", make_abcfile(text_bytes(std::string_view("\x00\x01\x80", 3)))->image},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(is_text_image(c.image)) << c.what;
}

} // namespace
