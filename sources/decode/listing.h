// What the listing says about each recovered file, one line per file, and
// what -v says about each block.
#pragma once

#include "decode/assembler.h"

#include <span>
#include <string>
#include <vector>

struct file_report {
    const recovered_file* file = nullptr;
    std::string host_name;     // as written (with .partial when incomplete)
    std::string original_name; // as unmangled, when the host name had to be changed
    bool name_changed = false;
    bool text = false;
    std::string input;         // the input holding the first copy, named when there are several
    std::string not_written;   // why the file was not written, when it was not
};

// Lines appear as files finish, so the columns have fixed widths that fit
// the usual values; only the input column is as wide as the run's longest
// input name.
struct listing_layout {
    std::size_t input_width = 0; // 0: one input, no input column
    bool raw_names = false;      // the 11 bytes of the ABC name too (-v)
};

// "complete", or which blocks are missing, bad or doubtful.
std::string state_text(const recovered_file& f);

// Input, position, host name, ABC name, records, text or binary, data rate,
// state.
std::string listing_line(const file_report& r, const listing_layout& layout);

// Bytes as a quoted string, with anything not printable as \xNN.
std::string quoted(std::string_view bytes);

// The host name of a recovered file and how the listing shows it; files
// without a header are called unnamed-N, counting from 1 in the run.
file_report describe(const recovered_file& f, std::size_t unnamed_number);

// Damaged blocks of one input that went into no file, `blocks` their
// indices there: where the first lies, how many, and where each lies.
std::string stray_line(const recording& rec, std::span<const std::size_t> blocks,
                       const std::string& input, const listing_layout& layout);

// Each block of an input as -v shows it, in order: where (in seconds, or its
// place in a raw image counting from 0), what, and whether it passed its
// checks. A damaged block's number is shown only where the blocks around it
// vouch for it; elsewhere it is "block ?".
std::vector<std::string> block_lines(std::span<const tape_block> blocks, bool timed);
