// Joining checked cassette blocks into files: each header with the data
// blocks that fit it, and copies of the same file merged record by record.
#pragma once

#include "abc/abc_name.h"
#include "decode/recording.h"

#include <cstdint>
#include <span>
#include <vector>

enum class record_state : std::uint8_t {
    missing,  // no block of this number came off the tape
    bad,      // a block came, but failed its checks or did not fit the file
    good,     // at least one intact block, and every intact copy agrees
    doubtful, // intact copies that differ: none is chosen as good
};

struct recovered_file {
    bool has_header = true;  // false: data blocks whose header was lost
    abc_name name{};         // from the header, bytes 0-10; byte 11 zero
    std::uint32_t records = 0;
    std::vector<std::uint8_t> image;   // records x 253 bytes, zeros where no record is good
    std::vector<record_state> state;   // one per record
    std::size_t recording = 0;         // the input holding the first copy
    double seconds = 0;                // where the first copy starts in it
    double baudrate = 0;               // data rate measured; 0 when not measured
    bool timed = false;                // seconds and baudrate were measured
    unsigned copies = 0;
    std::vector<const tape_block*> blocks; // every intact block that joined it, each copy's header first
};

// ETX in place and the checksum right: necessary for a block to count, but
// not enough on its own.
bool is_block_intact(const cas_block& blk);

bool is_complete(const recovered_file& f);

// Files in the order their first copies appear. A data block counts when it
// is intact and fits its neighbours: numbered in sequence, at their rate and,
// in a sound recording, spaced in time as its number says. Copies of a file
// (same ABC name and record count), in one input or several, are merged.
std::vector<recovered_file> assemble(std::span<const recording> recordings);
