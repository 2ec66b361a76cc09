#include "encode/modulator.h"

#include "abc/diagnostics.h"

#include <cassert>
#include <string>

namespace tarnwik::encode {
namespace {

constexpr std::int64_t full_scale = std::int64_t{1} << 32; // +1.0, and one frame in 32.32

// Exact: |mdata| <= 2^32 fits a double's mantissa, and the scaling is a
// power of two.
double to_sample(std::int64_t mdata)
{
    assert(mdata >= -full_scale && mdata <= full_scale);
    return static_cast<double>(mdata) * 0x1p-32;
}

} // namespace

void write_samples(frame_sink& s, std::int64_t mdata, std::uint64_t count)
{
    write_frames(s, to_sample(mdata), count);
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

std::uint64_t file_gap(int samplerate)
{
    return 5 * static_cast<std::uint64_t>(samplerate);
}

std::uint64_t file_frames(std::uint32_t records, int samplerate, std::uint32_t baudrate)
{
    // As modulate counts them: the half-bits' frames with the fraction
    // carried from block to block, one tail frame, the silence.
    constexpr std::uint64_t half_bits = 2 * cas_block_bits;
    std::uint64_t frames = 0, fraction = 0;
    auto block = [&](std::uint64_t sle, std::int32_t block_nr) {
        const std::uint64_t sum = fraction + half_bits * (sle & 0xFFFFFFFFu);
        frames += half_bits * (sle >> 32) + (sum >> 32) + 1 + block_silence(samplerate, block_nr);
        fraction = sum & 0xFFFFFFFFu;
    };
    block(half_bit_length(samplerate, abc80_baudrate), -1);
    fudge_baudrate(baudrate);
    const std::uint64_t sle = half_bit_length(samplerate, baudrate);
    for (std::uint32_t i = 0; i < records; ++i)
        block(sle, static_cast<std::int32_t>(i));
    return frames;
}

file_error modulate(frame_sink& s, int samplerate, cas_block_info& cbi)
{
    const std::uint64_t sle = half_bit_length(samplerate, cbi.baudrate);
    // A half-bit shorter than a frame would put two boundaries in one frame;
    // the driver refuses such rates, and no frame of the block is written.
    if (sle < static_cast<std::uint64_t>(full_scale))
        return {s.name, "sample rate " + std::to_string(samplerate) + " too low for baud rate " +
                            std::to_string(cbi.baudrate)};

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
                write_step(s, to_sample(mdata), new_parity, end >> 32);
                ms.parity = new_parity;
                ms.fraction = static_cast<std::uint32_t>(end);
            }
        }
    }
    cbi.ms = ms;
    // The signal falls to silence inside its last frame.
    write_samples(s, std::int64_t{ms.parity} * std::int64_t{ms.fraction}, 1);
    write_samples(s, 0, block_silence(samplerate, cbi.block_nr));
    return {};
}

} // namespace tarnwik::encode
