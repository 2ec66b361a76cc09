#include "abc/raw_image.h"

#include <algorithm>
#include <array>

namespace {

// Idle time as 0xFF bytes: a sixteenth of a second's worth of bits after a
// data block, three times as long after the header block (always at the
// ABC80 rate). Snapped data rates never exceed the clock itself.
constexpr std::uint32_t gap_divisor = 16;
constexpr std::uint32_t header_gap_factor = 3;

constexpr std::size_t longest_gap =
    std::max(tape_clock, header_gap_factor * abc80_baudrate) / gap_divisor;

constexpr auto idle = [] {
    std::array<std::uint8_t, longest_gap> a{};
    a.fill(0xFF);
    return a;
}();

} // namespace

raw_block raw_image_block(raw_format format, const cas_block& blk, std::uint32_t baudrate, bool header)
{
    const auto bytes = block_bytes(blk);
    // No gap in a blk image, but a span that points somewhere: writers may
    // hand its data to fwrite, whose buffer must not be null.
    if (format == raw_format::blk)
        return {bytes.subspan(cas_blktype_offset, cas_etx_offset - cas_blktype_offset), std::span(idle).first(0)};
    const std::size_t gap = std::min<std::size_t>(
        (header ? header_gap_factor : 1u) * baudrate / gap_divisor, idle.size());
    return {bytes, std::span(idle).first(gap)};
}
