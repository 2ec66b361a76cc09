// ABC names back to host text in the current locale, for labels a person
// reads: lower case, national letters restored.
#include "abc/abc_name.h"

#include <algorithm>
#include <climits>
#include <cwchar>

namespace {

struct char_mapping {
    std::uint8_t abc;
    wchar_t host;
};

// Where an ABC byte does not stand for the character of its own number: the
// Swedish letters on the ASCII bracket codes, and upper case folded to lower.
constexpr char_mapping national[] = {
    {0x24, L'\u00A4'},
    {0x40, L'\u00E9'},
    {0x5B, L'\u00E4'}, {0x5C, L'\u00F6'}, {0x5D, L'\u00E5'}, {0x5E, L'\u00FC'},
    {0x60, L'\u00E9'},
    {0x7B, L'\u00E4'}, {0x7C, L'\u00F6'}, {0x7D, L'\u00E5'}, {0x7E, L'\u00FC'},
    {0x7F, L'\u00FF'},
};

// Host character of every ABC byte; 0x80-0xFF are taken as Latin-1.
constexpr std::array<wchar_t, 256> my_tolower = [] {
    std::array<wchar_t, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = static_cast<wchar_t>(b);
    for (std::size_t b = 'A'; b <= 'Z'; ++b)
        table[b] = static_cast<wchar_t>(b - 'A' + 'a');
    for (const auto& m : national)
        table[m.abc] = m.host;
    return table;
}();

constexpr std::size_t name_length = 8;

// A directory's extension on the ABC800, never written as part of a name.
constexpr std::array<std::uint8_t, 3> ufd_extension = {0x55, 0x66, 0x64};
constexpr std::array<std::uint8_t, 3> no_extension = {' ', ' ', ' '};

void append_char(std::string& out, wchar_t wc, std::mbstate_t& state)
{
    char buf[MB_LEN_MAX];
    const std::size_t n = std::wcrtomb(buf, wc, &state);
    if (n == static_cast<std::size_t>(-1)) {
        // The locale cannot express it; a failed conversion leaves the state
        // undefined, so start afresh.
        out += '?';
        state = std::mbstate_t{};
        return;
    }
    out.append(buf, n);
}

void append_field(std::string& out, std::span<const std::uint8_t> field, std::mbstate_t& state)
{
    for (const std::uint8_t b : field)
        if (b != ' ')
            append_char(out, my_tolower[b], state);
}

} // namespace

std::string unmangle_filename(std::span<const std::uint8_t, abc_name_length> in)
{
    std::string out;
    std::mbstate_t state{};

    append_field(out, in.first<name_length>(), state);
    const auto ext = in.last<3>();
    if (!std::equal(ext.begin(), ext.end(), no_extension.begin()) &&
        !std::equal(ext.begin(), ext.end(), ufd_extension.begin())) {
        append_char(out, L'.', state);
        append_field(out, ext, state);
    }

    // A stateful encoding must end in its initial shift state; the NUL that
    // wcrtomb adds for that is the string's end, not part of it.
    char buf[MB_LEN_MAX];
    const std::size_t n = std::wcrtomb(buf, L'\0', &state);
    if (n != static_cast<std::size_t>(-1) && n > 1)
        out.append(buf, n - 1);
    return out;
}

bool is_abc_text(std::span<const std::uint8_t, abc_name_length> in)
{
    return std::all_of(in.begin(), in.end(), [](std::uint8_t b) { return b >= 0x20 && b < 0x80; });
}
