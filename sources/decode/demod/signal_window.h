// The signal as the lead-in search and the block reader see it: samples
// brought into range, and the stretch of frames held at present.
#pragma once

#include "decode/demod/lanes.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwik::decode::demod {

// Samples are brought into a range where sums stay finite and exact enough:
// NaN counts as silence, anything beyond a million times full scale is cut.
constexpr float sample_limit = 1e6f;

inline float clean_sample(float v)
{
    // On the bits, as selects without branches, so that loops of it vectorize.
    constexpr std::uint32_t limit = std::bit_cast<std::uint32_t>(sample_limit);
    constexpr std::uint32_t infinity = 0x7F800000u;
    const std::uint32_t b = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t mag = b & 0x7FFFFFFFu, sign = b & 0x80000000u;
    const std::uint32_t clipped = mag > limit ? limit : mag;
    return std::bit_cast<float>(mag > infinity ? 0u : (sign | clipped));
}

// Whether clean_sample leaves every one of these as it is (none beyond the
// limit, none NaN): the common case, told by a test cheaper than cleaning.
// A magnitude within the limit less (limit + 1) is negative, so the AND of
// them all keeps its sign bit only while every one is.
inline bool in_range(const float* v, std::size_t n)
{
    constexpr std::int32_t above = std::bit_cast<std::int32_t>(sample_limit) + 1;
    std::array<std::int32_t, lane_width> all;
    all.fill(-1);
    for_each_lane(n, [&](std::size_t i, std::size_t j) { all[j] &= (std::bit_cast<std::int32_t>(v[i]) & 0x7FFFFFFF) - above; });
    std::int32_t every = -1;
    for (const std::int32_t a : all)
        every &= a;
    return every < 0;
}

// The n samples at v as clean_sample makes them: v itself where it leaves
// them as they are, else their cleaned copy in `room` (n floats at least).
inline const float* cleaned(const float* v, std::size_t n, std::span<float> room)
{
    if (in_range(v, n))
        return v;
    for (std::size_t i = 0; i < n; ++i)
        room[i] = clean_sample(v[i]);
    return room.data();
}

// The frames of the signal held at present: [origin, origin + size). `ends`
// when the signal ends there; otherwise more is to come.
struct signal_window {
    std::span<const float> samples;
    std::size_t origin = 0;
    bool ends = false;

    std::size_t end() const { return origin + samples.size(); }
    float at(std::size_t frame) const { return samples[frame - origin]; }
    // Whether every frame the signal has up to frame time t is here.
    bool covers(double t) const { return ends || t + 2 < static_cast<double>(end()); }
};
} // namespace tarnwik::decode::demod
