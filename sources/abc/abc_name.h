// ABC names both ways: host paths to the 11-character name field of a header
// block, and name fields back to host text. Both follow the current locale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// 8 name and 3 extension characters in the ABC character set, space-filled,
// then a terminating 0x00.
constexpr std::size_t abc_name_length = 11;
using abc_name = std::array<std::uint8_t, abc_name_length + 1>;

// Host path (multibyte, current locale) to ABC name field. Returns 0 when the
// whole name was placed, -1 when input was left over.
int mangle_name(abc_name& dst, std::string_view src);

// Whether a name field holds only characters of the machines' 7-bit set,
// as every name a machine or mangle_name writes does: no control byte, none
// above 0x7F.
bool is_abc_text(std::span<const std::uint8_t, abc_name_length> in);

// ABC name field (bytes 0-10) back to host text in the current locale:
// lower case, spaces dropped, a dot before a non-empty extension.
std::string unmangle_filename(std::span<const std::uint8_t, abc_name_length> in);

// The name field of an abc_name, without its terminating 0x00.
inline std::span<const std::uint8_t, abc_name_length> name_field(const abc_name& name)
{
    return std::span<const std::uint8_t, abc_name_length>(name.data(), abc_name_length);
}
