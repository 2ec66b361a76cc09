/*
 * Turns 253-byte payloads into complete tape blocks, and checks or reads the fields of blocks that
 * exist already. frame_header lays out a name and a record count and hands them to frame_block,
 * which fills the fields and has stamp_checksum finish the block. is_block_intact recomputes the
 * same cas_checksum, so writer and reader agree on the bytes it covers.
 */
#include "abc/cas_block.h"

#include <algorithm>
#include <array>
#include <numeric>

std::span<const std::uint8_t, sizeof(cas_block)> block_bytes(const cas_block& blk)
{
    return std::span<const std::uint8_t, sizeof(cas_block)>(
        reinterpret_cast<const std::uint8_t*>(&blk), sizeof(cas_block));
}

std::uint16_t cas_checksum(const cas_block& blk)
{
    auto bytes = block_bytes(blk).subspan(cas_blktype_offset,
                                          cas_etx_offset - cas_blktype_offset + 1);
    // In eight lanes, which the compiler makes vector code of: the decoder
    // checks every block it finds, again and again.
    std::array<unsigned, 8> lanes{};
    std::size_t i = 0;
    for (; i + lanes.size() <= bytes.size(); i += lanes.size())
        for (std::size_t j = 0; j < lanes.size(); ++j)
            lanes[j] += bytes[i + j];
    // The 257 bytes from blktype through etx make 32 rounds of eight, and the loop below adds the
    // last one, etx. The sum is at most 257 * 255 = 65535, so the cast drops nothing.
    unsigned sum = std::accumulate(lanes.begin(), lanes.end(), 0u);
    for (; i < bytes.size(); ++i)
        sum += bytes[i];
    return static_cast<std::uint16_t>(sum);
}

namespace {

constexpr std::size_t record_count_offset = 251;

} // namespace

bool is_block_intact(const cas_block& blk)
{
    const std::uint16_t sum = cas_checksum(blk);
    return blk.etx == cas_etx &&
           blk.csum[0] == static_cast<std::uint8_t>(sum) &&
           blk.csum[1] == static_cast<std::uint8_t>(sum >> 8);
}

std::uint32_t cas_block_number(const cas_block& blk)
{
    return static_cast<std::uint32_t>(blk.blkno[0] | blk.blkno[1] << 8);
}

std::uint32_t cas_header_records(const cas_block& blk)
{
    return static_cast<std::uint32_t>(blk.data[record_count_offset] |
                                      blk.data[record_count_offset + 1] << 8);
}

void stamp_checksum(cas_block& blk)
{
    const std::uint16_t sum = cas_checksum(blk);
    blk.csum = {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)};
}

cas_block frame_block(std::int32_t block_nr, std::span<const std::uint8_t, abc_record_size> data)
{
    cas_block b{};
    b.sync.fill(cas_sync);
    b.stx = cas_stx;
    b.blktype = block_nr < 0 ? cas_header_blktype : cas_data_blktype;
    // The header's -1 becomes 0xFFFFFFFF here, so both number bytes come out as 0xFF.
    auto nr = static_cast<std::uint32_t>(block_nr);
    b.blkno = {static_cast<std::uint8_t>(nr), static_cast<std::uint8_t>(nr >> 8)};
    std::copy(data.begin(), data.end(), b.data.begin());
    b.etx = cas_etx;
    // Must come last, since the sum covers the type, number, payload and ETX.
    stamp_checksum(b);
    return b;
}

cas_block frame_header(const abc_name& name, std::uint32_t records)
{
    std::array<std::uint8_t, abc_record_size> d{};
    std::copy_n(name.begin(), abc_name_length, d.begin());
    d[record_count_offset] = static_cast<std::uint8_t>(records);
    d[record_count_offset + 1] = static_cast<std::uint8_t>(records >> 8);
    return frame_block(-1, d);
}

std::uint32_t fudge_baudrate(std::uint32_t& baudrate)
{
    // Both divisions round to the nearest whole number: 2400 gives divisor 39 and then a rate of
    // 2404. Above 187500 the divisor would round to 0, and the next line divides by it.
    std::uint32_t divisor = (baudrate / 2 + tape_clock) / baudrate;
    baudrate = (divisor / 2 + tape_clock) / divisor;
    return divisor == abc80_divisor ? 0 : divisor;
}
