#include "encode/modulator.h"

#include "abc/diagnostics.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::int64_t full_scale = std::int64_t{1} << 32; // +1.0, and one frame in 32.32

// The failing call's own errno names the cause best (libsndfile's Ogg and
// FLAC writers report a full disk with unrelated or no text); without one,
// the library's text.
[[noreturn]] void fail_write(const frame_sink& s, int err)
{
    fail("%s: %s", s.name.c_str(),
         err != 0 ? std::strerror(err) : sf_strerror(s.sf));
}

} // namespace

void sink_init(frame_sink& s, int channels)
{
    s.channels = channels;
    // The slack lets the mono fill below store four frames at a time past
    // the end of a run; what lands there is overwritten or never handed on.
    s.buffer.assign(sink_frames * static_cast<std::size_t>(channels) + 4, 0.0);
    s.frames = 0;
}

void flush_frames(frame_sink& s)
{
    if (s.frames == 0)
        return;
    const std::size_t values = s.frames * static_cast<std::size_t>(s.channels);
    if (s.sf) {
        errno = 0;
        sf_count_t n = sf_writef_double(s.sf, s.buffer.data(), static_cast<sf_count_t>(s.frames));
        if (n != static_cast<sf_count_t>(s.frames))
            fail_write(s, errno);
    } else if (s.keep) {
        s.kept.insert(s.kept.end(), s.buffer.begin(),
                      s.buffer.begin() + static_cast<std::ptrdiff_t>(values));
    }
    s.total += s.frames;
    s.frames = 0;
}

namespace {

// Exact: |mdata| <= 2^32 fits a double's mantissa, and the scaling is a
// power of two.
double to_sample(std::int64_t mdata)
{
    assert(mdata >= -full_scale && mdata <= full_scale);
    return static_cast<double>(mdata) * 0x1p-32;
}

// `count` frames of `value`, buffer by buffer.
void put_frames(frame_sink& s, double value, std::uint64_t count)
{
    const auto channels = static_cast<std::size_t>(s.channels);
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink_frames - s.frames));
        std::fill_n(s.buffer.data() + s.frames * channels, n * channels, value);
        s.frames += n;
        count -= n;
        if (s.frames == sink_frames)
            flush_frames(s);
    }
}

// One half-bit: the boundary frame, then count - 1 frames of the level. The
// common case, mono within the buffer, is the modulator's inner loop.
void put_half_bit(frame_sink& s, double boundary, double level, std::uint64_t count)
{
    if (s.channels == 1 && count <= sink_frames - s.frames) {
        double* p = s.buffer.data() + s.frames;
        p[0] = boundary;
        for (std::size_t i = 1; i < count; i += 4) {
            p[i] = level;
            p[i + 1] = level;
            p[i + 2] = level;
            p[i + 3] = level;
        }
        s.frames += static_cast<std::size_t>(count);
        if (s.frames == sink_frames)
            flush_frames(s);
        return;
    }
    put_frames(s, boundary, 1);
    put_frames(s, level, count - 1);
}

} // namespace

void write_samples(frame_sink& s, std::int64_t mdata, std::uint64_t count)
{
    put_frames(s, to_sample(mdata), count);
}

std::uint64_t half_bit_length(int samplerate, std::uint32_t baudrate)
{
    const std::uint64_t baud = baudrate;
    const auto rate = static_cast<std::uint64_t>(static_cast<std::int64_t>(samplerate));
    return ((baud << 30) + (rate << 31)) / baud;
}

std::uint64_t block_silence(int samplerate, std::int32_t block_nr)
{
    const std::int64_t k = block_nr < 0 ? 3 : 1;
    const std::int64_t count = (k * samplerate) >> 1;
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

void modulate(frame_sink& s, const SF_INFO& sfinfo, cas_block_info& cbi)
{
    const std::uint64_t sle = half_bit_length(sfinfo.samplerate, cbi.baudrate);
    // A half-bit shorter than a frame would put two boundaries in one frame;
    // the driver refuses such rates, and no frame of the block is written.
    if (sle < static_cast<std::uint64_t>(full_scale))
        fail("%s: sample rate %d too low for baud rate %u", s.name.c_str(),
             sfinfo.samplerate, cbi.baudrate);

    modulator_state ms = cbi.ms;
    for (std::uint8_t byte : block_bytes(cbi.blk)) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool one = (byte >> bit) & 1;
            for (int half = 0; half < 2; ++half) {
                // Every cell starts with a change; a one changes again mid-cell.
                const std::int32_t new_parity = (half == 0 || one) ? -ms.parity : ms.parity;
                const std::uint64_t end = std::uint64_t{ms.fraction} + sle;
                // The boundary's frame is the mean of the old level before the
                // boundary and the new one after it.
                const std::int64_t mdata = std::int64_t{ms.parity} * std::int64_t{ms.fraction} +
                                           std::int64_t{new_parity} * (full_scale - ms.fraction);
                put_half_bit(s, to_sample(mdata), new_parity, end >> 32);
                ms.parity = new_parity;
                ms.fraction = static_cast<std::uint32_t>(end);
            }
        }
    }
    cbi.ms = ms;
    // The signal falls to silence inside its last frame.
    write_samples(s, std::int64_t{ms.parity} * std::int64_t{ms.fraction}, 1);
    write_samples(s, 0, block_silence(sfinfo.samplerate, cbi.block_nr));
}
