/*
 * Turns one file image into a header block and its data blocks, reusing a single cas_block_info so
 * that the modulator state emit leaves in it reaches the next block.
 */
#include "encode/encoder.h"

namespace tarnwik::encode {

void encode_file(std::span<const std::uint8_t> image, const abc_name& name,
                 std::uint32_t baudrate, const block_sink& emit)
{
    cas_block_info cbi{};
    cbi.mangled_name = name;
    cbi.data_blocks = static_cast<std::uint32_t>(image.size() / abc_record_size);
    cbi.baudrate = abc80_baudrate;
    cbi.block_nr = -1;
    cbi.ms = {-1, 0};
    cbi.blk = frame_header(name, cbi.data_blocks);
    emit(cbi);

    cbi.baudrate = baudrate;
    fudge_baudrate(cbi.baudrate);
    for (std::size_t at = 0; at + abc_record_size <= image.size(); at += abc_record_size) {
        // Counted up first, so the header's -1 becomes 0 for the first record.
        ++cbi.block_nr;
        cbi.blk = frame_block(cbi.block_nr, image.subspan(at).first<abc_record_size>());
        emit(cbi);
    }
}

} // namespace tarnwik::encode
