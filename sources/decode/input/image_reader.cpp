#include "decode/input/image_reader.h"

#include "abc/cas_block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tarnwik::decode {

namespace {

constexpr std::array<std::uint8_t, 4> sync_stx = {cas_sync, cas_sync, cas_sync, cas_stx};

// A blk block is the cas block from blktype to the end of the data field.
constexpr std::size_t blk_block_size = cas_etx_offset - cas_blktype_offset;
static_assert(blk_block_size == 256);

// STX through leadout: what a cas image holds from the sync's last byte on.
constexpr std::size_t from_stx = sizeof(cas_block) - cas_blktype_offset + 1;

// The encoder writes 32 zeros of lead-in; a cut or worn image may hold fewer,
// but a few in a row are needed before a damaged sync, and more before the
// sync at the start of an image whose blocks are all damaged, so that the
// data of a blk image is not taken for cas.
constexpr std::size_t min_leadin = 8, min_first_leadin = 16;

constexpr std::uint8_t header_blktype = 0xFF, data_blktype = 0x00;

// A header block's data between the name and the record count: zeros.
constexpr std::size_t header_padding_begin = 3 + abc_name_length, header_padding_end = 3 + 251;

// Numbers a blk block may skip ahead of the one expected and still be taken
// in sequence: the blocks of a damaged stretch are reported in their places.
constexpr std::uint16_t blk_number_slack = 3;

void frame_ideal(cas_block& b)
{
    b.leadin.fill(0x00);
    b.sync.fill(cas_sync);
    b.stx = cas_stx;
    b.etx = cas_etx;
    b.leadout = 0x00;
}

std::uint8_t* block_field(cas_block& b, std::size_t offset)
{
    return reinterpret_cast<std::uint8_t*>(&b) + offset;
}

// ---- cas ----

bool leadin_before(std::span<const std::uint8_t> bytes, std::size_t p)
{
    return p >= min_leadin &&
           std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(p - min_leadin),
                       bytes.begin() + static_cast<std::ptrdiff_t>(p),
                       [](std::uint8_t b) { return b == 0x00; });
}

// Where the next sync begins, at or after `from`: sync and STX exactly, or
// with one of the four bytes damaged right after a lead-in.
std::size_t find_sync(std::span<const std::uint8_t> bytes, std::size_t from)
{
    for (std::size_t p = from; p + sync_stx.size() <= bytes.size(); ++p) {
        // Every match with at most one byte wrong has a sync byte here.
        if (bytes[p + 1] != cas_sync && bytes[p + 2] != cas_sync)
            continue;
        int wrong = 0;
        for (std::size_t i = 0; i < sync_stx.size(); ++i)
            wrong += bytes[p + i] != sync_stx[i];
        if (wrong == 0 || (wrong == 1 && leadin_before(bytes, p)))
            return p;
    }
    return bytes.size();
}

// The block whose sync begins at p, and where the search goes on.
tape_block cas_block_at(std::span<const std::uint8_t> bytes, std::size_t p, std::size_t& next)
{
    const std::size_t stx = p + sync_stx.size() - 1;
    const std::size_t n = std::min(from_stx, bytes.size() - std::min(stx, bytes.size()));
    tape_block tb;
    frame_ideal(tb.blk);
    tb.blk.etx = 0x00; // unless the image holds one
    if (n > 0)
        std::memcpy(block_field(tb.blk, cas_blktype_offset - 1), bytes.data() + stx, n);
    next = stx + n;
    return tb;
}

// The 0xFF bytes that follow a block: the encoder's gap, which grows with
// the block's rate.
std::size_t gap_length(std::span<const std::uint8_t> bytes, std::size_t from)
{
    std::size_t n = 0;
    while (from + n < bytes.size() && bytes[from + n] == 0xFF)
        ++n;
    return n;
}

