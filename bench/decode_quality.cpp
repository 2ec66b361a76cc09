// How well each block's quality figure tracks the true SNR: the encoder's
// own recordings with white noise added at known levels (signal power while
// blocks sound against the noise's power over the whole band), and the
// figures the demodulator gives the blocks it read intact.
#include "corpus.h"
#include "impair.h"
#include "tape_setups.h"
#include "decode/assemble/assembler.h"
#include "decode/demod/demodulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace tarnwik::decode;

namespace {

constexpr int corpus_files = 4;
constexpr double tracking_db = 1.5; // from 0 to 20 dB, every block
constexpr double tracked_up_to_db = 20;
constexpr double floor_db = 18.5;   // above 20 dB, and without noise

struct figures {
    int blocks = 0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    double sum = 0;
};

figures judge(const corpus& c, const samples& x)
{
    figures f;
    for (const tape_block& tb : demodulate(x, c.samplerate)) {
        if (!is_block_intact(tb.blk))
            continue;
        ++f.blocks;
        f.lo = std::min(f.lo, tb.snr_db);
        f.hi = std::max(f.hi, tb.snr_db);
        f.sum += tb.snr_db;
    }
    return f;
}

bool sweep(const tape_setup& s)
{
    corpus_recipe recipe;
    recipe.samplerate = s.samplerate;
    recipe.rate_args = rate_args(s);
    recipe.files = corpus_files;
    recipe.max_records = 4;
    recipe.seed = 11;
    const corpus c = make_corpus(TARNWIK_BIN, recipe);
    std::printf("\n%s: %zu blocks sent\n", s.name, c.spans.size());
    std::printf("%8s  %7s  %8s  %8s  %8s  %s\n", "SNR dB", "intact", "lowest", "mean", "highest", "");
    bool met = true;
    const double clean = std::numeric_limits<double>::infinity();
    const double levels[] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 25, 30, 40, clean};
    for (const double snr : levels) {
        const samples x = snr == clean ? c.signal : add_noise(c.signal, snr, 29);
        const figures f = judge(c, x);
        const double mean = f.blocks ? f.sum / f.blocks : std::nan("");
        const bool ok = f.blocks > 0 &&
                        (snr <= tracked_up_to_db ? f.lo >= snr - tracking_db && f.hi <= snr + tracking_db
                                                 : f.lo >= floor_db);
        met = met && ok;
        if (snr == clean)
            std::printf("%8s", "clean");
        else
            std::printf("%8.1f", snr);
        std::printf("  %7d  %8.2f  %8.2f  %8.2f  %s\n", f.blocks, f.lo, mean, f.hi, ok ? "" : "MISSED");
    }
    return met;
}

} // namespace

int main()
{
    std::printf("Quality figure against the true SNR of white noise: within %.1f dB from 0 to %.0f dB,\n"
                "at least %.1f dB above; every intact block counts.\n",
                tracking_db, tracked_up_to_db, floor_db);
    bool met = true;
    for (const tape_setup& s : tape_setups)
        met = sweep(s) && met;
    std::printf("\n%s\n", met ? "met" : "MISSED");
    return met ? 0 : 1;
}
