// Loops over whole groups of eight, which the compiler makes vector code of
// (the loops that run over every frame are written so).
#pragma once

#include <array>
#include <cstddef>

namespace tarnwik::decode {

constexpr std::size_t lane_width = 8;

// f(i, lane) over [0, n), n a multiple of eight, with lane = i % 8.
template <typename F>
inline void for_lanes(std::size_t n, F&& f)
{
    for (std::size_t i = 0; i < n; i += lane_width)
        for (std::size_t j = 0; j < lane_width; ++j)
            f(i + j, j);
}

// f(i, lane) over [0, n) for any n: whole groups, then the rest one by one.
template <typename F>
inline void for_each_lane(std::size_t n, F&& f)
{
    const std::size_t whole = n / lane_width * lane_width;
    for_lanes(whole, f);
    for (std::size_t i = whole; i < n; ++i)
        f(i, i % lane_width);
}

// The sum of f(i) over [0, n), kept in eight lanes and added up at the end.
template <typename T = float, typename F>
inline T lane_sum(std::size_t n, F&& f)
{
    std::array<T, lane_width> acc{};
    for_each_lane(n, [&](std::size_t i, std::size_t j) { acc[j] += f(i); });
    T s = acc[0];
    for (std::size_t j = 1; j < lane_width; ++j)
        s += acc[j];
    return s;
}

} // namespace tarnwik::decode
