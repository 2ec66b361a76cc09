#include "encode/encoder.h"

#include <algorithm>

void encode_file(std::span<const std::uint8_t> image, const abc_name& name,
                 std::uint32_t baudrate, const block_sink& emit)
{
    cas_block_info cbi{};
    cbi.mangled_name = name;
    cbi.data_blocks = static_cast<std::uint32_t>(image.size() / abc_record_size);
    cbi.baudrate = abc80_baudrate;
    cbi.divisor = 0;
    cas_format_header(cbi);
    emit(cbi);

    cbi.baudrate = baudrate;
    cbi.divisor = fudge_baudrate(cbi.baudrate);
    for (std::size_t at = 0; at + abc_record_size <= image.size(); at += abc_record_size) {
        ++cbi.block_nr;
        const auto record = image.subspan(at, abc_record_size);
        std::copy(record.begin(), record.end(), cbi.blk.data.begin());
        cas_format_block(cbi);
        emit(cbi);
    }
}
