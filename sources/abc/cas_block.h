// The cassette block: its byte-exact layout, framing and checksum, and the
// clock its rates are divided from.
#pragma once

#include "abc/abc_file.h"
#include "abc/abc_name.h"

#include <array>
#include <cstdint>
#include <span>

// The 296-byte block exactly as it goes to tape: a "cas" image holds it as it
// lies in memory, and the modulator sends its bytes in this order.
struct cas_block {
    std::array<std::uint8_t, 32> leadin;
    std::array<std::uint8_t, 3> sync;
    std::uint8_t stx;
    std::uint8_t blktype; // 0xFF header block, 0x00 data block
    std::array<std::uint8_t, 2> blkno; // low byte first
    std::array<std::uint8_t, abc_record_size> data;
    std::uint8_t etx;
    std::array<std::uint8_t, 2> csum; // low byte first
    std::uint8_t leadout;
};
static_assert(sizeof(cas_block) == 296);

constexpr std::size_t cas_blktype_offset = 36; // start of the checksummed bytes
constexpr std::size_t cas_etx_offset = 292;
constexpr std::uint8_t cas_sync = 0x16, cas_stx = 0x02, cas_etx = 0x03;
constexpr std::uint32_t cas_block_bits = 8 * sizeof(cas_block);

// Every rate is this clock divided by a whole number; the ABC80's divisor is
// its own, so a snapped rate tells which machine wrote it.
constexpr std::uint32_t tape_clock = 93750;
constexpr std::uint32_t abc80_divisor = 129;
constexpr std::uint32_t abc80_baudrate = (tape_clock + abc80_divisor / 2) / abc80_divisor; // 727
constexpr std::uint32_t abc800_baudrate = 2679;
constexpr std::uint32_t max_baudrate = 2 * tape_clock; // snaps to divisor 1

std::span<const std::uint8_t, sizeof(cas_block)> block_bytes(const cas_block& blk);

// Sum of blktype through etx, modulo 65536.
std::uint16_t cas_checksum(const cas_block& blk);

constexpr std::uint8_t cas_header_blktype = 0xFF, cas_data_blktype = 0x00;

// Whether the block came whole: ETX in place and the checksum right. The one
// rule for every reader of blocks. The STX is the sync's last byte, judged
// by whoever found the sync (a tape reader lets a bit of it be off), and
// no part of it; whether a whole block also counts is its reader's to say.
bool is_block_intact(const cas_block& blk);

// The block number, low byte first.
std::uint32_t cas_block_number(const cas_block& blk);

// The record count a header block carries, in 16 bits.
std::uint32_t cas_header_records(const cas_block& blk);
constexpr std::uint32_t max_records = 0xFFFF;

// Writes blk's checksum into its csum field.
void stamp_checksum(cas_block& blk);

// The block as it goes to tape: lead-in, sync, STX, its type and number
// (block_nr -1 is the header block), the payload, ETX, checksum, lead-out.
cas_block frame_block(std::int32_t block_nr, std::span<const std::uint8_t, abc_record_size> data);

// The header block of a file of `records` data records named `name`.
cas_block frame_header(const abc_name& name, std::uint32_t records);

// Snaps `baudrate` (1..187500) to the nearest rate of 93750 Hz divided by a
// whole number; returns that divisor, or 0 for the ABC80 rate.
std::uint32_t fudge_baudrate(std::uint32_t& baudrate);
