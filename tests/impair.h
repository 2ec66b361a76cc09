// Impairments of a recording, made the way a tape deck, a cable or a lossy
// file format would make them, to measure how much the demodulator takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using samples = std::vector<float>;

// Mean square of the frames that carry signal (not exactly zero).
double signal_power(std::span<const float> x);

// White Gaussian noise over the whole band, `snr_db` below the signal power.
samples add_noise(std::span<const float> x, double snr_db, std::uint32_t seed);

// Played back `speed` times faster, with a sinusoidal wow of relative depth
// `wow` at `wow_hz`. Each new frame is the mean of the old signal over the
// span of time it covers, as the encoder itself samples its signal.
samples change_speed(std::span<const float> x, int samplerate, double speed, double wow = 0,
                     double wow_hz = 0);

// Fourth-order Butterworth low-pass at `cutoff_hz`.
samples low_pass(std::span<const float> x, int samplerate, double cutoff_hz);

// Phase smear: `sections` first-order all-pass sections with their break at
// `hz`, which delay low frequencies more than high ones and leave every
// amplitude as it was.
samples all_pass(std::span<const float> x, int samplerate, double hz, int sections);

// Resampled from `from` to `to` Hz as a transfer does it: a windowed-sinc
// low-pass at the lower rate's band edge.
samples resample(std::span<const float> x, int from, int to);

// AC coupling: a high-pass of order 1 or 2 (Butterworth) at `cutoff_hz`.
samples high_pass(std::span<const float> x, int samplerate, double cutoff_hz, int order);

// A sine of `amplitude` at `hz` added.
samples add_tone(std::span<const float> x, int samplerate, double hz, double amplitude);

// Gaussian noise of unit power whose power density falls as 1/f^exponent
// (0 white, 1 pink, 2 brown) from `from_hz` up, with nothing below it (the
// coupling of a sound card).
samples shaped_noise(std::size_t n, int samplerate, double exponent, double from_hz,
                     std::uint32_t seed);

// Mains hum of unit power: `mains_hz` (50 or 60) with the harmonics a
// transformer gives, the odd ones strong, in random phases.
samples mains_hum(std::size_t n, int samplerate, int mains_hz, std::uint32_t seed);

// x plus `component` (of unit power), scaled to `level_db` against the
// power of the clean signal, `power`: 0 dB is as strong as the signal.
samples mix(std::span<const float> x, std::span<const float> component, double level_db, double power);

// Print-through: copies of the whole signal `pre` frames earlier and `post`
// frames later, each `level_db` (below 0) against it, added to it.
samples add_echoes(std::span<const float> x, std::size_t pre, std::size_t post, double level_db);

// Clipped at `lo` and `hi`.
samples clip(std::span<const float> x, float lo, float hi);

// `count` frames from `at` removed (a splice), or set to `value` (a dropout
// when 0, a burst of extreme samples otherwise).
samples cut(std::span<const float> x, std::size_t at, std::size_t count);
samples overwrite(std::span<const float> x, std::size_t at, std::size_t count, float value);

// gain * x + offset.
samples scale(std::span<const float> x, double gain, double offset = 0);

// Written through libsndfile in `format` (a full format code; for Vorbis
// `quality` 0..1 sets the encoder) and read back, clipped at full scale.
samples through_file(std::span<const float> x, int samplerate, int format, double quality = 0.5);
