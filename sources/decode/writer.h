// Writing recovered files into the output folder, and only there.
#pragma once

#include "abc/diagnostics.h"
#include "abc/stream.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct output_folder {
    std::string path;
    unique_fd dir;
};

// Opens the folder, making it and its parents first when it is missing
// (mode 0777 less the umask); gives why it could not.
file_error open_output_folder(const char* path, output_folder& folder);

// The name as messages show it.
std::string display_path(const output_folder& folder, const std::string& name);

struct write_result {
    bool written = false;
    std::string reason; // when not written: why, as the listing says it
    file_error error;   // and as standard error says it
};

// A file's bytes, piece by piece: each call gives the next piece, and an
// empty one at the end. A large file need never be held whole.
using byte_pieces = std::function<std::span<const std::uint8_t>()>;

// All the bytes as one piece; they must outlive the pieces' use.
byte_pieces one_piece(std::span<const std::uint8_t> bytes);

// Writes the pieces as the file `name` directly in the folder, never through a
// link and never onto anything but a plain file. Without `overwrite` an
// existing entry is never replaced and a half-written file is removed. With
// it the file is written under a temporary name and renamed over the old
// entry (a plain file or a link, which is replaced, not followed) only when
// complete, so a failed write leaves the old file as it was.
write_result write_recovered(const output_folder& folder, const std::string& name,
                             const byte_pieces& pieces, bool overwrite);

// Writes a whole output the user named, "-" being standard output: a new or
// plain file under a temporary name in its folder, renamed over the name
// when complete (an old file keeps its bytes until then, and its
// permissions after); a link, device or FIFO written through, in place.
// Gives why it could not be written.
file_error write_named_output(const char* path, std::span<const std::uint8_t> bytes);
