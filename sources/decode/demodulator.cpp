/*
 * Alternates between scanning for a lead-in and reading the block after it, restarting the scan
 * only when the reader gives a resume time.
 */
#include "decode/demodulator.h"

#include <algorithm>

std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate)
{
    std::vector<tape_block> found;
    if (samplerate <= 0)
        return found;
    std::vector<double> prefix;
    demod::leadin_scan scan(signal);
    demod::start_scan(scan, 0);
    std::size_t from = 0;
    while (const std::optional<demod::leadin> li = demod::next_leadin(scan)) {
        const demod::block_result r = demod::read_block(signal, samplerate, *li, prefix);
        if (r.block)
            found.push_back(*r.block);
        if (!r.resume)
            continue;
        const double limit = static_cast<double>(signal.size());
        // Each restart gains at least one frame: from 100, a resume of 80.5 gives 101. NaN fails
        // the comparison and becomes the signal's end.
        from = std::max(from + 1, *r.resume < limit ? static_cast<std::size_t>(std::max(0.0, *r.resume)) : signal.size());
        demod::start_scan(scan, from);
    }
    return found;
}
