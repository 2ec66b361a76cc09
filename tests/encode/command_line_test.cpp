// The words of -f, asked of the library in-process.
#include "encode/command_line.h"
#include "format_words.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>

using namespace tarnwik::encode;

namespace {

struct word_case {
    const char* word;
    int format;
};

// The library's extensions, the first of several formats with one
// extension winning.
const word_case sound_words[] = {
    {"wav", SF_FORMAT_WAV},    {"mat", SF_FORMAT_MAT4},   {"oga", SF_FORMAT_OGG},
    {"flac", SF_FORMAT_FLAC},  {"aiff", SF_FORMAT_AIFF},  {"au", SF_FORMAT_AU},
    {"raw", SF_FORMAT_RAW},    {"rf64", SF_FORMAT_RF64},  {"m1a", SF_FORMAT_MPEG},
};

TEST(getformatarg, maps_words_to_format_codes)
{
    for (const raw_word_case& c : raw_format_words)
        EXPECT_EQ(getformatarg(c.word), c.format) << c.word;
    for (const word_case& c : sound_words)
        EXPECT_EQ(getformatarg(c.word), c.format) << c.word;
}

TEST(getformatarg_death_test, unknown_words_end_the_run)
{
    for (const char* word : unknown_format_words)
        EXPECT_EXIT(getformatarg(word), testing::ExitedWithCode(1),
                    "unknown output format: " + std::string(word) + "\nKnown formats are:\n")
            << word;
}

} // namespace