// Blocks whose sync was lost lie between the block whose sync is at `a` and
// the one at `b`, at the spacing of a block and its gap (after a header, its
// own gap first): each is reported damaged in its place, so that every
// block of a cas image lies in its place as in a blk image.
void add_lost_blocks(std::vector<tape_block>& blocks, std::span<const std::uint8_t> bytes,
                     std::size_t a, bool a_is_header, std::size_t a_gap, std::size_t b,
                     std::size_t b_gap)
{
    std::size_t first = a + sizeof(cas_block) + a_gap;  // sync of the block after a
    const std::size_t spacing = sizeof(cas_block) + (a_is_header ? b_gap : a_gap);
    if (b < first + spacing / 2)
        return;
    const std::size_t lost = (b - first + spacing / 2) / spacing;
    for (std::size_t i = 0; i < lost; ++i) {
        std::size_t unused;
        tape_block tb = cas_block_at(bytes, first + i * spacing, unused);
        tb.blk.etx = 0x00;
        blocks.push_back(tb);
    }
}

// The first intact block whose sync lies in [from, to), or `to`: sync
// patterns where there is no block (garbage, or a damaged block's data)
// are passed over.
std::size_t find_intact(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to)
{
    for (std::size_t p = find_sync(bytes, from); p < to; p = find_sync(bytes, p + 1)) {
        std::size_t unused;
        if (is_block_intact(cas_block_at(bytes, p, unused).blk))
            return p;
    }
    return to;
}

bool starts_with_leadin(std::span<const std::uint8_t> bytes)
{
    auto p = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0xFF; });
    auto zeros_end = std::find_if(p, bytes.end(), [](std::uint8_t b) { return b != 0x00; });
    const auto at = static_cast<std::size_t>(zeros_end - bytes.begin());
    return zeros_end - p >= static_cast<std::ptrdiff_t>(min_first_leadin) && at < bytes.size() &&
           find_sync(bytes, at) == at;
}

// ---- blk ----

std::uint16_t blk_number(std::span<const std::uint8_t> bytes, std::size_t o)
{
    return static_cast<std::uint16_t>(bytes[o + 1] | bytes[o + 2] << 8);
}

bool is_blk_header(std::span<const std::uint8_t> bytes, std::size_t o)
{
    return o + 3 <= bytes.size() && bytes[o] == header_blktype && bytes[o + 1] == 0xFF &&
           bytes[o + 2] == 0xFF;
}

bool is_blk_data(std::span<const std::uint8_t> bytes, std::size_t o)
{
    return o + 3 <= bytes.size() && bytes[o] == data_blktype;
}

// The number a data block after the one at o carries.
std::uint16_t number_after(std::span<const std::uint8_t> bytes, std::size_t o)
{
    return is_blk_header(bytes, o) ? 0 : static_cast<std::uint16_t>(blk_number(bytes, o) + 1);
}

bool in_window(std::uint16_t number, std::uint16_t expected)
{
    return static_cast<std::uint16_t>(number - expected) <= blk_number_slack;
}

// A block at o that continues the sequence (any, when nothing is expected).
bool parses_in_sequence(std::span<const std::uint8_t> bytes, std::size_t o,
                        std::optional<std::uint16_t> expected)
{
    return is_blk_header(bytes, o) ||
           (is_blk_data(bytes, o) && (!expected || in_window(blk_number(bytes, o), *expected)));
}

// A place to take up reading again after damage. Without a check in the
// image, a lone block could be any bytes: a header must have its padding of
// zeros, a data block the next block in sequence after it (or, last in the
// image, the number expected).
bool is_resync_point(std::span<const std::uint8_t> bytes, std::size_t o,
                     std::optional<std::uint16_t> expected)
{
    if (is_blk_header(bytes, o))
        return o + blk_block_size <= bytes.size() &&
               std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(o + header_padding_begin),
                           bytes.begin() + static_cast<std::ptrdiff_t>(o + header_padding_end),
                           [](std::uint8_t b) { return b == 0x00; });
    if (!is_blk_data(bytes, o))
        return false;
    const std::size_t next = o + blk_block_size;
    if (next + 3 > bytes.size())
        return expected && in_window(blk_number(bytes, o), *expected);
    return is_blk_header(bytes, next) ||
           (is_blk_data(bytes, next) && blk_number(bytes, next) == number_after(bytes, o));
}

