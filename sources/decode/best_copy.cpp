/*
 * Picks one block to stand for the header and for each good record out of a file's merged copies,
 * then finds the weakest signal figure among those picked.
 */
#include "decode/best_copy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// NaN (not judged) counts as weaker than any figure.
bool stronger(const tape_block& a, const tape_block& b)
{
    return a.snr_db > b.snr_db || (std::isnan(b.snr_db) && !std::isnan(a.snr_db));
}

} // namespace

best_copies choose_best_copies(const recovered_file& f)
{
    best_copies c;
    c.records.assign(f.records, nullptr);
    for (const tape_block* tb : f.blocks) {
        if (tb->blk.blktype == cas_header_blktype) {
            // The first header met stays, whatever its figure; only data blocks compete on
            // strength.
            if (!c.header)
                c.header = tb;
            continue;
        }
        const std::uint32_t k = cas_block_number(tb->blk);
        // The range test must come first, as it guards the index into state.
        if (k >= f.records || f.state[k] != record_state::good)
            continue;
        const auto record = std::span(f.image).subspan(std::size_t{k} * abc_record_size, abc_record_size);
        if (!std::equal(record.begin(), record.end(), tb->blk.data.begin()))
            continue;
        // On a tie, or when neither was judged, the earlier block stays.
        if (!c.records[k] || stronger(*tb, *c.records[k]))
            c.records[k] = tb;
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
    // Still infinite means no chosen block had a figure, so the result is NaN.
    return std::isinf(weakest) ? std::numeric_limits<double>::quiet_NaN() : weakest;
}
