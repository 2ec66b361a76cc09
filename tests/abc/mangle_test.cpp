// Host names to ABC name fields, in a UTF-8 and in a Latin-1 locale: the same
// name must give the same field whatever the locale's encoding.
#include "abc/abc_name.h"
#include "test_locale.h"
#include "test_name.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace {

std::string field_text(const abc_name& field)
{
    return std::string(field.begin(), field.begin() + 11);
}

struct mangle_case {
    const char* input; // UTF-8
    const char* field; // bytes 0-10
    int result;
};

std::string_view case_text(const mangle_case& c) { return c.input; }
void PrintTo(const mangle_case& c, std::ostream* os) { *os << '"' << c.input << '"'; }

const mangle_case mangle_cases[] = {
    {"hello.txt", "HELLO   TXT", 0},
    {"dir/sub/\u00C5ke.bas", "]KE     BAS", 0},
    {"\u00E6ble.\u00F8l", "[BLE    \\L ", 0},
    {"\u00E9t\u00E9", "@T@        ", 0},
    {"\u00C9\u00C4\u00D6\u00C5\u00DC\u00C6\u00D8", "@[\\]^[\\    ", 0},
    {"\u00E4\u00F6\u00E5\u00FC_09", "[\\]^_09    ", 0},
    {"stdin", "STDIN      ", 0},
    {"ABCDEFGHIJK", "ABCDEFGHIJK", 0},
    {"ABCDEFGHIJKL", "ABCDEFGHIJK", -1},
    {"ABCDEFGH.IJK", "ABCDEFGHIJK", 0},
    {"ABCDEFGHI.TXT", "ABCDEFGHTXT", 0},
    {"ABCDEFGHIJ.X", "ABCDEFGHXJ ", 0},
    {"ABCDEFGHIJK.TXT", "ABCDEFGHIJK", -1},
    {"A.B.C", "A       C  ", 0},
    {"A.TEXT", "A       TEX", -1},
    {"A.TEXT.B", "A       TEX", -1},
    {"ABC.TXT.", "ABC     TXT", -1},
    {"ABC.TX.", "ABC     TX ", 0},
    {"ABC.", "ABC        ", 0},
    {".abc", "        ABC", 0},
    {".profile", "        PRO", -1},
    {"A B.C D", "A_B     C_D", 0},
    // Only the slash separates directories; other letters become _.
    {"a\\b:c-\u00FF~", "A_B_C___   ", 0},
    {"dir/", "           ", 0},
    {"", "           ", 0},
};

class mangle_name_field : public testing::TestWithParam<std::tuple<test_locale, mangle_case>> {};

TEST_P(mangle_name_field, matches_the_abc_name)
{
    const auto& [loc, c] = GetParam();
    locale_guard guard;
    ENTER_LOCALE(guard, loc.name);

    abc_name field;
    field.fill(0xEE);
    EXPECT_EQ(mangle_name(field, encode(c.input, loc.latin1)), c.result);
    EXPECT_EQ(field_text(field), c.field);
    EXPECT_EQ(field[11], 0x00);
}

INSTANTIATE_TEST_SUITE_P(cases, mangle_name_field,
                         testing::Combine(testing::ValuesIn(both_locales), testing::ValuesIn(mangle_cases)),
                         localised_case_name<mangle_case>);

// Bytes that form no character end the name as input left over; in Latin-1
// every byte is a character.
struct raw_case {
    test_locale loc;
    std::string_view input; // already in the locale's encoding
    const char* field;
    int result;
};

void PrintTo(const raw_case& c, std::ostream* os) { *os << c.loc.name << " \"" << c.input << '"'; }

const raw_case raw_cases[] = {
    {utf8_locale, "AB\xFF.BAS", "AB         ", -1},
    {utf8_locale, "A\xC3", "A          ", -1},
    {utf8_locale, "\xC3\x85\xC3", "]          ", -1},
    {latin1_locale, "AB\xFF.BAS", "AB_     BAS", 0},
    {latin1_locale, "A\xC3", "A_         ", 0},
    // A C string ends at its NUL, slash or not after it.
    {utf8_locale, std::string_view("AB\0/CD.X", 8), "AB         ", 0},
    {latin1_locale, std::string_view("AB\0/CD.X", 8), "AB         ", 0},
};

class mangle_name_bytes : public testing::TestWithParam<raw_case> {};

TEST_P(mangle_name_bytes, stop_where_the_locale_says)
{
    const auto& c = GetParam();
    locale_guard guard;
    ENTER_LOCALE(guard, c.loc.name);

    abc_name field;
    EXPECT_EQ(mangle_name(field, c.input), c.result);
    EXPECT_EQ(field_text(field), c.field);
}

INSTANTIATE_TEST_SUITE_P(cases, mangle_name_bytes, testing::ValuesIn(raw_cases),
                         [](const auto& param_info) {
                             return std::string(param_info.param.loc.tag) + "_" +
                                    case_name(param_info.param.input, param_info.index);
                         });

} // namespace
