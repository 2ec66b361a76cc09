#include "decode/demodulator.h"

#include <algorithm>

std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate)
{
    std::vector<tape_block> found;
    if (samplerate <= 0)
        return found;
    std::vector<double> prefix;
    std::size_t pos = 0;
    while (pos < signal.size()) {
        const std::optional<demod::leadin> li = demod::find_leadin(signal, pos);
        if (!li)
            break;
        const demod::block_result r = demod::read_block(signal, samplerate, *li, prefix);
        if (r.block)
            found.push_back(*r.block);
        // Without a sync the run of crossings was not a lead-in (or not one
        // we could follow): look again from where it was found.
        const double next = r.block ? r.end : li->end;
        const double limit = static_cast<double>(signal.size());
        pos = std::max(pos + 1, next < limit ? static_cast<std::size_t>(std::max(0.0, next)) : signal.size());
    }
    return found;
}