tape_block blk_block_at(std::span<const std::uint8_t> bytes, std::size_t o, bool damaged)
{
    tape_block tb;
    frame_ideal(tb.blk);
    const std::size_t n = std::min(blk_block_size, bytes.size() - std::min(o, bytes.size()));
    if (n > 0)
        std::memcpy(block_field(tb.blk, cas_blktype_offset), bytes.data() + o, n);
    stamp_checksum(tb.blk);
    if (damaged || n < blk_block_size)
        tb.blk.etx = 0x00; // it must not pass as whole
    return tb;
}

struct blk_walk {
    std::vector<tape_block> blocks;
    std::size_t parsed = 0; // blocks that parsed in sequence
    bool anchored = false;  // a header, or a data block numbered right after the one before
};

// Takes the block at o, which continues the walk.
void take_blk(blk_walk& w, std::span<const std::uint8_t> bytes, std::size_t o,
              std::optional<std::size_t>& last, std::optional<std::uint16_t>& expected)
{
    w.blocks.push_back(blk_block_at(bytes, o, false));
    ++w.parsed;
    w.anchored = w.anchored || is_blk_header(bytes, o) ||
                 (last && !is_blk_header(bytes, *last) && blk_number(bytes, o) == expected);
    expected = number_after(bytes, o);
    last = o;
}

// Damaged slots up to the block at `to`, after the block at `first` (if
// any). A span that is not a whole number of blocks holds a byte too many or
// too few: in the block at `first`, unless the slot after it still carries
// the number expected there.
void mark_damage(blk_walk& w, std::span<const std::uint8_t> bytes, std::optional<std::size_t> first,
                 std::optional<std::uint16_t> expected, std::size_t to)
{
    const std::size_t base = first.value_or(0);
    const std::size_t span = to - base;
    const std::size_t after = base + blk_block_size;
    const bool aligned_after = after + 3 <= bytes.size() && expected &&
                               in_window(blk_number(bytes, after), *expected);
    if (first && span % blk_block_size != 0 && !aligned_after)
        w.blocks.back().blk.etx = 0x00;
    const std::size_t slots = (span + blk_block_size / 2) / blk_block_size;
    for (std::size_t i = first ? 1 : 0; i < slots; ++i)
        w.blocks.push_back(blk_block_at(bytes, base + i * blk_block_size, true));
}

blk_walk walk_blk(std::span<const std::uint8_t> bytes)
{
    blk_walk w;
    std::optional<std::size_t> last; // where the last block that parsed begins
    std::optional<std::uint16_t> expected;
    std::size_t o = 0;
    while (o < bytes.size()) {
        if (parses_in_sequence(bytes, o, expected)) {
            take_blk(w, bytes, o, last, expected);
            o += blk_block_size;
            continue;
        }
        std::size_t r = last ? *last + 1 : o + 1;
        while (r < bytes.size() && !is_resync_point(bytes, r, expected))
            ++r;
        mark_damage(w, bytes, last, expected, r);
        o = r;
        if (r < bytes.size()) {
            // Taken as it is: whatever its number, the next block continues it.
            expected.reset();
            take_blk(w, bytes, r, last, expected);
            o = r + blk_block_size;
        }
    }
    return w;
}

