// Writing recovered files into the output folder, and only there.
#pragma once

#include "abc/diagnostics.h"
#include "abc/stream.h"
#include "decode/input/interrupt.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwik::decode {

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
    std::string name;          // the name it has in the folder
    bool already_there = false; // a file of that name held these bytes: nothing written
    bool taken_in_run = false;  // the name asked for is another file's of this run
    bool existed = false;       // a file of other bytes had it: written under the next free name
    std::string reason; // when not written: why, as the listing says it
    file_error error;   // and as standard error says it
};

// The n-th name for a file whose name is taken: "prog~2.bas", the
// extension kept.
std::string next_free_name(const std::string& name, unsigned n);

// Temporary files that a run stopped by force left in the folder, by name.
std::vector<std::string> stale_temporaries(const output_folder& folder);

// A file's bytes, piece by piece: each call gives the next piece, and an
// empty one at the end. A large file need never be held whole.
using byte_pieces = std::function<std::span<const std::uint8_t>()>;

// All the bytes as one piece; they must outlive the pieces' use.
byte_pieces one_piece(std::span<const std::uint8_t> bytes);

// Writes the pieces as the file `name` directly in the folder, never through
// a link and never onto anything but a plain file: under a hidden temporary
// name, put in place only when whole, so that no file under its own name is
// cut short and a failed write leaves nothing behind. With `overwrite` the
// old entry (a plain file or a link, which is replaced, not followed) goes.
// Without it an existing entry is never replaced: where it holds the same
// bytes nothing is written, else the file takes the next free name. A name
// in `taken` (another file's of this run) is never used.
write_result write_recovered(const output_folder& folder, const std::string& name,
                             const byte_pieces& pieces, bool overwrite, const std::set<std::string>& taken);

// An output the user named (-C, -B, -p), made ready before any input is
// read: "-" standard output; a link, device or FIFO, written through in
// place; else a temporary beside the name, renamed over it when complete
// (an old file keeps its bytes until then, and its permissions after). The
// temporary goes with it unless it was put in place.
struct named_output {
    std::string path;
    bool to_stdout = false;
    bool through = false;
    output_folder folder;
    std::string name; // in the folder
    std::string temp;
    unique_fd fd;     // on the temporary
    mode_t mode = 0;
    bool old_file = false;
    std::optional<removed_on_stop> on_stop; // the temporary, should a second stop end the run

    named_output() = default;
    named_output(const named_output&) = delete;
    named_output& operator=(const named_output&) = delete;
    ~named_output();
};

// Checks the output and makes its temporary; an existing file is replaced
// only with `overwrite`. Gives why it cannot be written.
file_error prepare_named_output(const char* path, bool overwrite, named_output& out);

// Writes the whole output; gives why it could not be.
file_error write_named_output(named_output& out, std::span<const std::uint8_t> bytes);

} // namespace tarnwik::decode
