// What the listing says about each recovered file, one line per file, and
// what -v says about each block.
#pragma once

#include "decode/assemble/assembler.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace tarnwik::decode {

struct file_report {
    const recovered_file* file = nullptr;
    std::string host_name;     // as written (with .partial when incomplete)
    std::string original_name; // as unmangled, when the host name had to be changed
    bool name_changed = false;
    bool text = false;
    bool text_known = true;    // false: no data block came to tell by
    std::string input;         // the input holding the first copy, named when there are several
    std::string not_written;   // why the file was not written, when it was not
    std::string written_as;    // the name it was written under, when not host_name
    bool existed = false;      // a file of other bytes had host_name
    bool already_there = false; // a file of its name held its bytes: nothing written
    std::uint32_t nominal_rate = 0; // the data rate the writer's clock gave; 0 when not measured
    double speed = 0;               // the playback speed, 1 on speed
    double weakest_db = std::numeric_limits<double>::quiet_NaN(); // its weakest block's figure, of all found
    std::size_t failed_blocks = 0;  // damaged blocks placed in it
    bool partly_in_image = false;   // in a tape image with its good blocks only
};

// Lines appear as files finish, so the columns have fixed widths that fit
// the usual values; only the input column is as wide as the run's longest
// input name.
struct listing_layout {
    std::size_t input_width = 0; // 0: one input, no input column
    bool verbose = false;        // the 11 bytes of the ABC name, the measured rate and speed too (-v)
};

// The records a file is written with: all of a complete one; of any other
// those up to the highest that came (a header's claim costs no disk).
std::uint32_t records_written(const recovered_file& f);

// "complete", or which blocks are missing, bad or doubtful.
std::string state_text(const recovered_file& f);

// Input, position, host name, ABC name, records, text or binary, nominal
// data rate, state.
std::string listing_line(const file_report& r, const listing_layout& layout);

// Bytes as a quoted string, with anything not printable as \xNN.
std::string quoted(std::string_view bytes);

// The host name of a recovered file and how the listing shows it; files
// without a header are called unnamed-N, counting from 1 in the run. Its
// nominal rate and weakest block come from its best copies.
file_report describe(const recovered_file& f, std::size_t unnamed_number);

// Damaged blocks of one input that went into no file, `blocks` their
// indices there: where the first lies, how many, and where each lies.
std::string stray_line(const recording& rec, std::span<const std::size_t> blocks,
                       const std::string& input, const listing_layout& layout);

// Each block of an input as -v shows it, in order: where (in seconds, or its
// place in a raw image counting from 0), what, and whether it passed its
// checks. A damaged block's number is shown only where the blocks around it
// vouch for it; elsewhere it is "block ?". Lines from block `from` on; those
// up to the last intact block stay as they are whatever blocks follow.
std::vector<std::string> block_lines(std::span<const tape_block> blocks, bool timed, std::size_t from = 0);

// Prints the listing, a line at a time as files finish. The files are
// written whatever becomes of it: the first line that cannot be written is
// reported, and `failed` tells the run to end with status 1.
struct listing_printer {
    std::FILE* to;
    const char* name; // for the message: "stdout" or "stderr"
    bool failed = false;

    void print(const std::string& line);
};

} // namespace tarnwik::decode
