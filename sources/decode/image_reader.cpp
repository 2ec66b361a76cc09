#include "decode/image_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<std::uint8_t, 4> sync_stx = {cas_sync, cas_sync, cas_sync, cas_stx};

// A blk block is the cas block from blktype to the end of the data field.
constexpr std::size_t blk_block_size = cas_etx_offset - cas_blktype_offset;
static_assert(blk_block_size == 256);

// blktype through leadout: what follows STX in a cas block.
constexpr std::size_t after_stx = sizeof(cas_block) - cas_blktype_offset;

// The encoder writes 32 zeros of lead-in; a cut or worn image may hold fewer,
// but a few in a row are needed before sync so that a blk image whose first
// data bytes happen to be sync and STX is not taken for a cas image.
constexpr std::size_t min_leadin = 8;

constexpr std::uint8_t header_blktype = 0xFF, data_blktype = 0x00;

void frame_ideal(cas_block& b)
{
    b.leadin.fill(0x00);
    b.sync.fill(cas_sync);
    b.stx = cas_stx;
    b.etx = cas_etx;
    b.leadout = 0x00;
}

std::uint8_t* checked_bytes(cas_block& b)
{
    return reinterpret_cast<std::uint8_t*>(&b) + cas_blktype_offset;
}

} // namespace

input_kind classify_input(std::span<const std::uint8_t> bytes)
{
    auto p = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
    auto zeros_end = std::find_if(p, bytes.end(), [](std::uint8_t b) { return b != 0x00; });
    if (zeros_end - p >= static_cast<std::ptrdiff_t>(min_leadin) &&
        static_cast<std::size_t>(bytes.end() - zeros_end) >= sync_stx.size() &&
        std::equal(sync_stx.begin(), sync_stx.end(), zeros_end))
        return input_kind::cas;

    // A cut-off last block still makes a blk image (it is reported as
    // damaged), but one whole block at least is needed to tell.
    if (bytes.size() < blk_block_size)
        return input_kind::sound;
    // A blk image carries no checks at all, so it must look the part: each
    // block a data block, or a header numbered FF FF as every header is.
    for (std::size_t i = 0; i < bytes.size(); i += blk_block_size) {
        const bool header = bytes[i] == header_blktype && i + 2 < bytes.size() &&
                            bytes[i + 1] == 0xFF && bytes[i + 2] == 0xFF;
        if (bytes[i] != data_blktype && !header)
            return input_kind::sound;
    }
    return input_kind::blk;
}

std::vector<tape_block> read_cas_image(std::span<const std::uint8_t> bytes)
{
    std::vector<tape_block> blocks;
    auto pos = bytes.begin();
    for (;;) {
        pos = std::search(pos, bytes.end(), sync_stx.begin(), sync_stx.end());
        if (pos == bytes.end())
            break;
        pos += sync_stx.size();
        const std::size_t n = std::min(after_stx, static_cast<std::size_t>(bytes.end() - pos));
        tape_block tb;
        frame_ideal(tb.blk);
        tb.blk.etx = 0x00; // unless the image holds one
        if (n > 0)
            std::memcpy(checked_bytes(tb.blk), &*pos, n);
        blocks.push_back(tb);
        pos += static_cast<std::ptrdiff_t>(n);
    }
    return blocks;
}

std::vector<tape_block> read_blk_image(std::span<const std::uint8_t> bytes)
{
    std::vector<tape_block> blocks;
    for (std::size_t i = 0; i < bytes.size(); i += blk_block_size) {
        tape_block tb;
        frame_ideal(tb.blk);
        const std::size_t n = std::min(blk_block_size, bytes.size() - i);
        std::memcpy(checked_bytes(tb.blk), bytes.data() + i, n);
        const std::uint16_t sum = cas_checksum(tb.blk);
        tb.blk.csum = {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)};
        if (n < blk_block_size)
            tb.blk.etx = 0x00; // cut short: it must not pass as whole
        blocks.push_back(tb);
    }
    return blocks;
}

std::optional<std::vector<tape_block>> read_image(std::span<const std::uint8_t> bytes)
{
    switch (classify_input(bytes)) {
    case input_kind::cas:
        return read_cas_image(bytes);
    case input_kind::blk:
        return read_blk_image(bytes);
    case input_kind::sound:
        break;
    }
    return std::nullopt;
}
