// Text both ways between UTF-8 and the machines' Swedish 7-bit character
// set, where É Ä Ö Å Ü stand on the codes of @ [ \ ] ^ and é ä ö å ü on
// those of ` { | } ~.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The first character of a text that the machines' set cannot hold.
struct text_fault {
    std::size_t line = 1;     // counted from 1 by LF
    char32_t character = 0;   // what the bytes decode to
    bool not_utf8 = false;    // the bytes form no UTF-8 character
    std::size_t at = 0, size = 0; // its bytes in the input (one when not UTF-8)
};

// UTF-8 text into the machines' codes, Æ Ø æ ø folded into Ä Ö ä ö and a
// byte-order mark at the start dropped; every other byte of ASCII kept,
// but none that the letters take, nor NUL or ETX (a text record's end).
// Gives the first fault, and `out` then holds the text up to it.
std::optional<text_fault> abc_text_from_utf8(std::span<const std::uint8_t> in,
                                             std::vector<std::uint8_t>& out);

// The machines' text back into UTF-8: the codes of the national letters as
// the letters, every other byte unchanged.
std::vector<std::uint8_t> utf8_from_abc_text(std::span<const std::uint8_t> text);
