// Output formats: the two raw images and libsndfile's containers, the words
// of -f that name them, and the sample subtype a container is written in.
#pragma once

#include "abc/diagnostics.h"

#include <cstdio>
#include <optional>
#include <sndfile.h>
#include <string_view>

namespace tarnwik::encode {

constexpr int format_cas = 1;
constexpr int format_blk = 2;

// Sound format codes have a major type; the raw ones do not.
constexpr bool is_sndformat(int format) { return (format & SF_FORMAT_TYPEMASK) != 0; }

// libsndfile writes an SD2 recording as two files: the resource fork goes
// into "._name" beside the named one.
constexpr bool is_one_file(int format) { return (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_SD2; }

// The format a word names: a raw word, else the first of libsndfile's
// formats with that extension; exact, case and all.
std::optional<int> format_of_word(std::string_view word);

// The format an output's name picks: the text after the last dot of its last
// component, in lower case, looked up as format_of_word looks it up, then
// among the extensions people use (ogg, opus, mp3, aif, aifc, wave); WAV for
// a name without one. Gives the refusal of an extension that names no format.
file_error format_of_output_name(std::string_view path, int& format);

// The selectable formats, one "%-7s %s\n" row each.
void list_formats(std::FILE* f);

// Sets the subtype of sfinfo.format to the preferred one the library accepts
// for the container, channel count and sample rate.
void refine_format(SF_INFO& sfinfo);

} // namespace tarnwik::encode
