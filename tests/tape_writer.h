// A tape as another machine writes it: the same block bytes and
// biphase-mark coding, with none of tarnwik's choices. Its clock runs free:
// every half-bit has a length of its own (a steady difference between the
// first and second half of a cell, and random jitter), data blocks may run
// a little off the rate asked for, lead-ins, lead-outs and silences are the
// writer's, each block may start at either level, and a noise floor may lie
// under it all. Nothing of the encoder's timing (its 32.32 half-bits,
// quarter frame, silences) is taken.
#pragma once

#include "abc/abc_name.h"
#include "abc/cas_block.h"
#include "corpus.h"
#include "impair.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class block_polarity { same, alternating, random };

// The three set-ups the figures are given at, as another machine's writer
// sends them: its header at the ABC80's clock rate and its data at the rate asked.
struct writer_setup {
    const char* name;
    int samplerate;
    double data_baud;
};

// The ABC80 rate, from the machines' tape clock.
inline constexpr double abc80_writer_baud = double{tape_clock} / abc80_divisor;

inline constexpr writer_setup writer_setups[] = {
    {"44100 Hz 727", 44100, abc80_writer_baud},
    {"11025 Hz 727", 11025, abc80_writer_baud},
    {"44100 Hz 727/2679", 44100, double{tape_clock} / 35},
};

struct tape_writer {
    int samplerate = 44100;
    double header_baud = abc80_writer_baud; // the rate of its headers
    double data_baud = abc80_writer_baud; // the data rate it was asked for
    double data_factor = 1;             // its timing loops: data blocks this much faster than asked
    int leadin = 32, leadout = 1;       // zero bytes before the sync and after the checksum
    // Silences, in seconds: half a second before the first block and after
    // the last; after a header, between data blocks, before every header
    // but the first. With `random_to` above `random_from`, each of the
    // three is drawn between the two instead.
    double after_header = 1.0, between_blocks = 0.5, between_files = 3.0;
    double random_from = 0, random_to = 0;
    struct pause {
        std::size_t file, record; // before this data block
        double seconds;
    };
    std::optional<pause> long_pause;
    double asymmetry = 0; // first half-bit less the second, a fraction of a half-bit
    double jitter = 0;    // sigma of each half-bit's length, a fraction of it
    block_polarity polarity = block_polarity::random;
    double amplitude = 0.6;
    double snr_db = 0; // of a white noise floor; none when 0
    std::uint32_t seed = 1;
};

// The writer the demodulator's tests model: blocks 50 ms apart, files 2 s,
// the header at 727 baud, loud, no noise floor.
tape_writer tight_writer();

// The header and data blocks of a file of whole records, framed.
std::vector<cas_block> file_blocks(const abc_name& name, std::span<const std::uint8_t> image);

struct written_tape {
    samples signal;
    std::vector<cas_block> blocks;   // in the order sent
    std::vector<std::size_t> starts; // first frame of each block's lead-in
    std::vector<double> syncs;       // frame time where each block's sync starts
    std::vector<double> changes;     // frame time of every level change
};

// The blocks sent one after another; a header starts a file.
written_tape write_tape(std::span<const cas_block> blocks, const tape_writer& w);

// Files of `records` random records each, on one tape.
written_tape write_files(int files, int records, const tape_writer& w);

// The files (named as their names say, text or binary by their bytes), on
// one tape.
written_tape write_files(const std::vector<tape_file>& files, const tape_writer& w);

// Written as a 16-bit WAV at `samplerate`; false when it could not be.
bool write_wav(const std::string& path, std::span<const float> x, int samplerate);
