// ABC file images: the input read once into memory, classified as text or
// binary, laid out as 253-byte records; and a text image read back.
#include "abc/abc_file.h"

#include "abc/stream.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

constexpr std::uint8_t etx = 0x03, cr = 0x0D, lf = 0x0A;

// Data bytes per text record: the record's last byte is reserved for ETX.
constexpr std::size_t text_record_data = abc_record_size - 1;

// A text image ends in a closing record: six zeros, ETX, then zeros. Both
// the builder and the reader take its layout from here.
constexpr std::size_t closing_etx_offset = 6;

bool is_binary_byte(std::uint8_t b)
{
    return b == 0x00 || b == etx || b >= 0x80;
}

bool is_closing_record(std::span<const std::uint8_t> r)
{
    return r.size() == abc_record_size && r[closing_etx_offset] == etx &&
           std::all_of(r.begin(), r.end(), [&](const std::uint8_t& b) {
               return &b == &r[closing_etx_offset] || b == 0;
           });
}

// Offset of the record's ETX, or the record size when it has none.
std::size_t text_length(std::span<const std::uint8_t> r)
{
    return static_cast<std::size_t>(std::find(r.begin(), r.end(), etx) - r.begin());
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
        auto end = std::replace_copy(record.begin(), record.end(), dp, lf, cr);
        *end = etx;
        dp += abc_record_size;
    }
    dp[closing_etx_offset] = etx;
    return file;
}

bool is_text_record(std::span<const std::uint8_t> r)
{
    if (r.size() != abc_record_size)
        return false;
    if (is_closing_record(r))
        return true;
    const std::size_t n = text_length(r);
    return n < r.size() && std::find(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n), 0) ==
                               r.begin() + static_cast<std::ptrdiff_t>(n) &&
           std::all_of(r.begin() + static_cast<std::ptrdiff_t>(n) + 1, r.end(),
                       [](std::uint8_t b) { return b == 0; });
}

bool is_text_image(std::span<const std::uint8_t> image)
{
    if (image.empty() || image.size() % abc_record_size != 0)
        return false;
    if (!is_closing_record(image.last(abc_record_size)))
        return false;
    for (std::size_t off = 0; off < image.size(); off += abc_record_size)
        if (!is_text_record(image.subspan(off, abc_record_size)))
            return false;
    return true;
}

std::vector<std::uint8_t> text_from_image(std::span<const std::uint8_t> image)
{
    std::vector<std::uint8_t> text;
    for (std::size_t off = 0; off + abc_record_size < image.size(); off += abc_record_size) {
        const auto r = image.subspan(off, abc_record_size);
        if (is_closing_record(r))
            continue;
        const auto n = static_cast<std::ptrdiff_t>(text_length(r));
        std::transform(r.begin(), r.begin() + n, std::back_inserter(text),
                       [](std::uint8_t b) { return b == cr ? lf : b; });
    }
    return text;
}
