// Host names to ABC names: characters decoded in the current locale and
// mapped into the Swedish 7-bit character set of the ABC80/ABC800.
#include "abc/abc_name.h"

#include <algorithm>
#include <cwchar>
#include <optional>

namespace {

// The host characters a name may hold, then a terminating 0.
constexpr std::array<wchar_t, 79> srcset = {
    L'0', L'1', L'2', L'3', L'4', L'5', L'6', L'7', L'8', L'9',
    L'_', L'.',
    L'\u00C9',
    L'A', L'B', L'C', L'D', L'E', L'F', L'G', L'H', L'I', L'J', L'K', L'L', L'M',
    L'N', L'O', L'P', L'Q', L'R', L'S', L'T', L'U', L'V', L'W', L'X', L'Y', L'Z',
    L'\u00C4', L'\u00D6', L'\u00C5', L'\u00DC', L'\u00C6', L'\u00D8',
    L'\u00E9',
    L'a', L'b', L'c', L'd', L'e', L'f', L'g', L'h', L'i', L'j', L'k', L'l', L'm',
    L'n', L'o', L'p', L'q', L'r', L's', L't', L'u', L'v', L'w', L'x', L'y', L'z',
    L'\u00E4', L'\u00F6', L'\u00E5', L'\u00FC', L'\u00E6', L'\u00F8',
    L'\0',
};

// The ABC code of the srcset character at the same index. The machines have
// no Æ or Ø: they fold into Ä and Ö, and lower case folds into upper case.
constexpr std::array<std::uint8_t, 79> dstset = {
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
    '_', '.',
    0x40,
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
    'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
    0x5B, 0x5C, 0x5D, 0x5E, 0x5B, 0x5C,
    0x40,
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
    'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
    0x5B, 0x5C, 0x5D, 0x5E, 0x5B, 0x5C,
    0x00,
};

constexpr std::size_t name_length = 8;
constexpr std::size_t field_length = abc_name_length;

// The ABC code of `wc`, or nothing when the character is not in the table.
std::optional<std::uint8_t> abc_code(wchar_t wc)
{
    const auto end = srcset.end() - 1; // the terminator is no character
    const auto it = std::find(srcset.begin(), end, wc);
    if (it == end)
        return std::nullopt;
    return dstset[static_cast<std::size_t>(it - srcset.begin())];
}

// Decodes one character from the front of `src` and drops its bytes. Empty
// when the bytes form no valid (or no complete) character; `src` then keeps
// them, so they count as input left over.
std::optional<wchar_t> next_char(std::string_view& src, std::mbstate_t& state)
{
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, src.data(), src.size(), &state);
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0)
        return std::nullopt;
    src.remove_prefix(n);
    return wc;
}

// The string as a C string would see it: up to its first NUL.
std::string_view up_to_nul(std::string_view src)
{
    return src.substr(0, src.find('\0'));
}

} // namespace

int mangle_name(abc_name& dst, std::string_view src)
{
    std::fill(dst.begin(), dst.begin() + field_length, std::uint8_t{' '});
    dst[field_length] = 0x00;

    src = up_to_nul(src);
    if (const auto slash = src.rfind('/'); slash != std::string_view::npos)
        src.remove_prefix(slash + 1);

    std::mbstate_t state{};
    std::size_t pos = 0;
    while (!src.empty()) {
        const auto wc = next_char(src, state);
        if (!wc)
            return -1;
        // Every dot restarts the extension, so the last one decides it.
        if (*wc == L'.') {
            pos = name_length;
            continue;
        }
        dst[pos++] = abc_code(*wc).value_or(std::uint8_t{'_'});
        if (pos == field_length)
            break;
    }
    return src.empty() ? 0 : -1;
}
