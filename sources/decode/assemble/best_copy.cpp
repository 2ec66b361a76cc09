/*
 * Chooses one block to stand for the header and for each good record, then finds the lowest SNR
 * among those chosen; the results point at the recordings' own blocks, which must outlive them.
 */
#include "decode/assemble/best_copy.h"

#include "decode/demod/copy_vote.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwik::decode {

best_copies choose_best_copies(const recovered_file& f)
{
    best_copies c;
    // Slots run parallel to held, not by record number: held numbers 0, 2, 5 use slots 0, 1, 2.
    c.records.assign(f.held.size(), nullptr);
    for (const tape_block* tb : f.blocks) {
        if (tb->blk.blktype == cas_header_blktype) {
            if (!c.header)
                c.header = tb;
            continue;
        }
        const auto h = std::lower_bound(f.held.begin(), f.held.end(), cas_block_number(tb->blk),
                                        [](const held_record& r, std::uint32_t n) { return r.number < n; });
        // The state test must precede the data comparison, since a bad record's blk is null.
        if (h == f.held.end() || h->number != cas_block_number(tb->blk) || h->state != record_state::good ||
            h->blk->data != tb->blk.data)
            continue;
        const tape_block*& best = c.records[static_cast<std::size_t>(h - f.held.begin())];
        if (!best || sounds_better(*tb, *best))
            best = tb;
    }
    return c;
}

double weakest_snr(const best_copies& c)
{
    double weakest = std::numeric_limits<double>::infinity();
    auto take = [&](const tape_block* tb) {
        if (tb && !std::isnan(tb->snr_db))
            weakest = std::min(weakest, tb->snr_db);
    };
    take(c.header);
    for (const tape_block* tb : c.records)
        take(tb);
    // Infinity left over means no chosen block had a figure.
    return std::isinf(weakest) ? std::numeric_limits<double>::quiet_NaN() : weakest;
}

} // namespace tarnwik::decode
