#include "decode/input/sound_reader.h"

#include "decode/demod/lanes.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Containers whose integer PCM is read by libsndfile as it lies: interleaved
// samples of one width, in one byte order, which its raw reading gives too.
bool plain_pcm(const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU:
        return true;
    default:
        return false;
    }
}

// How the samples of a file libsndfile opened are read.
intake intake_of(SNDFILE* sf, const SF_INFO& info, raw_layout& raw)
{
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_PCM_16 && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC)
        return intake::shorts;
    if (!plain_pcm(info))
        return intake::floats;
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        raw.width = 1;
        break;
    case SF_FORMAT_PCM_24:
        raw.width = 3;
        break;
    case SF_FORMAT_PCM_32:
        raw.width = 4;
        break;
    default:
        return intake::floats;
    }
    raw.unsigned8 = subtype == SF_FORMAT_PCM_U8;
    const bool swapped = sf_command(sf, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    raw.big_endian = (std::endian::native == std::endian::big) != swapped;
    return intake::raw;
}

// A sample's bytes at the top of a 32-bit word, whatever its width: full
// scale is then 2^31, as libsndfile scales every width.
template <std::size_t width, bool big>
std::uint32_t word_at(const std::uint8_t* p)
{
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < width; ++k)
        w |= std::uint32_t{p[big ? k : width - 1 - k]} << (24 - 8 * k);
    return w;
}

// libsndfile's float of each sample: the integer, which a float holds
// exactly up to 24 bits and rounds as libsndfile does above, times 2^-31.
template <std::size_t width, bool big>
void scale_words(const std::uint8_t* from, std::span<float> to, std::uint32_t flip)
{
    constexpr float scale = 0x1p-31f;
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] = static_cast<float>(static_cast<std::int32_t>(word_at<width, big>(from + width * i) ^ flip)) * scale;
}

// 24-bit samples, four at a time, as scale_words takes them one by one
// (which the compiler does not make vector code of): the words at bytes 0,
// 3, 6 and 9 of sixteen read, their sample moved to the top. How many it
// took; it reads no further than `readable` bytes.
template <bool big>
std::size_t scale_24_in_fours(const std::uint8_t* from, std::size_t readable, std::span<float> to)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(0x1p-31f);
    for (; i + 4 <= to.size() && 3 * i + 16 <= readable; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * i));
        const __m128i w = _mm_unpacklo_epi64(_mm_unpacklo_epi32(v, _mm_srli_si128(v, 3)),
                                             _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9)));
        __m128i top;
        if constexpr (big) {
            const __m128i pairs = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
            const __m128i swapped = _mm_or_si128(_mm_slli_epi32(pairs, 16), _mm_srli_epi32(pairs, 16));
            top = _mm_and_si128(swapped, _mm_set1_epi32(static_cast<int>(0xFFFFFF00u)));
        } else {
            top = _mm_slli_epi32(w, 8);
        }
        _mm_storeu_ps(to.data() + i, _mm_mul_ps(_mm_cvtepi32_ps(top), scale));
    }
#else
    (void)from;
    (void)readable;
    (void)to;
#endif
    return i;
}

template <bool big>
void scale_24(const std::uint8_t* from, std::size_t readable, std::span<float> to)
{
    const std::size_t done = scale_24_in_fours<big>(from, readable, to);
    scale_words<3, big>(from + 3 * done, to.subspan(done), 0);
}

// `readable` bytes lie at `from`, of which the samples take the first.
void raw_to_floats(const raw_layout& raw, const std::uint8_t* from, std::size_t readable, std::span<float> to)
{
    if (raw.width == 1)
        scale_words<1, false>(from, to, raw.unsigned8 ? 0x80000000u : 0);
    else if (raw.width == 3)
        raw.big_endian ? scale_24<true>(from, readable, to) : scale_24<false>(from, readable, to);
    else
        raw.big_endian ? scale_words<4, true>(from, to, 0) : scale_words<4, false>(from, to, 0);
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
    out.how = intake_of(out.sf.get(), out.info, out.raw);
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
    switch (s.how) {
    case intake::floats: {
        const sf_count_t got = sf_readf_float(s.sf.get(), frames.data(), want);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    case intake::shorts: {
        s.shorts.resize(frames.size());
        const sf_count_t got = sf_readf_short(s.sf.get(), s.shorts.data(), want);
        const std::size_t n = got > 0 ? static_cast<std::size_t>(got) * channels : 0;
        constexpr float scale = 1.0f / 0x8000;
        for_each_lane(n, [&](std::size_t i, std::size_t) { frames[i] = static_cast<float>(s.shorts[i]) * scale; });
        return n / channels;
    }
    case intake::raw:
        break;
    }
    // Whole frames only, as libsndfile's own reading gives them: the bytes
    // of a frame cut short at the end are dropped.
    const std::size_t frame_bytes = s.raw.width * channels;
    s.bytes.resize(static_cast<std::size_t>(want) * frame_bytes);
    const sf_count_t got = sf_read_raw(s.sf.get(), s.bytes.data(), static_cast<sf_count_t>(s.bytes.size()));
    const std::size_t n = got > 0 ? static_cast<std::size_t>(got) / frame_bytes : 0;
    raw_to_floats(s.raw, s.bytes.data(), s.bytes.size(), frames.first(n * channels));
    return n;
}

std::string read_error(const sound_input& s)
{
    return sf_error(s.sf.get()) != SF_ERR_NO_ERROR ? sf_strerror(s.sf.get()) : "";
}

} // namespace tarnwik::decode
