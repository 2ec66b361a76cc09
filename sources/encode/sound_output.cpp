#include "encode/sound_output.h"

#include "abc/diagnostics.h"
#include "abc/stream.h"
#include "encode/output_format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnwik::encode {
namespace {

// Containers that libsndfile completes by seeking back at the end, found by
// writing every major type to a pipe. It refuses the first fourteen on a
// descriptor it cannot seek; the others it writes there, but unfinished:
// FLAC gets its stream info appended after the audio (decoders then lose
// sync), SDS a length of 0, AVR, MPC and MPEG a header without the length.
// On a pipe these go through memory; AU, RAW, Ogg, PAF, PVF and IRCAM
// stream as they are.
constexpr std::array<int, 19> seeking_containers = {
    SF_FORMAT_WAV,  SF_FORMAT_AIFF, SF_FORMAT_CAF,  SF_FORMAT_W64,  SF_FORMAT_RF64,
    SF_FORMAT_NIST, SF_FORMAT_WAVEX, SF_FORMAT_SVX, SF_FORMAT_MAT4, SF_FORMAT_MAT5,
    SF_FORMAT_HTK,  SF_FORMAT_VOC,  SF_FORMAT_WVE,  SF_FORMAT_XI,   SF_FORMAT_FLAC,
    SF_FORMAT_SDS,  SF_FORMAT_AVR,  SF_FORMAT_MPC2K, SF_FORMAT_MPEG,
};

bool needs_seeking(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    return std::find(seeking_containers.begin(), seeking_containers.end(), container) != seeking_containers.end();
}

// The system's text when the failing call set errno, else the library's.
const char* error_text(int err, const char* library_text)
{
    return err != 0 ? std::strerror(err) : library_text;
}

// The sink's destination: the stream, frames by the buffer. The failing
// call's own errno names the cause best (libsndfile's Ogg and FLAC writers
// report a full disk with unrelated or no text); without one, the library's
// text.
// The first failure is kept in `failed`, and nothing is written after it.
frame_destination into_stream(SNDFILE* sf, int channels, std::shared_ptr<std::string> failed)
{
    return [sf, channels, failed = std::move(failed)](std::span<const double> values) {
        const auto frames = static_cast<sf_count_t>(values.size() / static_cast<std::size_t>(channels));
        if (!failed->empty())
            return;
        errno = 0;
        if (sf_writef_double(sf, values.data(), frames) != frames)
            *failed = error_text(errno, sf_strerror(sf));
    };
}

// The same, every value held at most at `ceiling`: for a container that
// wraps full scale.
frame_destination capped(frame_destination to, double ceiling)
{
    return [to = std::move(to), ceiling, kept = std::vector<double>()](std::span<const double> values) mutable {
        kept.assign(values.begin(), values.end());
        for (double& v : kept)
            v = std::min(v, ceiling);
        to(kept);
    };
}

} // namespace

file_error choose_sound_format(SF_INFO& sfinfo, std::uint64_t frames, const std::string& display,
                               recording_mend& mend)
{
    if ((sfinfo.format & SF_FORMAT_SUBMASK) == 0 || !sf_format_check(&sfinfo))
        refine_format(sfinfo);
    if (!sf_format_check(&sfinfo))
        return {display, "invalid parameters for data format"};
    if (file_error e = check_container_size(sfinfo, frames, display))
        return e;
    return check_recording(sfinfo, display, mend);
}

file_error open_sound_output(sound_stream& s, const char* filename, int fd, const std::string& display,
                             SF_INFO& sfinfo, const recording_mend& mend)
{
    s.fd = fd;
    if (filename) {
        s.sf.reset(sf_open(filename, SFM_WRITE, &sfinfo));
    } else if (needs_seeking(sfinfo.format) && lseek(fd, 0, SEEK_CUR) < 0) {
        // A pipe: build the file in memory and copy it out at close, so that
        // the bytes are those a named file would get.
        s.memory = std::make_unique<memory_file>();
        s.sf = open_memory_file(*s.memory, SFM_WRITE, sfinfo);
    } else {
        s.sf.reset(sf_open_fd(fd, SFM_WRITE, &sfinfo, SF_FALSE));
    }
    if (!s.sf)
        return {display, sf_strerror(nullptr)};
    if (mend.clipping)
        sf_command(s.sf.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    s.failed_write = std::make_shared<std::string>();
    frame_destination to = into_stream(s.sf.get(), sfinfo.channels, s.failed_write);
    if (mend.ceiling < 1.0)
        to = capped(std::move(to), mend.ceiling);
    s.sink = make_frame_sink(sfinfo.channels, std::move(to));
    s.sink.name = display;
    return {};
}

file_error sound_write_error(const sound_stream& s, const std::string& display)
{
    return {display, s.failed_write ? *s.failed_write : std::string()};
}

file_error close_sound_output(sound_stream& s, const std::string& display)
{
    flush_frames(s.sink);
    s.sink.deliver = nullptr;
    if (file_error e = sound_write_error(s, display))
        return e;
    errno = 0;
    if (int err = sf_close(s.sf.release()); err != 0)
        return {display, error_text(errno, sf_error_number(err))};
    if (s.memory) {
        if (int err = write_all(s.fd, s.memory->written))
            return {display, std::strerror(err)};
        s.memory.reset();
    }
    return {};
}

void set_title(sound_stream& s, const abc_name& name, std::uint32_t divisor)
{
    const std::string title = unmangle_filename(name_field(name));
    const char* comment = divisor != 0 ? "ABC800 cassette data" : "ABC80 cassette data";
    sf_set_string(s.sf.get(), SF_STR_TITLE, title.c_str());
    sf_set_string(s.sf.get(), SF_STR_COMMENT, comment);
}

} // namespace tarnwik::encode
