// How good a block sounded: its signal-to-noise ratio, estimated from the
// demodulator's own measurements at the cell boundaries it decided on.
#pragma once

#include <cstddef>

namespace tarnwik::decode {

// Every cell starts with a level change, so at each cell boundary the
// integral over the middle of the half-bit before it less the one after it
// is twice the amplitude times the window's length, plus the noise summed
// with the weights the frames carry in the windows. Windows clear of both
// ends of their half-bit hold no edge wherever the boundary strays within a
// quarter of a half-bit (the blended frames at an edge, and the loop's own
// wander, would otherwise count as noise). The spread of those steps
// against what the amplitude makes of them gives the noise's power per
// frame; the amplitude squared is the square wave's power.
struct snr_estimate {
    static constexpr double guard = 0.25; // of a half-bit, cut from each end of a window

    double sum_ml = 0, sum_ll = 0, sum_mm = 0; // m: |step|, l: window length
    double sum_w = 0; // the noise's weight in all the steps
    std::size_t count = 0;

    // The windows on either side of boundary b, with half-bits of h frames.
    struct windows {
        double before_from, before_to, after_from, after_to;
    };
    static windows around(double b, double h)
    {
        const double g = guard * h;
        return {b - h + g, b - g, b + g, b + h - g};
    }

    // `step`: the integral over the window before less the one after.
    void add(double step, const windows& w);

    // Beyond this the figure tells nothing more: 16-bit PCM's own noise lies
    // near 98 dB.
    static constexpr double ceiling_db = 99.9;

    // Signal power over noise power in dB, at most the ceiling; NaN with too
    // few boundaries to tell.
    double decibels() const;
};

} // namespace tarnwik::decode
