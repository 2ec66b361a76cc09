/*
 * Converts text between UTF-8 and a 7-bit set in which national letters take the codes of some
 * ASCII punctuation. One table serves both directions: encoding searches it by character, decoding
 * by code. Encoding stops at the first character with no place in the set and describes it in a
 * text_fault, so text it accepts reads back unchanged apart from a dropped byte-order mark and the
 * folded letters.
 */
#include "abc/national_text.h"

#include <algorithm>
#include <array>

namespace {

struct letter {
    std::uint8_t code;
    char32_t host;
};

// The letters on their codes; the first of a code is the one read back.
constexpr letter letters[] = {
    {0x40, U'\u00C9'}, {0x5B, U'\u00C4'}, {0x5C, U'\u00D6'}, {0x5D, U'\u00C5'}, {0x5E, U'\u00DC'},
    {0x60, U'\u00E9'}, {0x7B, U'\u00E4'}, {0x7C, U'\u00F6'}, {0x7D, U'\u00E5'}, {0x7E, U'\u00FC'},
    {0x5B, U'\u00C6'}, {0x5C, U'\u00D8'}, {0x7B, U'\u00E6'}, {0x7C, U'\u00F8'},
};

constexpr std::uint8_t nul = 0x00, etx = 0x03, lf = 0x0A;

bool is_letter_code(std::uint8_t b)
{
    return std::any_of(std::begin(letters), std::end(letters), [&](const letter& l) { return l.code == b; });
}

// One UTF-8 character from the front of `in`; its length, or 0 when the
// bytes form none (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t decode_utf8(std::span<const std::uint8_t> in, char32_t& c)
{
    // The input must hold at least one byte; the caller's loop condition sees to that.
    const std::uint8_t b = in[0];
    std::size_t n;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b < 0xE0) {
        n = 2, c = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
        n = 3, c = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
        n = 4, c = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (in.size() < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((in[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: 0xC3 0x84 starts as 3 and becomes 3 * 64 + 4 =
        // 0xC4, which is Ä.
        c = c << 6 | (in[i] & 0x3Fu);
    }
    // The minimum catches overlong forms that the lead byte lets through: 0xE0 0x80 0x80 decodes
    // to 0, below 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

void append_utf8(std::vector<std::uint8_t>& out, char32_t c)
{
    // Only the letters come here: all below U+0800.
    out.push_back(static_cast<std::uint8_t>(0xC0 | c >> 6));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
}

} // namespace

std::optional<text_fault> abc_text_from_utf8(std::span<const std::uint8_t> in,
                                             std::vector<std::uint8_t>& out)
{
    constexpr std::array<std::uint8_t, 3> bom = {0xEF, 0xBB, 0xBF};
    std::size_t at = 0;
    if (in.size() >= bom.size() && std::equal(bom.begin(), bom.end(), in.begin()))
        at = bom.size();
    out.clear();
    out.reserve(in.size());
    text_fault fault;
    for (std::size_t n; at < in.size(); at += n) {
        char32_t c = 0;
        n = decode_utf8(in.subspan(at), c);
        fault.at = at;
        fault.size = n;
        if (n == 0) {
            fault.not_utf8 = true;
            // Nothing was decoded, so the raw byte is reported as the character.
            fault.character = in[at];
            fault.size = 1;
            return fault;
        }
        if (c < 0x80) {
            const auto b = static_cast<std::uint8_t>(c);
            // A plain [ is refused because its code, 0x5B, would read back as Ä.
            if (b == nul || b == etx || is_letter_code(b)) {
                fault.character = c;
                return fault;
            }
            // Counts only the line feeds already passed, so a later fault carries the line it
            // stands on.
            fault.line += b == lf;
            out.push_back(b);
            continue;
        }
        const auto l = std::find_if(std::begin(letters), std::end(letters), [&](const letter& x) { return x.host == c; });
        if (l == std::end(letters)) {
            fault.character = c;
            return fault;
        }
        out.push_back(l->code);
    }
    return std::nullopt;
}

std::vector<std::uint8_t> utf8_from_abc_text(std::span<const std::uint8_t> text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (const std::uint8_t b : text) {
        // The first match wins, so 0x5B reads back as Ä and not as Æ, which stands later in the
        // table.
        const auto l = std::find_if(std::begin(letters), std::end(letters), [&](const letter& x) { return x.code == b; });
        if (l == std::end(letters))
            out.push_back(b);
        else
            append_utf8(out, l->host);
    }
    return out;
}
