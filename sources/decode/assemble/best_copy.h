// Which of a recovered file's blocks stand for it.
#pragma once

#include "decode/assemble/assembler.h"

#include <vector>

namespace tarnwik::decode {

struct best_copies {
    const tape_block* header = nullptr;      // the first copy's header
    std::vector<const tape_block*> records;  // per held record; none where it is not good
};

// For each good record, of the intact blocks that joined the file with its
// bytes, the one the demodulator judged strongest (in a raw image, the
// first).
best_copies choose_best_copies(const recovered_file& f);

// The lowest quality figure among them; NaN where none was judged.
double weakest_snr(const best_copies& c);

} // namespace tarnwik::decode
