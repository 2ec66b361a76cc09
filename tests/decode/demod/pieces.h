// A stream stage's promise that any cut of its input into pieces gives the
// same blocks: the pieces, and the comparison, for every stage that makes it.
#pragma once

#include "decode/demod/tape_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <span>
#include <vector>

// Hands `x` to `take` in pieces of 1 to `most` units of `unit` values each
// (a frame of interleaved channels), their sizes drawn from `seed`.
template <typename Take>
void in_pieces(std::span<const float> x, std::size_t unit, std::size_t most, unsigned seed, Take take)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, most);
    const std::size_t units = x.size() / unit;
    for (std::size_t i = 0; i < units;) {
        const std::size_t n = std::min(size(rng), units - i);
        take(x.subspan(i * unit, n * unit));
        i += n;
    }
}

// The same blocks, bit for bit, at the same places and rates.
inline void expect_same_blocks(const std::vector<tarnwik::decode::tape_block>& got,
                               const std::vector<tarnwik::decode::tape_block>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].seconds, want[i].seconds);
        EXPECT_EQ(got[i].baudrate, want[i].baudrate);
        EXPECT_TRUE(std::memcmp(&got[i].blk, &want[i].blk, sizeof(cas_block)) == 0);
    }
}

// The piece sizes every such test cuts at: one unit, a few, more than a
// stretch, more than a block.
constexpr std::size_t piece_sizes[] = {1, 100, 5000, 70000};
