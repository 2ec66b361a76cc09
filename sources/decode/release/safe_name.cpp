/*
 * Rewrites or measures text one locale character at a time. A single walker, for_each_character,
 * splits the text, and the functions built on it differ in what they append or add up for each
 * character. They depend on the current LC_CTYPE locale, so the same bytes can give another result
 * under another locale. Undecodable bytes arrive as WEOF, so the callers need no error handling
 * for their input.
 */
#include "decode/release/safe_name.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <wchar.h>

namespace tarnwik::decode {

namespace {

constexpr char replacement = '_';

// Calls f(bytes, c) for each character of multibyte text in the current
// locale; a byte that begins no character comes alone, as WEOF.
template <class F>
void for_each_character(std::string_view text, F f)
{
    std::mbstate_t state{};
    while (!text.empty()) {
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, text.data(), text.size(), &state);
        auto c = static_cast<std::wint_t>(wc);
        // An incomplete sequence at the end (-2) is treated like an invalid one: a single byte is
        // passed on and decoding starts afresh at the next.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{}; // undefined after a failed conversion
            n = 1;
            c = WEOF;
        } else if (n == 0) {
            // mbrtowc returns 0 for a NUL; without a length of 1 the loop would never advance.
            n = 1; // NUL
        }
        f(text.substr(0, n), c);
        text.remove_prefix(n);
    }
}

bool is_printable(std::wint_t c)
{
    return c != WEOF && std::iswprint(c);
}

// Every character that is not printable, or is a path separator when
// `separators` holds, becomes the replacement.
std::string replaced(std::string_view text, bool separators, bool& changed)
{
    std::string out;
    out.reserve(text.size());
    for_each_character(text, [&](std::string_view bytes, std::wint_t c) {
        if (is_printable(c) && !(separators && c == L'/')) {
            out += bytes;
        } else {
            out += replacement;
            // Set here but never cleared, so the caller must start it as false.
            changed = true;
        }
    });
    return out;
}

} // namespace

std::string printable(std::string_view text)
{
    bool changed = false;
    return replaced(text, false, changed);
}

safe_name_result safe_name(std::string_view host)
{
    safe_name_result r;
    r.name = replaced(host, true, r.changed);
    if (r.name.empty() || r.name == "." || r.name == "..") {
        // Keeps the length, so ".." gives "__", while an empty name gives "_"; front() below
        // therefore has a character to look at.
        r.name.assign(std::max<std::size_t>(r.name.size(), 1), replacement);
        r.changed = true;
    }
    // A leading dot would hide the file, or make it one a shell reads.
    if (r.name.front() == '.') {
        r.name.front() = replacement;
        r.changed = true;
    }
    return r;
}

std::string tape_name(const abc_name& name)
{
    const std::string lower = unmangle_filename(name_field(name));
    std::string out;
    std::mbstate_t state{};
    for_each_character(lower, [&](std::string_view bytes, std::wint_t c) {
        if (!is_printable(c)) {
            out += replacement;
            return;
        }
        // MB_LEN_MAX covers the longest character of any supported locale, so wcrtomb has room
        // enough.
        char buf[MB_LEN_MAX];
        const std::size_t n = std::wcrtomb(buf, static_cast<wchar_t>(std::towupper(c)), &state);
        if (n == static_cast<std::size_t>(-1)) {
            out += bytes; // no upper case the locale can write: as it is
            state = std::mbstate_t{};
        } else {
            out.append(buf, n);
        }
    });
    return out;
}

std::size_t display_width(std::string_view text)
{
    std::size_t width = 0;
    for_each_character(text, [&](std::string_view, std::wint_t c) {
        const int w = c == WEOF ? 1 : ::wcwidth(static_cast<wchar_t>(c));
        // wcwidth gives -1 for a character that is not printable; it counts as one column, like
        // the '_' that printable would put there. Wide characters can add 2, combining ones 0.
        width += w < 0 ? 1 : static_cast<std::size_t>(w);
    });
    return width;
}

std::string utf8_from_locale(std::string_view text)
{
    std::string out;
    for_each_character(text, [&](std::string_view, std::wint_t c) {
        if (c == WEOF || c > 0x10FFFF) {
            out += '?';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte takes the bits above the low six: U+00E9 gives 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC gives 0xE2 0x82 0xAC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    });
    return out;
}

} // namespace tarnwik::decode
