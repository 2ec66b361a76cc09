// Names off the tape must stay plain files inside the output folder, and
// nothing in them may reach the terminal, in a UTF-8 and a Latin-1 locale.
#include "decode/release/safe_name.h"
#include "test_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace tarnwik::decode;

namespace {

// Checks how names from a tape become output file names, listing text and column widths. The cases
// are written in UTF-8, and encode() turns both input and expected result into the charset of the
// locale, so one table serves the UTF-8 and the Latin-1 runs. Each test enters its locale before
// it calls the code under test, because which bytes form a printable character depends on it.
struct name_case {
    const char* what;
    std::string host; // in UTF-8
    std::string safe;
    bool changed;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.what; }

// Replacement goes by character, not by byte: U+0080 takes two bytes in UTF-8 but becomes one '_'.
// In "../etc/passwd" only the first dot and the slashes change, while a bare ".." loses both dots.
// In Latin-1 ÿ is the byte 0xFF, which is -1 as a signed char, and it must still pass as a letter.
const name_case name_cases[] = {
    {"plain", "prog.bas", "prog.bas", false},
    {"national_letter", "åke.bas", "åke.bas", false},
    {"leading_dot", ".abc", "_abc", true},
    {"dot_file", ".bashrc", "_bashrc", true},
    {"parent_path", "../etc/passwd", "_._etc_passwd", true},
    {"absolute", "/abs", "_abs", true},
    {"empty", "", "_", true},
    {"dot", ".", "_", true},
    {"dot_dot", "..", "__", true},
    {"nul", std::string("a\0b", 3), "a_b", true},
    {"control_bytes", "a\nb\x1b\x7f", "a_b__", true},
    {"c1_controls", "a\u0080b\u009Bc\u009F", "a_b_c_", true},
    {"latin1_letters_and_signs", "ÿé¤.bas", "ÿé¤.bas", false},
};

class safe_names : public testing::TestWithParam<std::tuple<test_locale, name_case>> {};

TEST_P(safe_names, stay_inside_the_folder)
{
    const auto& [loc, c] = GetParam();
    locale_guard guard;
    ENTER_LOCALE(guard, loc.name);
    const safe_name_result r = safe_name(encode(c.host, loc.latin1));
    EXPECT_EQ(r.name, encode(c.safe, loc.latin1));
    EXPECT_EQ(r.changed, c.changed);
    EXPECT_EQ(r.name.find('/'), std::string::npos);
    EXPECT_NE(r.name, ".");
    EXPECT_NE(r.name, "..");
}

INSTANTIATE_TEST_SUITE_P(safe_name, safe_names,
                         testing::Combine(testing::ValuesIn(both_locales), testing::ValuesIn(name_cases)),
                         [](const auto& param_info) {
                             // gtest needs unique names, so the locale goes in front of a label
                             // that occurs once per locale.
                             return std::string(std::get<0>(param_info.param).latin1 ? "latin1_" : "utf8_") +
                                    std::get<1>(param_info.param).what;
                         });

// What the listing shows: the same characters, but a path may stay a path.
TEST(safe_name, printable_text_keeps_paths_and_replaces_what_drives_a_terminal)
{
    locale_guard guard;
    ENTER_LOCALE(guard, utf8_locale.name);
    EXPECT_EQ(printable("../tape 1/räkna.wav"), "../tape 1/räkna.wav");
    EXPECT_EQ(printable("\x1b[2J\u009B2J"), "_[2J_2J");
    // 'b' cannot continue the character that 0xC3 begins, so 0xC3 alone is replaced and 'b' stays.
    // The literal is split because "\xC3b" would be read as one longer hex escape.
    EXPECT_EQ(printable("a\xC3" "b\xFF"), "a_b_") << "bytes that begin no character";
    EXPECT_EQ(printable(""), "");
    // Ten bytes in UTF-8, but nine columns.
    EXPECT_EQ(display_width("räkna.bas"), 9u);
    EXPECT_EQ(display_width("a\xC3"), 2u);
}

// ABC [ ] @ \ ^ are Ä Å É Ö Ü; what drives a terminal is replaced.
class tape_names : public testing::TestWithParam<test_locale> {};

TEST_P(tape_names, in_upper_case_with_the_national_letters)
{
    const test_locale& loc = GetParam();
    // Eight characters of name and three of extension, both padded with spaces; the dot is added
    // only when an extension is left, so "PROG" gets none.
    const struct {
        const char* field;
        const char* shown; // in UTF-8
    } cases[] = {
        {"R[KNA   BAS", "RÄKNA.BAS"},
        {"]KE@    \\^ ", "ÅKEÉ.ÖÜ"},
        {"PROG       ", "PROG"},
        {"A\x9B\x1B     TXT", "A__.TXT"},
    };
    locale_guard guard;
    ENTER_LOCALE(guard, loc.name);
    for (const auto& c : cases) {
        abc_name name{};
        // Copies the 11 characters without the terminating NUL, so a shorter field would be read
        // past its end.
        std::copy_n(c.field, 11, name.begin());
        EXPECT_EQ(tape_name(name), encode(c.shown, loc.latin1)) << c.field;
    }
}

INSTANTIATE_TEST_SUITE_P(safe_name, tape_names, testing::ValuesIn(both_locales),
                         [](const auto& param_info) { return std::string(param_info.param.tag); });

TEST(safe_name, tape_names_show_a_letter_the_locale_cannot_write_as_a_question_mark)
{
    locale_guard guard;
    ENTER_LOCALE(guard, "C");
    abc_name name{};
    std::copy_n("R[KNA   BAS", 11, name.begin());
    EXPECT_EQ(tape_name(name), "R?KNA.BAS");
}

} // namespace
