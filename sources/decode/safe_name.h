// Host names for recovered files. The name comes off the tape, so it is
// outside input choosing a path: it must stay a plain file in the folder.
#pragma once

#include <string>
#include <string_view>

struct safe_name_result {
    std::string name;
    bool changed = false;
};

// '/', NUL and other control bytes become '_'; an empty name, "." and ".."
// become underscores.
safe_name_result safe_name(std::string_view host);
