#include "encode/output_format.h"

#include "abc/diagnostics.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>

namespace tarnwik::encode {
namespace {

// Preference among sample subtypes, indexed by subtype code; lower wins, and
// a code without an entry ranks as code + 100. The delta-coded and small PCM
// subtypes come first: the signal has two levels, so nothing is lost.
constexpr std::array<int, 82> priorities = [] {
    std::array<int, 82> p{};
    p[SF_FORMAT_DPCM_16] = 1;
    p[SF_FORMAT_PCM_16] = 2;
    p[SF_FORMAT_DPCM_8] = 3;
    p[SF_FORMAT_PCM_S8] = 4;
    p[SF_FORMAT_PCM_U8] = 5;
    p[SF_FORMAT_ULAW] = 6;
    p[SF_FORMAT_ALAW] = 7;
    p[SF_FORMAT_PCM_24] = 8;
    p[SF_FORMAT_PCM_32] = 9;
    p[SF_FORMAT_FLOAT] = 10;
    p[SF_FORMAT_DOUBLE] = 11;
    return p;
}();

// sf_format_check accepts these, but libsndfile 1.2.0 cannot encode them:
// preferring them would leave MPEG output impossible to write.
constexpr std::array<int, 2> unwritable_subtypes = {SF_FORMAT_MPEG_LAYER_I,
                                                    SF_FORMAT_MPEG_LAYER_II};

int count_of(int command)
{
    int count = 0;
    sf_command(nullptr, command, &count, sizeof count);
    return count;
}

SF_FORMAT_INFO format_info(int command, int index)
{
    SF_FORMAT_INFO sfi{};
    sfi.format = index;
    sf_command(nullptr, command, &sfi, sizeof sfi);
    return sfi;
}

int priority_of(int subtype)
{
    const auto i = static_cast<std::size_t>(subtype);
    if (subtype >= 0 && i < priorities.size() && priorities[i] != 0)
        return priorities[i];
    return subtype + 100;
}

// The raw images, as the listing shows them, and every word that names one.
struct raw_format {
    const char* word;
    const char* name;
};
constexpr raw_format raw_formats[] = {
    {"cas", "unmodulated cassette data"},
    {"blk", "cassette block data without framing"},
};

struct raw_word {
    std::string_view word;
    int format;
};
constexpr raw_word raw_words[] = {
    {"cas", format_cas}, {"bin", format_cas},   {"binary", format_cas},
    {"blk", format_blk}, {"block", format_blk}, {"blocks", format_blk},
};

// Extensions in common use that name no libsndfile major format.
constexpr raw_word common_extensions[] = {
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {"aif", SF_FORMAT_AIFF},
    {"aifc", SF_FORMAT_AIFF},
    {"wave", SF_FORMAT_WAV},
};

} // namespace

std::optional<int> format_of_word(std::string_view word)
{
    for (const raw_word& r : raw_words)
        if (word == r.word)
            return r.format;
    const int count = count_of(SFC_GET_FORMAT_MAJOR_COUNT);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO sfi = format_info(SFC_GET_FORMAT_MAJOR, i);
        if (sfi.extension && word == sfi.extension)
            return sfi.format;
    }
    return std::nullopt;
}

file_error format_of_output_name(std::string_view path, int& format)
{
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const std::size_t dot = last.rfind('.');
    format = SF_FORMAT_WAV;
    if (dot == std::string_view::npos || dot + 1 == last.size())
        return {};
    // Lower case in ASCII only: the words are ASCII, whatever the locale.
    std::string ext(last.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (const auto named = format_of_word(ext)) {
        format = *named;
        return {};
    }
    for (const raw_word& r : common_extensions)
        if (ext == r.word) {
            format = r.format;
            return {};
        }
    return {"", "unknown output format ." + std::string(last.substr(dot + 1)) + ": name one with -f"};
}

void list_formats(std::FILE* f)
{
    for (const raw_format& r : raw_formats)
        std::fprintf(f, "%-7s %s\n", r.word, r.name);
    const int count = count_of(SFC_GET_FORMAT_MAJOR_COUNT);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO sfi = format_info(SFC_GET_FORMAT_MAJOR, i);
        std::fprintf(f, "%-7s %s\n", sfi.extension, sfi.name);
    }
}

void refine_format(SF_INFO& sfinfo)
{
    const int count = count_of(SFC_GET_FORMAT_SUBTYPE_COUNT);
    int best_format = sfinfo.format;
    int best_priority = INT_MAX;
    for (int i = 0; i < count; ++i) {
        const int subtype = format_info(SFC_GET_FORMAT_SUBTYPE, i).format;
        if (subtype == 0 || std::find(unwritable_subtypes.begin(), unwritable_subtypes.end(), subtype) != unwritable_subtypes.end())
            continue;
        sfinfo.format = (sfinfo.format & ~SF_FORMAT_SUBMASK) | (subtype & SF_FORMAT_SUBMASK);
        if (!sf_format_check(&sfinfo))
            continue;
        const int priority = priority_of(subtype);
        if (priority < best_priority) {
            best_format = sfinfo.format;
            best_priority = priority;
        }
    }
    sfinfo.format = best_format;
}

} // namespace tarnwik::encode
