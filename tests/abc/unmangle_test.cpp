// ABC name fields back to host text, in a UTF-8 and in a Latin-1 locale, and
// in a locale that cannot express the national letters.
#include "abc/abc_name.h"
#include "test_locale.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace {

// Bytes 0-10 of a name field, written out as a string of 11 characters.
std::string unmangle(std::string_view field)
{
    std::array<std::uint8_t, 11> in{};
    std::copy(field.begin(), field.end(), in.begin());
    return unmangle_filename(in);
}

struct unmangle_case {
    std::string_view field; // 11 bytes
    std::string_view text;  // UTF-8
};

std::string_view case_text(const unmangle_case& c) { return c.field; }
void PrintTo(const unmangle_case& c, std::ostream* os) { *os << '"' << c.field << '"'; }

const unmangle_case unmangle_cases[] = {
    {"HELLO   TXT", "hello.txt"},
    {"]KE     BAS", "\u00E5ke.bas"},
    {"[BLE    \\L ", "\u00E4ble.\u00F6l"},
    {"ABCDEFGHIJK", "abcdefgh.ijk"},
    {"STDIN      ", "stdin"},
    {"A B      X ", "ab.x"},
    {"X        A ", "x.a"},
    {"        ABC", ".abc"},
    {"           ", ""},
    {"DIR     Ufd", "dir"},
    {"DIR     UFD", "dir.ufd"},
    {"DIR     ufd", "dir.ufd"},
    // The national letters in both cases, ¤ and ÿ, and Latin-1 from 0x80.
    {"@[\\]^`{|   ", "\u00E9\u00E4\u00F6\u00E5\u00FC\u00E9\u00E4\u00F6"},
    {"}~\x7F$\xC5\xFF\x80" "a   ", "\u00E5\u00FC\u00FF\u00A4\u00C5\u00FF\u0080a"},
    {"_09        ", "_09"},
    // A NUL is written and counted like any character.
    {std::string_view("A\0B        ", 11), std::string_view("a\0b", 3)},
};

class unmangle_filename_text : public testing::TestWithParam<std::tuple<test_locale, unmangle_case>> {};

TEST_P(unmangle_filename_text, is_lower_case_without_spaces)
{
    const auto& [loc, c] = GetParam();
    locale_guard guard;
    ENTER_LOCALE(guard, loc.name);

    EXPECT_EQ(unmangle(c.field), encode(c.text, loc.latin1));
}

INSTANTIATE_TEST_SUITE_P(cases, unmangle_filename_text,
                         testing::Combine(testing::ValuesIn(both_locales), testing::ValuesIn(unmangle_cases)),
                         localised_case_name<unmangle_case>);

TEST(unmangle_filename, length_counts_bytes_of_the_locale)
{
    locale_guard guard;
    ENTER_LOCALE(guard, utf8_locale.name);
    EXPECT_EQ(unmangle("]KE     BAS").size(), 8u);
}

TEST(unmangle_filename, letter_the_locale_lacks_becomes_a_question_mark)
{
    // The C locale is plain ASCII.
    locale_guard guard;
    ENTER_LOCALE(guard, "C");
    EXPECT_EQ(unmangle("]KE     BAS"), "?ke.bas");
    EXPECT_EQ(unmangle("[BLE    \\L "), "?ble.?l");
}

TEST(unmangle_filename, undoes_mangle_name_up_to_case)
{
    struct round_trip {
        const char* name;
        const char* text;
    };
    const round_trip cases[] = {
        {"PROG.BAS", "prog.bas"},
        {"\u00C5ke.bas", "\u00E5ke.bas"},
        {"\u00C6ble.\u00D8l", "\u00E4ble.\u00F6l"},
        {"\u00C9T\u00DC", "\u00E9t\u00FC"},
    };
    locale_guard guard;
    ENTER_LOCALE(guard, utf8_locale.name);
    for (const auto& c : cases) {
        abc_name field;
        ASSERT_EQ(mangle_name(field, c.name), 0) << c.name;
        EXPECT_EQ(unmangle_filename(std::span<const std::uint8_t, 11>(field.data(), 11)), c.text) << c.name;
    }
}

} // namespace
