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

// A sine of `amplitude` at `hz` added, as mains hum would be.
samples add_tone(std::span<const float> x, int samplerate, double hz, double amplitude);

// Silence of `seconds` from each frame in `at` on: total dropouts.
samples drop_out(std::span<const float> x, int samplerate, std::span<const std::size_t> at, double seconds);

// gain * x + offset.
samples scale(std::span<const float> x, double gain, double offset = 0);

// Written through libsndfile in `format` (a full format code; for Vorbis
// `quality` 0..1 sets the encoder) and read back, clipped at full scale.
samples through_file(std::span<const float> x, int samplerate, int format, double quality = 0.5);
