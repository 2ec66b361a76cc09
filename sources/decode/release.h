// Each recovered file written and listed once it is finished: a complete
// file as soon as its last record is in, while its input is still read; any
// other when the input ends (a later copy on the tape may still mend it, and
// only the end tells that none comes). With several inputs, whose copies of
// a file are merged, every file waits for the last input.
#pragma once

#include "decode/assembler.h"
#include "decode/command_line.h"
#include "decode/listing.h"
#include "decode/writer.h"

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct release_state {
    settings s;
    const output_folder* folder = nullptr; // none with -l
    listing_layout layout;
    listing_printer listing{stdout, "stdout"};
    std::vector<std::string> input_names; // as the listing shows them, when there are several
    std::set<std::string> written;        // two different files of one run never share a name
    std::set<std::pair<abc_name, std::uint32_t>> released; // complete files already out
    bool failed = false;                  // a file incomplete, or not written
};

release_state start_release(const settings& s, const output_folder* folder, std::span<char*> inputs);

// The complete files of the one input being read, not yet released.
void release_complete(release_state& rs, std::span<const recovered_file> files);

// The input has ended: every file not yet released, in tape order. A file
// released complete that a later copy has since put in doubt is listed
// again, as it now stands. What the tape images and the picture need of
// each file comes back in `names` and `rates`.
void release_rest(release_state& rs, std::span<const recovered_file> files, std::vector<std::string>& names,
                  std::vector<std::uint32_t>& rates);
