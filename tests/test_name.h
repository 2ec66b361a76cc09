// Names of parameterised cases as ctest shows them: letters, digits and '_'.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

// `text` with every other ASCII character as '_' and every byte from 0x80
// as xHH; the case's index after it keeps names of like texts apart.
inline std::string case_name(std::string_view text, std::size_t index)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 || b == 0) {
            name += 'x';
            name += hex[b >> 4];
            name += hex[b & 15];
        } else {
            name += std::isalnum(b) ? ch : '_';
        }
    }
    return name + "_" + std::to_string(index);
}
