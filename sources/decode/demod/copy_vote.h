// Which of several copies of one block or record to take: the one most
// copies agree with, of those the one preferred, of those the first. Every
// stage that merges copies takes them by this rule; each says what agreeing
// and preferring are.
#pragma once

#include "decode/demod/tape_block.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace tarnwik::decode {

// `agree(a, b)`: whether b backs a (a copy that backs nothing has no vote);
// `prefer(a, b)`: whether a is to be taken over b where their votes tie.
// Copies must not be empty.
template <typename Copy, typename Agree, typename Prefer>
const Copy& most_agreed(std::span<const Copy> copies, Agree agree, Prefer prefer)
{
    auto votes = [&](const Copy& a) {
        return std::count_if(copies.begin(), copies.end(), [&](const Copy& b) { return agree(a, b); });
    };
    const Copy* best = &copies[0];
    auto best_votes = votes(*best);
    for (const Copy& a : copies.subspan(1)) {
        const auto v = votes(a);
        if (v > best_votes || (v == best_votes && prefer(a, *best))) {
            best = &a;
            best_votes = v;
        }
    }
    return *best;
}

// The preference between copies of equal standing: the one that sounded
// better, a figure the demodulator judged over none.
inline bool sounds_better(const tape_block& a, const tape_block& b)
{
    return a.snr_db > b.snr_db || (std::isnan(b.snr_db) && !std::isnan(a.snr_db));
}

} // namespace tarnwik::decode
