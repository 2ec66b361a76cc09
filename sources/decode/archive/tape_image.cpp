/*
 * Turns recovered files back into one run of cas or blk bytes, each block followed by its gap.
 */
#include "decode/archive/tape_image.h"

#include <algorithm>

namespace tarnwik::decode {

namespace {

void append(std::vector<std::uint8_t>& out, const raw_block& r)
{
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    out.insert(out.end(), r.gap.begin(), r.gap.end());
}

} // namespace

std::vector<std::uint8_t> tape_image(raw_format format, std::span<const image_file> files)
{
    std::vector<std::uint8_t> out;
    for (const image_file& i : files) {
        const recovered_file& f = *i.file;
        if (f.has_header)
            append(out, raw_image_block(format, frame_header(f.name, f.records), abc80_baudrate, true));
        std::uint32_t rate = i.baudrate > 0 ? i.baudrate : abc80_baudrate;
        // Done once ahead of the loop, so all the file's data blocks share one rate.
        fudge_baudrate(rate);
        for (const held_record& h : f.held) {
            if (h.state != record_state::good)
                continue;
            // Blocks keep their own numbers: good records 0 and 2 come out as 0 and 2, with no
            // filler between.
            const cas_block b = frame_block(static_cast<std::int32_t>(h.number), h.blk->data);
            append(out, raw_image_block(format, b, rate, false));
        }
    }
    return out;
}

} // namespace tarnwik::decode
