/*
 * Damages a signal in chosen ways, each step reading a span and returning a new vector, so steps
 * can be chained while the caller's input stays as it was. Random steps seed their own generator
 * from an argument, which makes a run repeatable. The coloured noise and the hum are brought to a
 * mean square of one, and mixing then scales them against a power the caller passes in, to be
 * measured on the clean signal. The recursive filters start from rest and mostly share one
 * second-order section. Only the round trip through a sound file touches the disk, and it can
 * throw.
 */
#include "impair.h"

#include "sound_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <random>
#include <sndfile.h>
#include <stdexcept>
#include <unistd.h>

double signal_power(std::span<const float> x)
{
    // Exact zeros are left out so that silences between blocks do not dilute the level: {0, 0,
    // 0.5, -0.5} gives 0.25, not 0.125. An empty or silent signal gives 0. Measure before adding
    // noise, since afterwards hardly a frame is exactly zero.
    double sum = 0;
    std::size_t n = 0;
    for (float v : x)
        if (v != 0.0f) {
            sum += static_cast<double>(v) * v;
            ++n;
        }
    return n ? sum / static_cast<double>(n) : 0;
}

samples add_noise(std::span<const float> x, double snr_db, std::uint32_t seed)
{
    // At 20 dB a signal power of 0.25 gives a noise power of 0.0025, so sigma is 0.05.
    const double sigma = std::sqrt(signal_power(x) / std::pow(10.0, snr_db / 10));
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    samples y(x.begin(), x.end());
    for (float& v : y)
        v = static_cast<float>(v + noise(rng));
    return y;
}

samples change_speed(std::span<const float> x, int samplerate, double speed, double wow,
                     double wow_hz)
{
    // prefix[i]: integral of the signal up to time i, in frames.
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        prefix[i + 1] = prefix[i] + x[i];
    // Reads the running integral at a fractional time, in a straight line between frames. For x =
    // {1, 3} prefix is {0, 1, 4}, and at(1.5) is 1 + 0.5 * 3 = 2.5. Outside the signal it stays
    // flat, so time past the end adds nothing.
    auto at = [&](double t) {
        if (t <= 0)
            return 0.0;
        if (t >= static_cast<double>(x.size()))
            return prefix.back();
        const auto i = static_cast<std::size_t>(t);
        return prefix[i] + (t - static_cast<double>(i)) * x[i];
    };
    samples y;
    // Only an estimate with some slack; push_back still grows the vector if wow makes the result
    // longer.
    y.reserve(static_cast<std::size_t>(static_cast<double>(x.size()) / speed * 1.05) + 16);
    const double w = 2 * std::numbers::pi * wow_hz / samplerate;
    double t = 0;
    for (std::size_t j = 0; t < static_cast<double>(x.size()); ++j) {
        // The step must stay positive or t never reaches the end, so speed must be above 0 and the
        // depth of wow below 1. Dividing by this same step below keeps the level constant while
        // the speed wavers. At speed 1.02 without wow, 100 frames become 99.
        const double step = speed * (1 + wow * std::sin(w * static_cast<double>(j)));
        y.push_back(static_cast<float>((at(t + step) - at(t)) / step));
        t += step;
    }
    return y;
}

namespace {

// One biquad section over y in place, its coefficients divided by a0.
void run_biquad(samples& y, double b0, double b1, double b2, double a1, double a2)
{
    // The history is kept in double and only the stored sample is rounded to float, so rounding to
    // float does not feed back through the recursion.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : y) {
        const double in = v, out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        v = static_cast<float>(out);
    }
}

} // namespace

samples low_pass(std::span<const float> x, int samplerate, double cutoff_hz)
{
    // Two biquads with the pole pairs of a fourth-order Butterworth filter.
    constexpr std::array<double, 2> qs{0.54119610, 1.30656296};
    samples y(x.begin(), x.end());
    const double w0 = 2 * std::numbers::pi * cutoff_hz / samplerate;
    // The second pass runs on the output of the first; the cascade gives the fourth order. The
    // cutoff must lie between 0 and half the sample rate, where alpha is positive and the poles
    // stay inside the unit circle. The gain at 0 Hz is 1.
    for (double q : qs) {
        const double alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
        const double a0 = 1 + alpha;
        const double b0 = (1 - c) / 2 / a0;
        run_biquad(y, b0, (1 - c) / a0, b0, -2 * c / a0, (1 - alpha) / a0);
    }
    return y;
}

