// ABC file images: the input read once into memory, classified as text or
// binary, and laid out as 253-byte records.
#include "abc/abc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace {

constexpr std::uint8_t etx = 0x03;

// Data bytes per text record: the record's last byte is reserved for ETX.
constexpr std::size_t text_record_data = abc_record_size - 1;

// The closing record of a text image carries its ETX here, not at offset 0.
constexpr std::size_t closing_etx_offset = 6;

bool is_binary_byte(std::uint8_t b)
{
    return b == 0x00 || b == etx || b >= 0x80;
}

} // namespace

int read_input(std::FILE* f, std::vector<std::uint8_t>& contents)
{
    // A binary image is the smallest one for any size: once even that cannot
    // fit, no image of this input can, so reading on is wasted.
    return read_stream(f, contents, INT32_MAX / abc_record_size * abc_record_size);
}

bool is_text(std::span<const std::uint8_t> contents)
{
    return std::none_of(contents.begin(), contents.end(), is_binary_byte);
}

std::uint64_t abcfile_length(std::uint64_t size, bool text)
{
    if (text)
        return ((size + text_record_data - 1) / text_record_data + 1) * abc_record_size;
    return (size + abc_record_size - 1) / abc_record_size * abc_record_size;
}

bool abcfile_fits(std::uint64_t size, bool text)
{
    return abcfile_length(size, text) <= INT32_MAX;
}

std::optional<abc_file> make_abcfile(std::span<const std::uint8_t> contents)
{
    abc_file file;
    file.text = is_text(contents);
    if (!abcfile_fits(contents.size(), file.text))
        return std::nullopt;
    // Zero-filled at its final size: padding and record tails need no writes.
    file.image.resize(abcfile_length(contents.size(), file.text));

    if (!file.text) {
        std::copy(contents.begin(), contents.end(), file.image.begin());
        return file;
    }

    auto dp = file.image.begin();
    for (std::size_t at = 0; at < contents.size(); at += text_record_data) {
        const auto record = contents.subspan(at, std::min(text_record_data, contents.size() - at));
        auto end = std::replace_copy(record.begin(), record.end(), dp, std::uint8_t{'\n'}, std::uint8_t{'\r'});
        *end = etx;
        dp += abc_record_size;
    }
    dp[closing_etx_offset] = etx;
    return file;
}
