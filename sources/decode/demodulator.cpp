// Biphase-mark demodulator: finds cassette blocks in a sampled signal.
#include "tape_block.h"

std::vector<tape_block> demodulate(std::span<const float>, int)
{
    return {};
}
