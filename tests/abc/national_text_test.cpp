// UTF-8 text to the machines' Swedish 7-bit set and back.
#include "abc/national_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string str(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(national_text, letters_take_the_codes_of_the_swedish_set)
{
    std::vector<std::uint8_t> out;
    // É Ä Ö Å Ü on @ [ \ ] ^, é ä ö å ü on ` { | } ~; Æ Ø æ ø as Ä Ö ä ö.
    ASSERT_FALSE(abc_text_from_utf8(bytes("ÉÄÖÅÜéäöåü ÆØæø"), out));
    EXPECT_EQ(str(out), "@[\\]^`{|}~ [\\{|");
    // ASCII and controls other than NUL and ETX pass unchanged; a leading
    // byte-order mark goes.
    ASSERT_FALSE(abc_text_from_utf8(bytes("\xEF\xBB\xBF" "10 PRINT \"RÄKNA UT\"\r\n\t\x01\x7F"), out));
    EXPECT_EQ(str(out), "10 PRINT \"R[KNA UT\"\r\n\t\x01\x7F");
    ASSERT_FALSE(abc_text_from_utf8({}, out));
    EXPECT_TRUE(out.empty());
}

TEST(national_text, the_first_character_the_set_cannot_hold_is_named_with_its_line)
{
    struct fault_case {
        std::string text;
        std::size_t line;
        char32_t character;
        bool not_utf8;
        std::size_t at, size;
    } cases[] = {
        {"A\nB\n[", 3, U'[', false, 4, 1},
        {"@", 1, U'@', false, 0, 1},
        {"x\n\n`{|}~", 3, U'`', false, 3, 1},
        {"ok\\", 1, U'\\', false, 2, 1},
        {"a]", 1, U']', false, 1, 1},
        {"^", 1, U'^', false, 0, 1},
        {"10 A=1\n20 \xE2\x82\xAC", 2, U'\u20AC', false, 10, 3}, // €
        {"ñ", 1, U'\u00F1', false, 0, 2},
        {"\xF0\x9F\x98\x80", 1, U'\U0001F600', false, 0, 4},
        {std::string("a\0b", 3), 1, 0, false, 1, 1},
        {"a\x03", 1, 3, false, 1, 1},
        {"\n\xC4", 2, 0xC4, true, 1, 1},        // Latin-1 Ä, not UTF-8
        {"\xC3\x28", 1, 0xC3, true, 0, 1},      // a broken sequence
        {"\xC0\xAF", 1, 0xC0, true, 0, 1},      // overlong
        {"\xED\xA0\x80", 1, 0xED, true, 0, 1},  // a surrogate
        {"\xEF\xBB\xBF\xEF\xBB\xBF", 1, U'\uFEFF', false, 3, 3}, // a second mark is a character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> out;
        const auto fault = abc_text_from_utf8(bytes(c.text), out);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->line, c.line);
        EXPECT_EQ(fault->character, c.character);
        EXPECT_EQ(fault->not_utf8, c.not_utf8);
        EXPECT_EQ(fault->at, c.at);
        EXPECT_EQ(fault->size, c.size);
    }
}

TEST(national_text, the_machines_text_comes_back_with_its_letters)
{
    EXPECT_EQ(str(utf8_from_abc_text(bytes("@[\\]^`{|}~ R[KNA UT\n"))), "ÉÄÖÅÜéäöåü RÄKNA UT\n");
    // Other bytes as they are, those no typed text holds included.
    const std::string other = "\x01\t\r\x7F\x80\xFF AZaz09";
    EXPECT_EQ(str(utf8_from_abc_text(bytes(other))), other);
}

} // namespace
