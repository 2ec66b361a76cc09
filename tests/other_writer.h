// A writer of the cassette format that is not tarnwik: the same block bytes
// in biphase-mark code from a free-running clock of its own, with its own
// silences, lead-ins and lead-outs, data blocks a little off the header's
// rate, each block starting at either level, under a quiet noise floor.
// Nothing of the encoder's timing (its 32.32 half-bits, quarter frame,
// silences) is taken.
#pragma once

#include "corpus.h"
#include "impair.h"

#include <cstdint>
#include <optional>
#include <vector>

struct other_writer {
    int samplerate = 44100;
    double header_baud = 93750.0 / 129; // its clock's ABC80 rate
    double data_baud = 93750.0 / 129;   // the data rate it was asked for
    double data_factor = 1;             // its timing loops: data blocks this much faster than asked
    int leadin = 32, leadout = 1;       // zero bytes before the sync and after the checksum
    // Silences, in seconds: after a header, between data blocks, between
    // files. With `random_to` above `random_from`, every silence is drawn
    // between the two instead.
    double after_header = 1.0, between_blocks = 0.5, between_files = 3.0;
    double random_from = 0, random_to = 0;
    struct pause {
        std::size_t file, record; // before this data block
        double seconds;
    };
    std::optional<pause> long_pause;
    double asymmetry = 0; // the first half of every cell this much longer, the second shorter
    double jitter = 0;    // each half-bit's length off by this fraction (standard deviation)
    double amplitude = 0.6;
    double snr_db = 40;   // of a white noise floor; none when 0
    std::uint32_t seed = 1;
};

// The recording of `files` (named as their names say, text or binary by
// their bytes) as that writer sends them.
samples write_tape(const other_writer& w, const std::vector<tape_file>& files);

// Written as a 16-bit WAV at the writer's sample rate; false when it could
// not be.
bool write_wav(const std::string& path, std::span<const float> x, int samplerate);
