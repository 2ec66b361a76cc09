// A named output that a failed run cannot leave half-written, nor cost the
// user an old file of that name: it is written inside a hidden temporary
// folder beside the name, under the name's own last component (libsndfile
// writes it into some containers), and renamed over the name only when the
// run is complete. Any failure, and SIGINT, SIGTERM, SIGHUP or SIGXFSZ,
// removes it.
//
// A symbolic link to a regular file is followed: the new file is written
// beside the link's target and renamed over the target, so the link stays.
//
// Written in place, as a plain open would: a link to anything else,
// anything but a regular file, a file with more than one name or of another owner (a
// rename would part the names or hand the file to us), a file we may not
// write (refused as before), any file in a folder we may not write, and a
// recording that libsndfile writes as two files (SD2, with its resource fork
// "._name" beside it), since two files cannot be put in place at once.
#pragma once

#include "abc/diagnostics.h"

#include <string>
#include <sys/types.h>

namespace tarnwik::encode {

struct output_target {
    std::string path;      // what to open: the name, or its place in the temporary folder
    std::string destination; // what the file is renamed to: the name, or a link's target
    std::string folder;    // the temporary folder; empty when written in place
    bool replaces = false; // an old file goes when the new one is put in place
    mode_t mode = 0;       // the old file's permissions and group, kept
    gid_t group = 0;
};

// Sets where `name` is written, with the temporary folder made when there is
// to be one. Where none can be made for a new name, the name is written in
// place, and its open reports what is wrong as it always did; where none can
// be made beside an old file for another reason than the folder's
// permissions (a full disk, say), gives why, with the old file untouched.
file_error prepare_target(const std::string& name, bool one_file, output_target& target);

// After the output's final close: puts it in place, or gives why it could
// not.
file_error commit_target(output_target& target, const std::string& name);

} // namespace tarnwik::encode
