/*
 * Recognises an image made of fixed-size text records and strips it to its bare text. The image
 * test vouches for the layout; the extraction does not repeat it, so its result is sound only for
 * an image that passes.
 */
#include "abc/text_image.h"

#include "abc/abc.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t etx = 0x03, cr = 0x0D, lf = 0x0A;

// The closing record carries its ETX at offset 6, after six zeros.
constexpr std::size_t closing_etx_offset = 6;

bool is_closing_record(std::span<const std::uint8_t> r)
{
    return r.size() == abc_record_size && r[closing_etx_offset] == etx &&
           std::all_of(r.begin(), r.end(), [&](const std::uint8_t& b) {
               // Compares addresses, not values: only the byte at offset 6 is excused from being
               // zero, so a second ETX fails.
               return &b == &r[closing_etx_offset] || b == 0;
           });
}

// Offset of the record's ETX, or the record size when it has none.
std::size_t text_length(std::span<const std::uint8_t> r)
{
    return static_cast<std::size_t>(std::find(r.begin(), r.end(), etx) - r.begin());
}

} // namespace

bool is_text_record(std::span<const std::uint8_t> r)
{
    if (r.size() != abc_record_size)
        return false;
    // Its leading zeros would fail the rule below.
    if (is_closing_record(r))
        return true;
    const std::size_t n = text_length(r);
    // A record without ETX stops at the first test, which keeps n + 1 within the record. With ETX
    // at 5, bytes 0 to 4 must be nonzero and those from 6 on zero.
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
    // The strict comparison leaves out the last record: of three, the first two are read.
    for (std::size_t off = 0; off + abc_record_size < image.size(); off += abc_record_size) {
        const auto r = image.subspan(off, abc_record_size);
        // One in mid-image would otherwise put six zero bytes into the text.
        if (is_closing_record(r))
            continue;
        const auto n = static_cast<std::ptrdiff_t>(text_length(r));
        std::transform(r.begin(), r.begin() + n, std::back_inserter(text),
                       [](std::uint8_t b) { return b == cr ? lf : b; });
    }
    return text;
}
