// The -f words of the raw images, and words -f does not know: one table
// each, for the tests of the lookup and of the program.
#pragma once

#include "encode/output_format.h"

namespace tarnwik::encode {

struct raw_word_case {
    const char* word;
    int format;
    const char* option; // the option that means the same
};

inline constexpr raw_word_case raw_format_words[] = {
    {"cas", format_cas, "-C"}, {"bin", format_cas, "-C"},   {"binary", format_cas, "-C"},
    {"blk", format_blk, "-B"}, {"block", format_blk, "-B"}, {"blocks", format_blk, "-B"},
};

// Case counts, no prefix or longer word matches, and only libsndfile's
// extensions name its formats (Ogg's is "oga").
inline constexpr const char* unknown_format_words[] = {"WAV", "Wav", "wa", "ogg", "cass", "mp3"};

} // namespace tarnwik::encode
