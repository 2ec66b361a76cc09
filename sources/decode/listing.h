// What the listing says about each recovered file, one line per file.
#pragma once

#include "decode/assembler.h"

#include <span>
#include <string>

struct file_report {
    const recovered_file* file = nullptr;
    std::string host_name;     // as written (with .partial when incomplete)
    std::string original_name; // as unmangled, when the host name had to be changed
    bool name_changed = false;
    bool text = false;
    std::string input;         // the input holding the first copy, named when there are several
};

// "complete", or which blocks are missing, bad or doubtful.
std::string state_text(const recovered_file& f);

// Position, host name, ABC name, records, text or binary, data rate, state.
std::string listing_line(const file_report& r);

// Bytes as a quoted string, with anything not printable as \xNN.
std::string quoted(std::string_view bytes);

// The host name of a recovered file and how the listing shows it; files
// without a header are called unnamed-N, counting from 1 in the run.
file_report describe(const recovered_file& f, std::size_t unnamed_number);

// Damaged blocks of one input that went into no file, `blocks` their
// indices there: where they lie, after the input's name when `name_input`.
std::string stray_line(const recording& rec, std::span<const std::size_t> blocks, bool name_input);

// One block as -v shows it: where (in seconds, or its place in a raw image
// counting from 0), what, and whether it passed its checks.
std::string block_line(const tape_block& tb, bool timed, std::size_t index);
