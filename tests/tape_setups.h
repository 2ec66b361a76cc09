// The three set-ups at which the decoder's tests and benches measure tapes
// of our own encoder: 44100 Hz and 11025 Hz at the ABC80 rate, and 44100 Hz
// with the data blocks at the ABC800 rate (-F). Headers always go at the
// ABC80 rate.
#pragma once

#include "abc/cas_block.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct tape_setup {
    const char* name; // as a bench prints it
    const char* id;   // as a test is named
    int samplerate;
    std::uint32_t data_baud;
};

inline constexpr tape_setup tape_setups[] = {
    {"44100 Hz 727", "44100_hz_727_baud", 44100, abc80_baudrate},
    {"11025 Hz 727", "11025_hz_727_baud", 11025, abc80_baudrate},
    {"44100 Hz -F", "44100_hz_2679_baud_data", 44100, abc800_baudrate},
};

// The encoder's words for the set-up's data rate.
inline std::vector<std::string> rate_args(const tape_setup& s)
{
    if (s.data_baud == abc800_baudrate)
        return {"-F"};
    return {"-b", std::to_string(s.data_baud)};
}

inline void PrintTo(const tape_setup& s, std::ostream* os)
{
    *os << s.id;
}
