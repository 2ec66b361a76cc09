// Joining checked cassette blocks into files: each header with the data
// blocks its numbers claim, copies of the same file merged record by record,
// and an account of every block that went into no file.
#pragma once

#include "abc/abc_name.h"
#include "decode/assemble/recording.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwik::decode {

enum class record_state : std::uint8_t {
    missing,  // no block of this number came off the tape
    bad,      // a block came at its place, but failed its checks or did not fit the file
    good,     // an intact block that nothing speaks against, or intact copies that agree
    doubtful, // intact copies that differ, or one copy that may be wrong: none is good
};

// A record a block came for: the version written, or none when it is bad.
struct held_record {
    std::uint32_t number = 0;
    record_state state = record_state::bad;
    const cas_block* blk = nullptr;
};

struct recovered_file {
    bool has_header = true;  // false: data blocks whose header was lost
    bool header_doubtful = false; // its one header's checksum may rest on noise
    abc_name name{};         // from the header, bytes 0-10; byte 11 zero
    std::uint32_t records = 0;         // as the header claims: no more than came is ever held
    std::vector<held_record> held;     // the records that came, in order of number
    std::size_t recording = 0;         // the input holding the first copy
    double seconds = 0;                // where the first copy starts in it
    double baudrate = 0;               // data rate measured; 0 when not measured
    double samplerate = 0;             // of the recording holding the first copy
    bool timed = false;                // seconds and baudrate were measured
    unsigned copies = 0;
    std::vector<const tape_block*> blocks; // every intact block that joined it, each copy's header first
    std::vector<const tape_block*> failed; // every damaged block placed in it
};

// A damaged block that fits no file's place, or an intact one whose number
// no file could have there: found, and nothing made of it.
struct stray_block {
    std::size_t recording = 0;
    std::size_t index = 0; // in that recording's blocks
};

struct assembly {
    std::vector<recovered_file> files;
    std::vector<stray_block> strays; // in input order
};

bool is_complete(const recovered_file& f);

// Record k: missing where no block came.
record_state state_of(const recovered_file& f, std::uint32_t k);

// Records [first, first + count) as they are written, zeros where no
// intact block came, appended to `out`.
void append_records(const recovered_file& f, std::uint32_t first, std::uint32_t count,
                    std::vector<std::uint8_t>& out);

// The whole image, records x 253 bytes. Only for files whose size is known
// to be what came off the tape (complete ones), or small ones in tests.
std::vector<std::uint8_t> file_image(const recovered_file& f);

// Files in the order their first copies appear. A data block joins the file
// of the header before it when it is intact, numbered below the header's
// record count and above every number the file holds, at the record its
// number names, whatever the silence before it. Where numbers are skipped
// or other blocks lie between, a later file's block behind a lost header
// could stand there too: the silences this tape keeps (learned from the
// blocks on it known to be in sequence) and its rate settle that, or the
// record stays doubtful. A number the file holds already begins another
// file, unless the block agrees byte for byte. Blocks that are no header's
// become files without a header, which join a named copy of the same file
// when their records agree with it. Copies of a file (same ABC name and
// record count), in one input or several, are merged; two saves of one name
// whose sure records differ are two files.
assembly assemble(std::span<const recording> recordings);

} // namespace tarnwik::decode
