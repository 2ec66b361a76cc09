#include "decode/input/sound_reader.h"

#include "decode/demod/lanes.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwik::decode {

namespace {

input_stream& stream_of(void* user)
{
    return *static_cast<input_stream*>(user);
}

// A stream's length is not known: the largest there is, so that a header
// that gives none is read to the stream's end.
sf_count_t vio_length(void* user)
{
    const std::uint64_t n = input_length(stream_of(user));
    return n > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<sf_count_t>(n);
}

// A stream's end cannot be sought, nor much beyond what has come: libsndfile
// 1.2.2 would look for the last Ogg page from there back, a megabyte a step.
sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    input_stream& in = stream_of(user);
    const sf_count_t base = whence == SEEK_CUR ? static_cast<sf_count_t>(in.pos)
                            : whence == SEEK_END ? vio_length(user)
                                                 : 0;
    if (offset > LLONG_MAX - base || base + offset < 0)
        return -1;
    return seek_input(in, static_cast<std::uint64_t>(base + offset)) ? base + offset : -1;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user)
{
    if (count <= 0)
        return 0;
    return static_cast<sf_count_t>(read_input(
        stream_of(user), std::span(static_cast<std::uint8_t*>(ptr), static_cast<std::size_t>(count))));
}

sf_count_t vio_write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t vio_tell(void* user)
{
    return static_cast<sf_count_t>(stream_of(user).pos);
}

struct quiet_while_reading {
    const library_quiet& q;
    explicit quiet_while_reading(const library_quiet& lq) : q(lq)
    {
        std::fflush(stderr);
        if (q.saved.fd >= 0)
            dup2(q.null.fd, STDERR_FILENO);
    }
    ~quiet_while_reading()
    {
        if (q.saved.fd >= 0)
            dup2(q.saved.fd, STDERR_FILENO);
    }
    quiet_while_reading(const quiet_while_reading&) = delete;
    quiet_while_reading& operator=(const quiet_while_reading&) = delete;
};

library_quiet make_quiet()
{
    library_quiet q;
    q.null = unique_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (q.null.fd >= 0)
        q.saved = unique_fd(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    return q;
}

// Why libsndfile would not open the input. Of its public codes, a file it
// knew but could not read says something useful; its internal codes can
// speak of files and pipes, which is not how it reads here.
std::string open_failure()
{
    std::string why = "not a recording or a cassette image";
    const int code = sf_error(nullptr);
    if (code == SF_ERR_MALFORMED_FILE || code == SF_ERR_UNSUPPORTED_ENCODING)
        why += std::string(" (") + sf_strerror(nullptr) + ")";
    return why;
}

// Bytes a frame takes where the library reads samples straight from the
// stream, so that a read may end after any whole frame; 1 where a decoder
// takes bytes as they come; 0 where it needs whole blocks of its own.
std::size_t stream_unit(const SF_INFO& info)
{
    const auto channels = static_cast<std::size_t>(info.channels);
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
        return 1;
    case SF_FORMAT_MPEG:
        return 0;
    default:
        break;
    }
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return channels;
    case SF_FORMAT_PCM_16:
        return 2 * channels;
    case SF_FORMAT_PCM_24:
        return 3 * channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * channels;
    case SF_FORMAT_DOUBLE:
        return 8 * channels;
    default:
        return 0;
    }
}

// What a reader of a stream may seek back over once the header is read.
constexpr std::uint64_t stream_history = 64 * 1024;

} // namespace

bool open_sound(input_stream& in, sound_input& out, std::string& error)
{
    out.quiet = make_quiet();
    SF_VIRTUAL_IO vio{vio_length, vio_seek, vio_read, vio_write, vio_tell};
    in.pos = 0;
    {
        const quiet_while_reading quiet(out.quiet);
        out.info = SF_INFO{};
        out.sf = sndfile_ptr(sf_open_virtual(&vio, SFM_READ, &out.info, &in));
    }
    if (!out.sf) {
        error = open_failure();
        return false;
    }
    in.history = stream_history;
    in.unit = stream_unit(out.info);
    return true;
}

void close_sound(input_stream& in, sound_input& s)
{
    s = sound_input{};
    in.history = UINT64_MAX;
    in.unit = 0;
    in.pos = 0;
}

std::string sound_fault(const SF_INFO& info)
{
    if (info.channels < 1 || info.samplerate < 1)
        return "no sound in this file";
    if (info.samplerate > max_samplerate)
        return "a sample rate of " + std::to_string(info.samplerate) + " Hz, above any recorder's " +
               std::to_string(max_samplerate) + " Hz";
    return "";
}

std::size_t read_frames(sound_input& s, std::span<float> frames)
{
    const auto channels = static_cast<std::size_t>(s.info.channels);
    const auto want = static_cast<sf_count_t>(frames.size() / channels);
    const quiet_while_reading quiet(s.quiet);
    if ((s.info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 ||
        (s.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        const sf_count_t got = sf_readf_float(s.sf.get(), frames.data(), want);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // 16-bit samples come off the stream as they are; the library's own
    // conversion, one at a time, would cost more than all the rest of the
    // reading. The same scale: full scale is 0x8000.
    s.shorts.resize(frames.size());
    const sf_count_t got = sf_readf_short(s.sf.get(), s.shorts.data(), want);
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) * channels : 0;
    constexpr float scale = 1.0f / 0x8000;
    for_each_lane(n, [&](std::size_t i, std::size_t) { frames[i] = static_cast<float>(s.shorts[i]) * scale; });
    return n / channels;
}

std::string read_error(const sound_input& s)
{
    return sf_error(s.sf.get()) != SF_ERR_NO_ERROR ? sf_strerror(s.sf.get()) : "";
}

} // namespace tarnwik::decode
