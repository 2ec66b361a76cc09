// Reading one block, given the lead-in found by the scanner: a timing loop
// over the cell boundaries and a decision on whole half-bits.
//
// Every cell starts with a level change, so with L[k] the level just before
// boundary k the signal is L[k] in the half-bit before it and -L[k] in the
// half-bit after it. The sum of half-bit integrals, over all boundaries, of
// L[k] * (before - after) is the correlation of the whole signal with a
// candidate sequence, and each L[k] appears in one term only: the most likely
// sequence takes every L[k] from the sign of its own difference. A cell holds
// a one exactly when its two ends have the same level, L[k] == L[k+1]. Any
// constant offset cancels in each difference, and polarity drops out of the
// comparison.
//
// The timing loop measures each level change it knows of, at every boundary
// and in the middle of a one: over a half-bit centred on the expected change,
// the integral is 2 * amplitude * (how late the change is).
#pragma once

#include "decode/demodulator_leadin.h"
#include "decode/tape_block.h"

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace demod {

// Integrals of the signal, less its offset, over any span of frame time.
// Frame i stands for the mean of the signal over [i, i+1), so the running sum
// is exact at frame edges and linear between them. The sums are taken as far
// as they are asked for.
struct integrator {
    std::span<const float> signal;
    double dc = 0;
    std::size_t first = 0;       // frame of prefix[0]
    std::vector<double>& prefix; // prefix[i]: sum of frames first .. first+i-1; kept
                                 // from block to block, so its pages are touched once

    void extend_to(std::size_t count)
    {
        count = std::min(count, signal.size() - first);
        std::size_t have = prefix.size() - 1;
        if (count <= have)
            return;
        count = std::min(signal.size() - first, std::max(count, have + 8192));
        prefix.resize(count + 1);
        double s = prefix[have];
        for (std::size_t i = have; i < count; ++i) {
            s += static_cast<double>(clean_sample(signal[first + i])) - dc;
            prefix[i + 1] = s;
        }
    }

    double at(double t)
    {
        const double u = t - static_cast<double>(first);
        if (!(u > 0))
            return 0; // before the block, and any time that is not a number
        const double limit = static_cast<double>(signal.size() - first);
        if (u >= limit) {
            extend_to(signal.size() - first);
            return prefix.back();
        }
        const auto i = static_cast<std::size_t>(u);
        extend_to(i + 2);
        if (i + 1 >= prefix.size())
            return prefix.back();
        return prefix[i] + (u - static_cast<double>(i)) * (prefix[i + 1] - prefix[i]);
    }

    double over(double a, double b) { return at(b) - at(a); }
};

struct block_result {
    std::optional<tape_block> block;
    double end; // frame time where the search goes on
};

// The sync bytes and STX, preceded by a lead-in byte, in the order sent.
constexpr std::uint64_t sync_pattern()
{
    constexpr std::uint8_t bytes[] = {0x00, cas_sync, cas_sync, cas_sync, cas_stx};
    std::uint64_t p = 0;
    for (std::uint8_t b : bytes)
        for (int i = 0; i < 8; ++i)
            p = (p << 1) | ((b >> i) & 1u);
    return p;
}
constexpr std::uint64_t sync_mask = (std::uint64_t{1} << 40) - 1;
constexpr int sync_errors = 1;      // bit errors tolerated in those 40 bits
constexpr int max_leadin_cells = 400; // cells from the run's start to the sync

struct loop_gains {
    double phase, rate;
};
constexpr loop_gains acquire_gains{0.25, 1.0 / 64};
constexpr loop_gains track_gains{0.125, 1.0 / 256};

inline block_result read_block(std::span<const float> signal, int samplerate, const leadin& li,
                               std::vector<double>& prefix)
{
    constexpr int block_cells = 8 * static_cast<int>(sizeof(cas_block) - cas_blktype_offset);

    prefix.assign(1, 0.0);
    integrator in{signal, 0, 0, prefix};
    // The offset is the mean over an even number of lead-in cells, where the
    // square wave itself sums to nothing.
    {
        const int cells = std::max(2, 2 * static_cast<int>((li.end - li.boundary) / li.cell / 2));
        const double a = std::max(0.0, li.boundary);
        const double b = std::min(static_cast<double>(signal.size()), li.boundary + cells * li.cell);
        double s = 0;
        std::size_t n = 0;
        if (b > a)
            for (auto i = static_cast<std::size_t>(a); i < static_cast<std::size_t>(b); ++i, ++n)
                s += clean_sample(signal[i]);
        in.dc = n ? s / static_cast<double>(n) : 0;
    }
    const double start = std::clamp(std::floor(li.boundary - 2 * li.cell), 0.0,
                                    static_cast<double>(signal.size()));
    in.first = static_cast<std::size_t>(start);

    double b = li.boundary;
    double cell = li.cell;
    const double cell_lo = 0.75 * li.cell, cell_hi = 1.33 * li.cell;

    // Amplitude per frame, first from a few lead-in cells.
    double amp = 0;
    for (int j = 1; j <= 8; ++j) {
        const double t = b + j * cell, h = cell / 2;
        amp += std::fabs(in.over(t - h, t) - in.over(t, t + h)) / (2 * h);
    }
    amp /= 8;

    std::array<double, 64> recent{}; // boundary of cell k at k % 64, to find the sync's start
    double sync_start = 0;
    std::uint64_t bits = 0;
    int seen = 0;
    int synced_at = -1; // cell number of the STX's last bit
    loop_gains g = acquire_gains;
    int prev_level = 0;
    double prev_b = b, prev_h = cell / 2;
    std::vector<std::uint8_t> bytes; // from the STX on
    bytes.reserve(sizeof(cas_block));

    for (int k = 0;; ++k) {
        const double h = cell / 2;
        const double before = in.over(b - h, b), after = in.over(b, b + h);
        const int level = before - after >= 0 ? 1 : -1;
        const double mag = std::fabs(before - after) / (2 * h);
        if (std::isfinite(mag))
            amp += (mag - amp) / 32;
        recent[static_cast<std::size_t>(k) % recent.size()] = b;

        double err = 0;
        int measures = 0;
        if (amp > 0) {
            err += in.over(b - h / 2, b + h / 2) * level / (2 * amp);
            ++measures;
        }
        if (k > 0) {
            const bool one = level == prev_level;
            if (one && amp > 0) {
                const double m = prev_b + prev_h;
                err += in.over(m - prev_h / 2, m + prev_h / 2) * -prev_level / (2 * amp);
                ++measures;
            }
            // The bit of the cell that ends here.
            if (synced_at < 0) {
                bits = (bits << 1) | (one ? 1u : 0u);
                ++seen;
                if (seen >= 40 && std::popcount((bits ^ sync_pattern()) & sync_mask) <= sync_errors) {
                    // Cell k-1 holds the STX's last bit; the sync began 32
                    // cells before cell k.
                    synced_at = k - 1;
                    sync_start = recent[static_cast<std::size_t>(k - 32) % recent.size()];
                    bytes.push_back(static_cast<std::uint8_t>(
                        (bits & 1) << 7 | (bits & 2) << 5 | (bits & 4) << 3 | (bits & 8) << 1 |
                        (bits & 16) >> 1 | (bits & 32) >> 3 | (bits & 64) >> 5 | (bits & 128) >> 7));
                    g = track_gains;
                } else if (k > max_leadin_cells) {
                    return {std::nullopt, b};
                }
            } else {
                const int nr = k - 1 - synced_at - 1; // bit number after the STX
                if (nr % 8 == 0)
                    bytes.push_back(0);
                if (one)
                    bytes.back() = static_cast<std::uint8_t>(bytes.back() | 1u << (nr % 8));
                if (nr + 1 == block_cells)
                    break;
            }
        }
        if (measures > 0)
            err = std::clamp(err / measures, -h / 2, h / 2);
        prev_level = level;
        prev_b = b;
        prev_h = h;
        b += cell + g.phase * err;
        cell = std::clamp(cell + g.rate * err, cell_lo, cell_hi);
    }

    // The loop ended at the boundary after the lead-out.
    const double stop = b;
    const double mean_cell = (stop - sync_start) / (block_cells + 32);

    std::array<std::uint8_t, sizeof(cas_block)> raw{};
    std::fill_n(raw.begin() + 32, 3, cas_sync);
    std::copy_n(bytes.begin(), std::min(bytes.size(), raw.size() - 35), raw.begin() + 35);
    tape_block tb;
    std::memcpy(&tb.blk, raw.data(), raw.size());
    tb.seconds = std::max(0.0, sync_start - 256 * mean_cell) / samplerate;
    tb.baudrate = samplerate / mean_cell;
    return {tb, stop};
}

} // namespace demod
