// Sound recordings through libsndfile, mixed down to the one signal the
// demodulator reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct mono_signal {
    std::vector<float> samples;
    int samplerate = 0;
};

// Reads any sound file libsndfile knows from the bytes in memory (so that
// standard input, read once, is handled like a file) and averages its
// channels. On failure returns false and libsndfile's reason in `error`.
bool read_sound(std::span<const std::uint8_t> bytes, mono_signal& out, std::string& error);