samples high_pass(std::span<const float> x, int samplerate, double cutoff_hz, int order)
{
    samples y(x.begin(), x.end());
    // Any order but 1 takes the second-order path below.
    if (order == 1) {
        // An RC section: y' = x' - y / RC.
        const double rc = 1 / (2 * std::numbers::pi * cutoff_hz), a = rc / (rc + 1.0 / samplerate);
        double prev_x = 0, prev_y = 0;
        for (float& v : y) {
            // The old input is needed here, so prev_x is updated only afterwards. A constant input
            // gives a difference of 0 and decays by the factor a per frame, about 0.997 for 20 Hz
            // at 44100.
            prev_y = a * (prev_y + v - prev_x);
            prev_x = v;
            v = static_cast<float>(prev_y);
        }
        return y;
    }
    const double w0 = 2 * std::numbers::pi * cutoff_hz / samplerate, c = std::cos(w0);
    const double alpha = std::sin(w0) / std::numbers::sqrt2; // 2Q, Q = 1/sqrt(2)
    const double a0 = 1 + alpha;
    const double b0 = (1 + c) / 2 / a0;
    run_biquad(y, b0, -(1 + c) / a0, b0, -2 * c / a0, (1 - alpha) / a0);
    return y;
}

samples all_pass(std::span<const float> x, int samplerate, double hz, int sections)
{
    // The bilinear transform of (s - w) / (s + w), w prewarped.
    const double t = std::tan(std::numbers::pi * hz / samplerate);
    // With numerator (a, 1) and denominator (1, a) the gain is 1 at every frequency and only the
    // phase moves. At a quarter of the sample rate t is 1 and a is 0, which leaves a plain delay
    // of one frame per section.
    const double a = (t - 1) / (t + 1);
    samples y(x.begin(), x.end());
    for (int k = 0; k < sections; ++k)
        run_biquad(y, a, 1, 0, a, 0);
    return y;
}

samples resample(std::span<const float> x, int from, int to)
{
    // Blackman-windowed sinc at 0.45 of the lower rate, 24 of its periods wide.
    const double ratio = static_cast<double>(from) / to;
    const double cutoff = 0.45 * std::min(from, to); // Hz
    const double half_width = 12.0 * from / std::min(from, to); // input frames either side
    // The length is rounded down. From 44100 to 22050 the ratio is 2, the cutoff 9922.5 Hz and the
    // half width 24 input frames, so output frame 10 is centred on input frame 20 and sums input
    // frames 0 to 44.
    const auto n = static_cast<std::size_t>(static_cast<double>(x.size()) / ratio);
    samples y(n);
    const double fc = cutoff / from; // cycles per input frame
    for (std::size_t j = 0; j < n; ++j) {
        const double centre = static_cast<double>(j) * ratio;
        const auto lo = static_cast<std::ptrdiff_t>(std::ceil(centre - half_width));
        const auto hi = static_cast<std::ptrdiff_t>(std::floor(centre + half_width));
        double sum = 0;
        // Input beyond either end counts as silence, and the weights are not renormalised, so a
        // signal that starts or stops abruptly is softened there.
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(lo, 0); i <= hi && i < static_cast<std::ptrdiff_t>(x.size()); ++i) {
            const double d = static_cast<double>(i) - centre;
            const double r = d / half_width;
            const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * r) + 0.08 * std::cos(2 * std::numbers::pi * r);
            const double arg = 2 * std::numbers::pi * fc * d;
            // The limit at the centre is set by hand, as the quotient would be 0 / 0.
            const double sinc = d == 0 ? 1 : std::sin(arg) / arg;
            sum += x[static_cast<std::size_t>(i)] * 2 * fc * sinc * window;
        }
        y[j] = static_cast<float>(sum);
    }
    return y;
}

