#include "encode/recording_check.h"

#include "abc/cas_block.h"
#include "abc/diagnostics.h"
#include "abc/memory_file.h"
#include "encode/output_format.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tarnwik::encode {
namespace {

// The probe: silence, a square wave at the header's rate, silence; long
// enough for block coders to flush and for a lossy coder's delay.
constexpr std::size_t quiet_frames = 512, square_frames = 4096;
constexpr int max_lag = 256;
// A 16-bit sample's largest level: a container that wraps full scale keeps
// the sign of this one.
constexpr double sixteen_bit_ceiling = 32767.0 / 32768.0;

struct probe_result {
    bool opened = false;
    std::string write_error; // the library's text when the frames were refused
    bool read = false; // libsndfile read its own file back from memory
    int settled = 0;   // the rate the library settled on when opening, modulated at
    int samplerate = 0; // the rate read back
    bool samples_right = false;
};

std::vector<double> probe_signal(int samplerate, double level)
{
    const std::size_t half =
        std::max<std::size_t>(1, static_cast<std::size_t>(samplerate) / (2 * abc80_baudrate));
    std::vector<double> x(2 * quiet_frames + square_frames, 0.0);
    for (std::size_t k = 0; k < square_frames; ++k)
        x[quiet_frames + k] = (k / half) % 2 == 0 ? level : -level;
    return x;
}

// The sign and level hold at some small delay: the read-back carries the
// square wave's shape, not inverted, within half and twice its level.
bool samples_match(const std::vector<double>& x, const std::vector<double>& y)
{
    double xx = 0;
    for (const double v : x)
        xx += v * v;
    for (int d = 0; d <= max_lag; ++d) {
        for (const int lag : {d, -d}) {
            double xy = 0, yy = 0;
            for (std::size_t k = quiet_frames; k < quiet_frames + square_frames; ++k) {
                const auto at = static_cast<std::ptrdiff_t>(k) + lag;
                const double v = at >= 0 && static_cast<std::size_t>(at) < y.size()
                                     ? y[static_cast<std::size_t>(at)] : 0.0;
                xy += x[k] * v;
                yy += v * v;
            }
            if (xy > 0.5 * xx && xy < 2 * xx && xy > 0.8 * std::sqrt(xx * yy))
                return true;
            if (d == 0)
                break;
        }
    }
    return false;
}

probe_result probe(SF_INFO info, const recording_mend& mend)
{
    probe_result r;
    memory_file file;
    const std::vector<double> x = probe_signal(info.samplerate, mend.ceiling);
    const auto channels = static_cast<std::size_t>(info.channels);
    {
        SF_INFO w = info;
        sndfile_ptr sf = open_memory_file(file, SFM_WRITE, w);
        if (!sf)
            return r;
        r.opened = true;
        r.settled = w.samplerate;
        if (mend.clipping)
            sf_command(sf.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
        std::vector<double> frames(x.size() * channels);
        for (std::size_t k = 0; k < frames.size(); ++k)
            frames[k] = x[k / channels];
        const auto n = static_cast<sf_count_t>(x.size());
        if (sf_writef_double(sf.get(), frames.data(), n) != n) {
            r.write_error = sf_strerror(sf.get());
            return r;
        }
        if (const int err = sf_close(sf.release()); err != 0) {
            r.write_error = sf_error_number(err);
            return r;
        }
    }
    file.bytes = file.written;
    file.pos = 0;
    SF_INFO back{};
    // A headerless file tells nothing: it is read as written.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW)
        back = info;
    sndfile_ptr rd = open_memory_file(file, SFM_READ, back);
    if (!rd)
        return r;
    r.read = true;
    if (back.channels != info.channels)
        return r;
    r.samplerate = back.samplerate;
    std::vector<double> frames((x.size() + 2 * quiet_frames) * channels);
    const sf_count_t got = sf_readf_double(rd.get(), frames.data(),
                                           static_cast<sf_count_t>(frames.size() / channels));
    std::vector<double> y(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    for (std::size_t k = 0; k < y.size(); ++k)
        y[k] = frames[k * channels];
    r.samples_right = samples_match(x, y);
    return r;
}

// The format's word, as -f takes it.
std::string word_of(int format)
{
    SF_FORMAT_INFO fi{};
    fi.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) != 0 || !fi.extension)
        return "this format";
    return fi.extension;
}

file_error refuse_rate(const SF_INFO& sfinfo, int read_back)
{
    // One rate whatever is asked: the container holds that rate alone.
    SF_INFO other = sfinfo;
    other.samplerate = sfinfo.samplerate == 44100 ? 8000 : 44100;
    const std::string word = word_of(sfinfo.format);
    if (sf_format_check(&other) && probe(other, {}).samplerate == read_back)
        return {word, formatted("holds only %d Hz", read_back)};
    return {word, formatted("cannot hold %d Hz: it reads back as %d Hz", sfinfo.samplerate, read_back)};
}

// Bytes a sample of the subtype takes; one for the coders of fewer bits.
unsigned sample_bytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 1;
    }
}

// Room for the header, its chunks and the labels.
constexpr std::uint64_t header_room = 4096;
constexpr std::uint64_t max_sized_file = 0xFFFFFFFFull;

} // namespace

file_error check_recording(const SF_INFO& sfinfo, const std::string& display, recording_mend& mend)
{
    mend = {};
    // SD2 keeps its rate in a second file, which memory does not hold.
    if (!is_one_file(sfinfo.format))
        return {};
    const bool raw = (sfinfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW;
    // As it is first, so that no format that holds the signal changes a byte.
    for (const recording_mend tried : {recording_mend{}, recording_mend{true, 1.0},
                                       recording_mend{false, sixteen_bit_ceiling}}) {
        const probe_result r = probe(sfinfo, tried);
        if (!r.opened)
            return {display, sf_strerror(nullptr)};
        if (!r.write_error.empty())
            return {word_of(sfinfo.format), "cannot be written: " + r.write_error};
        // Where libsndfile cannot read its own file from memory (a stray
        // "._" file in the working folder misleads its detection), the
        // file is written unchecked, as before.
        if (!r.read)
            return {};
        if (!raw && r.samplerate != r.settled)
            return refuse_rate(sfinfo, r.samplerate);
        if (r.samples_right) {
            mend = tried;
            return {};
        }
    }
    return {word_of(sfinfo.format), "does not keep the signal's sign and level"};
}

std::uint64_t sized_container_bytes(const SF_INFO& sfinfo, std::uint64_t frames)
{
    switch (sfinfo.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
        return header_room + frames * static_cast<std::uint64_t>(sfinfo.channels) * sample_bytes(sfinfo.format);
    default:
        return 0;
    }
}

file_error check_container_size(const SF_INFO& sfinfo, std::uint64_t frames, const std::string& display)
{
    if (sized_container_bytes(sfinfo, frames) > max_sized_file)
        return {display, "the recording would pass the 4 GiB a " + word_of(sfinfo.format) +
                             " file holds: write RF64, W64 or CAF (-f rf64, -f w64, -f caf)"};
    return {};
}

} // namespace tarnwik::encode
