// The level of a recording over time, kept in a bounded number of bins
// however long the recording is, fed as the samples pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnwik::decode {

struct level_bin {
    float peak = 0;     // the largest magnitude
    double squares = 0; // the sum of the squares
};

struct level_envelope {
    // When the bins fill, neighbours merge and each covers twice the time:
    // a 90-minute recording at 44100 Hz ends in bins of 65536 frames, some
    // 3600 of them.
    static constexpr std::size_t max_bins = 4096;

    std::size_t frames_per_bin = 64;
    std::vector<level_bin> bins;
    std::size_t in_last = 0;   // frames in the last bin
    std::uint64_t frames = 0;  // fed so far

    void add(std::span<const float> samples);
};

} // namespace tarnwik::decode
