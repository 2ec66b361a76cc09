// The input word: which file is read and what its ABC name is made from.
#include "encode/input.h"
#include "test_locale.h"

#include <clocale>
#include <gtest/gtest.h>

using namespace tarnwik::encode;

namespace {

struct word_case {
    const char* word;
    const char* file;
    bool is_stdin;
    const char* name_source;
};

constexpr word_case word_cases[] = {
    {"prog.bas", "prog.bas", false, "prog.bas"},
    {"games/prog.bas", "games/prog.bas", false, "prog.bas"},
    {"my_prog.bas", "my_prog.bas", false, "prog.bas"},
    {"data.bin=PROG.BAS", "data.bin", false, "PROG.BAS"},
    {"a=b=c", "a=b", false, "c"},
    {"data.bin=my-prog", "data.bin=my-prog", false, "prog"},
    {"data.bin=", "data.bin", false, "data.bin"},
    {"notes~", "notes~", false, "notes~"},
    {"-", "-", true, "stdin"},
    {"", "", true, "stdin"},
    {"=PROG.BAS", "", true, "PROG.BAS"},
    {"-=PROG.BAS", "-", true, "PROG.BAS"},
};

TEST(input_word, splits_as_the_backward_scan_says)
{
    std::setlocale(LC_ALL, "C");
    for (const auto& c : word_cases) {
        input_word w = split_input_word(c.word);
        EXPECT_EQ(w.file, c.file) << c.word;
        EXPECT_EQ(w.is_stdin, c.is_stdin) << c.word;
        EXPECT_EQ(w.name_source, c.name_source) << c.word;
    }
}

// In a multibyte locale a national letter is a letter, not a stop.
TEST(input_word, national_letters_are_letters_in_utf8)
{
    locale_guard guard;
    ENTER_LOCALE(guard, utf8_locale.name);
    EXPECT_EQ(split_input_word("dir/\xC3\x85ke.bas").name_source, "\xC3\x85ke.bas");
    input_word w = split_input_word("data.bin=\xC3\x85ke.bas");
    EXPECT_EQ(w.file, "data.bin");
    EXPECT_EQ(w.name_source, "\xC3\x85ke.bas");
    // A byte that forms no character still stops the scan.
    EXPECT_EQ(split_input_word("x\xFFprog.bas").name_source, "prog.bas");
    // In the C locale the same bytes stop it, as they always did.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(split_input_word("dir/\xC3\x85ke.bas").name_source, "ke.bas");
    EXPECT_EQ(split_input_word("data.bin=\xC3\x85ke.bas").file, "data.bin=\xC3\x85ke.bas");
}

} // namespace