// A blk block has no checksum: one whose number follows neither the block
// before it nor leads to the one after, and is out of order with one of
// them, is in doubt. A header, a damaged block or the image's end vouches
// for nothing against it.
void doubt_out_of_sequence(std::vector<tape_block>& blocks)
{
    auto data = [&](std::size_t i) {
        return i < blocks.size() && is_block_intact(blocks[i].blk) && blocks[i].blk.blktype == data_blktype;
    };
    auto header = [&](std::size_t i) {
        return i < blocks.size() && is_block_intact(blocks[i].blk) && blocks[i].blk.blktype == header_blktype;
    };
    std::vector<bool> doubt(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!data(i))
            continue;
        const std::uint32_t k = cas_block_number(blocks[i].blk);
        const bool has_before = i > 0 && data(i - 1), has_after = data(i + 1);
        const std::uint32_t before = has_before ? cas_block_number(blocks[i - 1].blk) : 0;
        const std::uint32_t after = has_after ? cas_block_number(blocks[i + 1].blk) : 0;
        const bool follows = i == 0 || !has_before ? !header(i - 1) || k == 0 : before + 1 == k;
        const bool leads = !has_after || k + 1 == after;
        const bool in_order = (!has_before || before < k) && (!has_after || k < after);
        doubt[i] = !follows && !leads && !in_order;
    }
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i].doubtful = blocks[i].doubtful || doubt[i];
}

// One whole block at least is needed to tell. A blk image begins with a
// block, as the encoder writes nothing before it; it holds a header or data
// blocks numbered in sequence, and most of it parses.
bool looks_like_blk(std::span<const std::uint8_t> bytes, blk_walk& w)
{
    if (bytes.size() < blk_block_size || !parses_in_sequence(bytes, 0, std::nullopt))
        return false;
    w = walk_blk(bytes);
    return w.anchored && 2 * w.parsed * blk_block_size >= bytes.size();
}

// A blk image is walked to be told; the walk's blocks are kept.
input_kind kind_of(std::span<const std::uint8_t> bytes, blk_walk& w)
{
    if (find_intact(bytes, 0, bytes.size()) < bytes.size() || starts_with_leadin(bytes))
        return input_kind::cas;
    if (looks_like_blk(bytes, w))
        return input_kind::blk;
    return input_kind::none;
}

} // namespace

input_kind classify_input(std::span<const std::uint8_t> bytes)
{
    blk_walk w;
    return kind_of(bytes, w);
}

std::vector<tape_block> read_cas_image(std::span<const std::uint8_t> bytes)
{
    std::vector<tape_block> blocks;
    std::size_t before = 0, before_gap = 0; // sync and gap of the block before
    for (std::size_t p = find_sync(bytes, 0), next = 0; p < bytes.size(); p = find_sync(bytes, next)) {
        tape_block tb = cas_block_at(bytes, p, next);
        // A damaged block may be a false sync, in garbage or in a block's
        // data: an intact block that begins within it is the one there.
        if (!is_block_intact(tb.blk))
            if (const std::size_t q = find_intact(bytes, p + 1, next); q < next) {
                next = q;
                continue;
            }
        const std::size_t gap = gap_length(bytes, next);
        if (!blocks.empty())
            add_lost_blocks(blocks, bytes, before, blocks.back().blk.blktype == header_blktype,
                            before_gap, p, gap);
        blocks.push_back(tb);
        before = p;
        before_gap = gap;
    }
    return blocks;
}

std::vector<tape_block> read_blk_image(std::span<const std::uint8_t> bytes)
{
    blk_walk w = walk_blk(bytes);
    doubt_out_of_sequence(w.blocks);
    return std::move(w.blocks);
}

std::optional<std::vector<tape_block>> read_image(std::span<const std::uint8_t> bytes)
{
    blk_walk w;
    switch (kind_of(bytes, w)) {
    case input_kind::cas:
        return read_cas_image(bytes);
    case input_kind::blk:
        doubt_out_of_sequence(w.blocks);
        return std::move(w.blocks);
    case input_kind::none:
        break;
    }
    return std::nullopt;
}

} // namespace tarnwik::decode
