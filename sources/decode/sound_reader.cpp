#include "decode/sound_reader.h"

#include "abc/memory_file.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sndfile.h>
#include <unistd.h>

namespace {

// Frames per library call: large calls, not one frame at a time.
constexpr sf_count_t chunk_frames = 4096;

// The MPEG decoder under libsndfile prints notes of its own on standard
// error while it probes data that is no MPEG; the one line that matters is
// ours, made from sf_strerror. Standard error is pointed at /dev/null for
// as long as the library reads.
struct library_quiet {
    int saved = -1;
    library_quiet()
    {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0)
            return;
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (saved >= 0)
            dup2(null, STDERR_FILENO);
        close(null);
    }
    ~library_quiet()
    {
        if (saved < 0)
            return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    library_quiet(const library_quiet&) = delete;
    library_quiet& operator=(const library_quiet&) = delete;
};

sndfile_ptr open_memory(memory_file& file, SF_INFO& info)
{
    info = SF_INFO{};
    return open_memory_file(file, SFM_READ, info);
}

// Each channel's weight in the mix: 1/channels, negated for a channel that
// carries the signal in opposite polarity to the first (a deck wired the
// wrong way round), which a plain sum would cancel. Biphase-mark does not
// care about polarity as a whole, only that the channels agree. Reads the
// whole stream; the caller opens it again for the mix.
std::vector<float> channel_gains(SNDFILE* sf, std::size_t channels, std::vector<float>& buf)
{
    std::vector<float> gain(channels, 1.0f / static_cast<float>(channels));
    if (channels == 1)
        return gain;
    std::vector<double> dot(channels, 0.0);
    for (sf_count_t got; (got = sf_readf_float(sf, buf.data(), chunk_frames)) > 0;)
        for (sf_count_t f = 0; f < got; ++f) {
            const float* frame = buf.data() + static_cast<std::size_t>(f) * channels;
            for (std::size_t c = 1; c < channels; ++c)
                dot[c] += double{frame[0]} * frame[c];
        }
    for (std::size_t c = 1; c < channels; ++c)
        if (dot[c] < 0)
            gain[c] = -gain[c];
    return gain;
}

// Why libsndfile would not open the bytes. Its public codes say something
// useful; its internal ones can speak of files and pipes, which are not
// there when it reads from memory.
std::string open_failure()
{
    std::string why = "not a cas or blk image, nor a sound file libsndfile reads";
    const int code = sf_error(nullptr);
    if (code > SF_ERR_NO_ERROR && code <= SF_ERR_UNSUPPORTED_ENCODING)
        why += std::string(" (") + sf_strerror(nullptr) + ")";
    return why;
}

} // namespace

bool read_sound(std::span<const std::uint8_t> bytes, mono_signal& out, std::string& error)
{
    const library_quiet quiet;
    memory_file file{bytes};
    SF_INFO info;
    sndfile_ptr sf = open_memory(file, info);
    if (!sf) {
        error = open_failure();
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        error = "no sound in this file";
        return false;
    }
    out.samplerate = info.samplerate;
    out.samples.clear();
    // The header's frame count is only a claim: a damaged or hostile file
    // must not make us allocate more than its size can hold.
    if (info.frames > 0)
        out.samples.reserve(static_cast<std::size_t>(
            std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(bytes.size()))));
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> buf(static_cast<std::size_t>(chunk_frames) * channels);
    const std::vector<float> gain = channel_gains(sf.get(), channels, buf);
    if (channels > 1) {
        sf = open_memory(file, info);
        if (!sf || static_cast<std::size_t>(info.channels) != channels) {
            error = sf ? "channels changed on a second reading" : open_failure();
            return false;
        }
    }
    for (;;) {
        const sf_count_t got = sf_readf_float(sf.get(), buf.data(), chunk_frames);
        if (got <= 0)
            break;
        for (sf_count_t f = 0; f < got; ++f) {
            const float* frame = buf.data() + static_cast<std::size_t>(f) * channels;
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += gain[c] * frame[c];
            out.samples.push_back(sum);
        }
    }
    if (sf_error(sf.get()) != SF_ERR_NO_ERROR) {
        error = sf_strerror(sf.get());
        return false;
    }
    return true;
}
