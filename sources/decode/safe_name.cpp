/*
 * Replaces bytes one for one to make a plain file name, so different host names can come out
 * alike.
 */
#include "decode/safe_name.h"

#include <algorithm>

namespace {

bool is_unsafe_byte(unsigned char c)
{
    return c == '/' || c < 0x20 || c == 0x7F;
}

} // namespace

safe_name_result safe_name(std::string_view host)
{
    safe_name_result r{std::string(host), false};
    for (char& c : r.name)
        if (is_unsafe_byte(static_cast<unsigned char>(c))) {
            c = '_';
            r.changed = true;
        }
    if (r.name.empty() || r.name == "." || r.name == "..") {
        // Keeps the length, but at least one: ".." gives "__", an empty name "_".
        r.name.assign(std::max<std::size_t>(r.name.size(), 1), '_');
        r.changed = true;
    }
    return r;
}
