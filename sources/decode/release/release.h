// Each recovered file written and listed once it is finished: a complete
// file as soon as its last record is in, while its input is still read; any
// other when the input ends (a later copy on the tape may still mend it, and
// only the end tells that none comes). With several inputs, whose copies of
// a file are merged, every file waits for the last input.
#pragma once

#include "decode/assemble/assembler.h"
#include "decode/release/listing.h"
#include "decode/release/writer.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tarnwik::decode {

// What the command line asks of the release.
struct release_options {
    bool raw_records = false;       // text files as their records too
    bool utf8 = false;              // text files as UTF-8
    bool overwrite = false;         // existing files replaced
    bool verbose = false;           // the listing's longer lines
    bool tape_image = false;        // a cas or blk image is written too
    bool listing_on_stderr = false; // standard output carries an image or the picture
};

struct release_state {
    release_options options;
    const output_folder* folder = nullptr; // none with -l
    listing_layout layout;
    listing_printer listing{stdout, "stdout"};
    std::vector<std::string> input_names; // as the listing shows them, when there are several
    std::set<std::string> written;        // two different files of one run never share a name
    // Complete files already out, by name, record count and contents (two
    // saves of one name are two files), with the name each was written as.
    std::map<std::tuple<abc_name, std::uint32_t, std::uint64_t>, std::string> released;
    bool failed = false;                  // a file incomplete, or not written
    // The intact headers of the input being read, as far as it has been
    // looked at: where each lies, and its file's name and record count.
    std::vector<std::pair<std::size_t, std::pair<abc_name, std::uint32_t>>> headers;
    std::size_t looked_at = 0;
};

// `inputs` as messages name them: a file, or "stdin".
release_state start_release(const release_options& options, const output_folder* folder,
                            std::span<const std::string> inputs);

// With one input: the blocks that have come of it so far, of which those
// after `looked_at` are new. A file whose header came is assembled from the
// copies after its headers alone (so each block costs the blocks of its own
// file, not of the tape) and released once complete.
void release_complete(release_state& rs, const recording& rec);

// The input has ended: every file not yet released, in tape order. A file
// released complete that a later copy has since put in doubt is listed
// again, as it now stands. Gives every file as released (its host name,
// text-ness and nominal rate), in the order of `files`: what the tape images
// and the picture read too.
std::vector<file_report> release_rest(release_state& rs, std::span<const recovered_file> files);

} // namespace tarnwik::decode
