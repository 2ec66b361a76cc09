// What a picture of the tape shows: each input as a lane in time, its level,
// its blocks by what became of them, and the files over their spans.
#pragma once

#include "decode/assemble/assembler.h"
#include "decode/archive/envelope.h"
#include "decode/assemble/recording.h"

#include <cstdint>

#include <span>
#include <string>
#include <vector>

namespace tarnwik::decode {

enum class block_role : std::uint8_t {
    used,    // intact, and the copy a record (or the header) was taken from
    spare,   // intact, a copy of a file's block that another copy stood in for
    damaged, // ETX or checksum wrong
    dropped, // intact, but part of no file
};

struct viewed_block {
    double start = 0, end = 0; // seconds
    block_role role = block_role::dropped;
    double speed_percent = 0;  // measured rate against the nominal one
    double snr_db = 0;         // NaN where not judged
};

struct viewed_file {
    std::string name; // UTF-8
    double start = 0, end = 0;
};

struct tape_lane {
    std::string title;  // UTF-8
    double seconds = 0; // the recording's length
    const level_envelope* level = nullptr; // none for a raw image
    std::vector<viewed_block> blocks;
    std::vector<viewed_file> files; // one per copy, in time order
};

// One lane per recording, with its level from `levels` (in the order of
// `recs`). `names` are the files' host names (in the locale's encoding)
// and `rates` their nominal rates, in the order of `files`.
std::vector<tape_lane> view_tape(std::span<const recording> recs, std::span<const level_envelope> levels,
                                 std::span<const recovered_file> files, std::span<const std::string> names,
                                 std::span<const std::uint32_t> rates);

} // namespace tarnwik::decode
