/*
 * Folds a stream of samples into bins of peak and energy, equal in width, and doubles that width
 * whenever the bins run out.
 */
#include "decode/archive/envelope.h"

#include <algorithm>
#include <cmath>

namespace tarnwik::decode {

namespace {

void merge_pairs(level_envelope& e)
{
    const std::size_t n = e.bins.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const level_bin& a = e.bins[2 * i];
        const level_bin& b = e.bins[2 * i + 1];
        e.bins[i] = {std::max(a.peak, b.peak), a.squares + b.squares};
    }
    e.bins.resize(n);
    e.frames_per_bin *= 2;
}

} // namespace

void level_envelope::add(std::span<const float> samples)
{
    while (!samples.empty()) {
        if (bins.empty() || in_last == frames_per_bin) {
            // max_bins is even, so the bins merge whole.
            if (bins.size() == max_bins) {
                merge_pairs(*this);
                // The merged last bin is full, so the next pass opens a new one: 4096 bins of 64
                // frames become 2048 of 128, with in_last at 128.
                in_last = frames_per_bin;
                continue;
            }
            bins.emplace_back();
            in_last = 0;
        }
        const std::size_t n = std::min(samples.size(), frames_per_bin - in_last);
        level_bin& b = bins.back();
        float peak = b.peak;
        double squares = 0;
        for (const float v : samples.first(n)) {
            // A NaN or infinity counts as silence, or it would stay in the sum through later
            // merges.
            const float m = std::isfinite(v) ? std::fabs(v) : 0.0f;
            peak = std::max(peak, m);
            squares += double{m} * m;
        }
        b.peak = peak;
        b.squares += squares;
        in_last += n;
        frames += n;
        samples = samples.subspan(n);
    }
}

} // namespace tarnwik::decode