samples add_tone(std::span<const float> x, int samplerate, double hz, double amplitude)
{
    samples y(x.begin(), x.end());
    const double w = 2 * std::numbers::pi * hz / samplerate;
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<float>(y[i] + amplitude * std::sin(w * static_cast<double>(i)));
    return y;
}

namespace {

// In-place radix-2 transform, n a power of two; `inverse` without the 1/n.
void fft(std::vector<std::complex<double>>& a, bool inverse)
{
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order. j counts along with i but carries from the top bit
    // downwards: for n = 8, i = 1 pairs with j = 4 and i = 3 with j = 6. The test i < j swaps each
    // pair once; without it a second swap would undo the first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Merges transforms of half the length into ones of length len, doubling until the whole array
    // is one. The factor w restarts at 1 for each group, so its rounding error does not build up
    // across groups.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

samples unit_power(std::vector<double> y)
{
    // Unlike signal_power this averages over all frames, zeros included: {3, 4} has p = 25 and a
    // gain of sqrt(2 / 25), about 0.283. A silent input gets gain 0 instead of a division by zero.
    double p = 0;
    for (double v : y)
        p += v * v;
    const double g = p > 0 ? std::sqrt(static_cast<double>(y.size()) / p) : 0;
    samples out(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        out[i] = static_cast<float>(g * y[i]);
    return out;
}

} // namespace

samples shaped_noise(std::size_t n, int samplerate, double exponent, double from_hz,
                     std::uint32_t seed)
{
    // Every bin gets a Gaussian amplitude of the wanted density, with its
    // mirror image conjugate so the result is real.
    const std::size_t m = std::bit_ceil(std::max<std::size_t>(n, 2));
    std::vector<std::complex<double>> spectrum(m);
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss;
    // Bin 0 stays zero, so the noise has no constant part over the m frames.
    for (std::size_t k = 1; k <= m / 2; ++k) {
        const double f = static_cast<double>(k) * samplerate / static_cast<double>(m);
        if (f < from_hz)
            continue;
        // The exponent is for power, so amplitude takes half of it: with exponent 2, doubling f
        // halves the amplitude and quarters the power. The middle bin is its own mirror image and
        // must be real.
        const double a = std::pow(f, -exponent / 2);
        spectrum[k] = k == m / 2 ? std::complex<double>(a * gauss(rng), 0)
                             : std::complex<double>(a * gauss(rng), a * gauss(rng));
        if (k < m / 2)
            spectrum[m - k] = std::conj(spectrum[k]);
    }
    fft(spectrum, true);
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i)
        y[i] = spectrum[i].real();
    // The missing 1/n of the inverse transform does not matter, because the level is set here.
    return unit_power(std::move(y));
}

samples mains_hum(std::size_t n, int samplerate, int mains_hz, std::uint32_t seed)
{
    // Amplitudes of the fundamental and harmonics 2, 3, ...
    constexpr std::array<double, 6> at50{1, 0.5, 0.7, 0.25, 0.4, 0.15};
    constexpr std::array<double, 5> at60{1, 0.5, 0.6, 0.25, 0.35};
    // Any value but 60 gets the first table, though the pitch still follows mains_hz. Only the
    // ratios within a table count, since unit_power sets the level.
    const std::span<const double> amps = mains_hz == 60 ? std::span<const double>(at60) : at50;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    std::vector<double> y(n, 0.0);
    for (std::size_t h = 0; h < amps.size(); ++h) {
        const double w = 2 * std::numbers::pi * mains_hz * static_cast<double>(h + 1) / samplerate;
        const double p = phase(rng);
        for (std::size_t i = 0; i < n; ++i)
            y[i] += amps[h] * std::sin(w * static_cast<double>(i) + p);
    }
    return unit_power(std::move(y));
}

samples mix(std::span<const float> x, std::span<const float> component, double level_db, double power)
{
    // Decibels of power turned into a factor on amplitude: power 0.25 at -20 dB gives 0.0025,
    // whose root is 0.05. The result keeps the length of x; a shorter component leaves the tail
    // untouched.
    const double g = std::sqrt(power * std::pow(10.0, level_db / 10));
    samples y(x.begin(), x.end());
    for (std::size_t i = 0; i < y.size() && i < component.size(); ++i)
        y[i] = static_cast<float>(y[i] + g * component[i]);
    return y;
}

samples add_echoes(std::span<const float> x, std::size_t pre, std::size_t post, double level_db)
{
    // Divided by 20 because this acts on amplitude: -40 dB is a factor of 0.01.
    const double g = std::pow(10.0, level_db / 20);
    samples y(x.begin(), x.end());
    for (std::size_t i = 0; i < y.size(); ++i) {
        // Echoes are read from x, never from y, so an echo does not produce echoes of its own.
        double e = 0;
        if (i + pre < x.size())
            e += x[i + pre];
        if (i >= post)
            e += x[i - post];
        y[i] = static_cast<float>(y[i] + g * e);
    }
    return y;
}

samples clip(std::span<const float> x, float lo, float hi)
{
    samples y(x.begin(), x.end());
    for (float& v : y)
        v = std::clamp(v, lo, hi);
    return y;
}

samples cut(std::span<const float> x, std::size_t at, std::size_t count)
{
    // The start is bounded first, so that the subtraction for count cannot wrap. In 10 frames, at
    // = 8 and count = 5 removes the last 2.
    at = std::min(at, x.size());
    count = std::min(count, x.size() - at);
    samples y(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(at));
    y.insert(y.end(), x.begin() + static_cast<std::ptrdiff_t>(at + count), x.end());
    return y;
}

samples overwrite(std::span<const float> x, std::size_t at, std::size_t count, float value)
{
    samples y(x.begin(), x.end());
    for (std::size_t i = at; i < at + count && i < y.size(); ++i)
        y[i] = value;
    return y;
}

samples scale(std::span<const float> x, double gain, double offset)
{
    samples y(x.begin(), x.end());
    for (float& v : y)
        v = static_cast<float>(gain * v + offset);
    return y;
}

namespace {

std::atomic<unsigned> files_made{0}; // so that threads never share a file

struct sndfile_handle {
    SNDFILE* sf;
    ~sndfile_handle()
    {
        if (sf)
            sf_close(sf);
    }
};

} // namespace

samples through_file(std::span<const float> x, int samplerate, int format, double quality)
{
    // The process number keeps concurrent processes apart, the counter concurrent calls within
    // one.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("tarnwik-bench-" + std::to_string(getpid()) + "-" + std::to_string(files_made++) + ".snd");
    {
        // The handle lives in this inner scope so that the file is closed, and so complete, before
        // it is read back.
        SF_INFO info{};
        info.samplerate = samplerate;
        info.channels = 1;
        info.format = format;
        sndfile_handle out{sf_open(path.c_str(), SFM_WRITE, &info)};
        if (!out.sf)
            throw std::runtime_error(sf_strerror(nullptr));
        sf_command(out.sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The encoder quality has to be set before the first frames are written.
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS)
            sf_command(out.sf, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
        // Clipped at full scale, as a converter would (libsndfile's own
        // clipping does not reach every subtype), and in modest pieces:
        // libvorbis falls over on one call of millions of frames.
        std::array<float, 4096> piece;
        for (std::size_t i = 0; i < x.size(); i += piece.size()) {
            const std::size_t n = std::min(piece.size(), x.size() - i);
            for (std::size_t j = 0; j < n; ++j)
                piece[j] = std::clamp(x[i + j], -1.0f, 1.0f);
            sf_writef_float(out.sf, piece.data(), static_cast<sf_count_t>(n));
        }
    }
    sound y = read_sound(path);
    std::filesystem::remove(path);
    if (y.channels != 1)
        throw std::runtime_error("cannot read back the impaired recording");
    // A member of a local is not moved by a plain return, hence the explicit move.
    return std::move(y.frames);
}
