/*
 * Degrades a mono signal in one chosen way per function. The functions take the frames as a
 * read-only span and return a new vector, so that calls can be chained and the input stays as it
 * was. The work is done in memory, except that through_file passes the signal through a temporary
 * file. change_speed shifts frame positions, so offsets for drop_out count in the signal handed to
 * it.
 */
#include "impair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <sndfile.h>
#include <stdexcept>
#include <unistd.h>

double signal_power(std::span<const float> x)
{
    double sum = 0;
    std::size_t n = 0;
    for (float v : x)
        if (v != 0.0f) {
            // Exact zeros are left out so that pauses do not dilute the mean: 0, 1, -1, 0 gives 1,
            // not 0.5.
            sum += static_cast<double>(v) * v;
            ++n;
        }
    return n ? sum / static_cast<double>(n) : 0;
}

samples add_noise(std::span<const float> x, double snr_db, std::uint32_t seed)
{
    // Zero-mean noise has its variance as power: signal power 1 at 20 dB gives 1 / 100, so sigma
    // is 0.1.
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
    // Interpolates the integral within a frame and holds it at both ends, so time past the end
    // adds silence. For x = 2, 4 the prefix is 0, 2, 6; at speed 1.5 without wow the first frame
    // is at(1.5) / 1.5 = 4 / 1.5, the second (6 - 4) / 1.5.
    auto at = [&](double t) {
        if (t <= 0)
            return 0.0;
        if (t >= static_cast<double>(x.size()))
            return prefix.back();
        const auto i = static_cast<std::size_t>(t);
        return prefix[i] + (t - static_cast<double>(i)) * x[i];
    };
    samples y;
    y.reserve(static_cast<std::size_t>(static_cast<double>(x.size()) / speed * 1.05) + 16);
    const double w = 2 * std::numbers::pi * wow_hz / samplerate;
    double t = 0;
    for (std::size_t j = 0; t < static_cast<double>(x.size()); ++j) {
        // step must stay above zero, which takes a positive speed and a wow depth below 1;
        // otherwise t could stop advancing.
        const double step = speed * (1 + wow * std::sin(w * static_cast<double>(j)));
        y.push_back(static_cast<float>((at(t + step) - at(t)) / step));
        t += step;
    }
    return y;
}

samples low_pass(std::span<const float> x, int samplerate, double cutoff_hz)
{
    // Two biquads with the pole pairs of a fourth-order Butterworth filter.
    constexpr std::array<double, 2> qs{0.54119610, 1.30656296};
    samples y(x.begin(), x.end());
    const double w0 = 2 * std::numbers::pi * cutoff_hz / samplerate;
    // The second biquad filters the first one's output in place. Each has gain 1 at zero frequency
    // and gain q at the cutoff, and the two q multiply to 0.707, the 3 dB point.
    for (double q : qs) {
        const double alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
        const double a0 = 1 + alpha;
        const double b0 = (1 - c) / 2 / a0, b1 = (1 - c) / a0, b2 = b0;
        const double a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y) {
            const double in = v;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = static_cast<float>(out);
        }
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

samples drop_out(std::span<const float> x, int samplerate, std::span<const std::size_t> at, double seconds)
{
    samples y(x.begin(), x.end());
    const auto n = static_cast<std::size_t>(seconds * samplerate);
    // Both ends are clamped to the signal: in 1000 frames, a dropout of 200 from 900 clears 900 to
    // 999, and one from 1200 clears nothing.
    for (std::size_t a : at)
        std::fill(y.begin() + static_cast<std::ptrdiff_t>(std::min(a, y.size())),
                  y.begin() + static_cast<std::ptrdiff_t>(std::min(a + n, y.size())), 0.0f);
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
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("tarnwik-bench-" + std::to_string(getpid()) + ".snd");
    {
        SF_INFO info{};
        info.samplerate = samplerate;
        info.channels = 1;
        info.format = format;
        // out must be closed before the file is read back, which the enclosing block sees to;
        // closing completes the file.
        sndfile_handle out{sf_open(path.c_str(), SFM_WRITE, &info)};
        if (!out.sf)
            throw std::runtime_error(sf_strerror(nullptr));
        sf_command(out.sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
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
    SF_INFO info{};
    sndfile_handle in{sf_open(path.c_str(), SFM_READ, &info)};
    // The name can go at once: on POSIX systems the open handle still reads the data, and nothing
    // is left behind when the check below throws.
    std::filesystem::remove(path);
    if (!in.sf || info.channels != 1)
        throw std::runtime_error("cannot read back the impaired recording");
    samples y(static_cast<std::size_t>(info.frames));
    y.resize(static_cast<std::size_t>(sf_readf_float(in.sf, y.data(), info.frames)));
    return y;
}
