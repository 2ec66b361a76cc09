// Names off the tape, for the folder and for the terminal. The name comes
// off the tape, so it is outside input choosing a path: it must stay a plain
// file in the folder, and nothing in it may drive the terminal.
#pragma once

#include "abc/abc_name.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwik::decode {

struct safe_name_result {
    std::string name;
    bool changed = false;
};

// Multibyte text in the current locale with every character the locale does
// not call printable (iswprint), and every byte that begins no character,
// as '_'.
std::string printable(std::string_view text);

// As printable, and '/' becomes '_' too, as does a leading dot; an empty
// name, "." and ".." become underscores.
safe_name_result safe_name(std::string_view host);

// The ABC name as the machine shows it: upper case, the national letters in
// the current locale, a dot before the extension; printable.
std::string tape_name(const abc_name& name);

// Columns the text takes on a terminal.
std::size_t display_width(std::string_view text);

// The text as UTF-8, for libraries that take nothing else; a byte that
// begins no character becomes '?'.
std::string utf8_from_locale(std::string_view text);

} // namespace tarnwik::decode
