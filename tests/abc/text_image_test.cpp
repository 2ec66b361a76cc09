// A text image back to host text, against the encoder's own text layout.
#include "abc/text_image.h"
#include "abc/abc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Takes a std::string, so a caller with a NUL in its data must build the string with an explicit
// length.
std::vector<std::uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

struct text_case {
    const char* what;
    std::string host;     // what the encoder reads
    std::string expected; // what comes back: CR as LF
};

class text_round_trip : public testing::TestWithParam<text_case> {};

// Runs encoder and decoder against each other, so a change to the layout on one side alone fails
// here. The case of 253 bytes needs a second data record for its last byte, and the decoder must
// drop the ETX and zeros between the two.
TEST_P(text_round_trip, comes_back_as_host_text)
{
    const auto& c = GetParam();
    const abc_file f = make_abcfile(bytes(c.host)).value();
    // If the input were classed as binary, the checks below would say nothing about text records.
    ASSERT_TRUE(f.text) << c.what;
    ASSERT_TRUE(is_text_image(f.image)) << c.what;
    EXPECT_EQ(text_from_image(f.image), bytes(c.expected)) << c.what;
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
        std::string name = param_info.param.what;
        // By reference, so the label is changed in place. The cast matters because isalnum is
        // undefined for negative char values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Built by hand, not taken from the encoder, so the recogniser is also held to a fixed layout: ETX
// at offset 6, zeros elsewhere.
std::vector<std::uint8_t> closing_record()
{
    std::vector<std::uint8_t> r(abc_record_size, 0);
    r[6] = 0x03;
    return r;
}

std::vector<std::uint8_t> text_record(const std::string& s)
{
    std::vector<std::uint8_t> r(abc_record_size, 0);
    std::copy(s.begin(), s.end(), r.begin());
    // The ETX directly follows the text: "10 A\r" puts it at offset 5, with 247 zeros after it. A
    // text of 253 bytes or more would not fit.
    r[s.size()] = 0x03;
    return r;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> records)
{
    std::vector<std::uint8_t> out;
    for (const auto& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

TEST(text_image, records_with_short_lines_are_text_too)
{
    // As a machine writes them: lines not cut at 252 bytes.
    const auto image = join({text_record("10 A\r"), text_record("20 B\r"), closing_record()});
    ASSERT_TRUE(is_text_image(image));
    // Only the text before each ETX is joined, so the padding leaves no gap between the lines.
    EXPECT_EQ(text_from_image(image), bytes("10 A\n20 B\n"));
}

// The damaged records are followed by a correct closing record, so they can only be refused for
// their own fault.
TEST(text_image, anything_else_is_not_a_text_image)
{
    auto no_etx = text_record("ABC");
    no_etx[3] = 'D';
    auto after_etx = text_record("ABC");
    // Far behind the ETX at offset 3, so the whole padding has to be checked, not just its first
    // byte.
    after_etx[100] = 'x';
    auto zero_before = text_record("AB C");
    zero_before[2] = 0;
    const struct {
        const char* what;
        std::vector<std::uint8_t> image;
    } cases[] = {
        {"nothing", {}},
        {"no closing record", join({text_record("A")})},
        {"closing record not last", join({closing_record(), text_record("A")})},
        {"record without ETX", join({no_etx, closing_record()})},
        {"bytes after ETX", join({after_etx, closing_record()})},
        {"zero before ETX", join({zero_before, closing_record()})},
        {"not whole records", std::vector<std::uint8_t>(300, 0)},
        {"binary image", make_abcfile(bytes(std::string("\x00\x01\x80", 3)))->image},
    };
    // The label is printed on failure, and EXPECT lets the remaining images be tried.
    for (const auto& c : cases)
        EXPECT_FALSE(is_text_image(c.image)) << c.what;
}

} // namespace
