// ABC file images both ways: an input's bytes laid out as 253-byte records,
// and the host text that a text image carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

// One record of an ABC file: the data field of one cassette data block.
constexpr std::size_t abc_record_size = 253;

struct abc_file {
    std::vector<std::uint8_t> image; // a whole number of records, at least one
    bool text = false;
};

// read_stream, limited to what an image can hold (its length must fit in a
// signed 32-bit integer).
int read_input(std::FILE* f, std::vector<std::uint8_t>& contents);

// Text input: no byte 0x00, 0x03 or 0x80-0xFF.
bool is_text(std::span<const std::uint8_t> contents);

// Length in bytes of the image that make_abcfile builds from `size` bytes.
std::uint64_t abcfile_length(std::uint64_t size, bool text);

// True when that image length fits the signed 32-bit data model.
bool abcfile_fits(std::uint64_t size, bool text);

// The ABC file image of `contents`: binary input padded with zeros to whole
// records; text input with LF turned into CR, every record closed by ETX, and
// a closing record. Nothing when the image would not fit abcfile_fits.
std::optional<abc_file> make_abcfile(std::span<const std::uint8_t> contents);

// A record that carries text: an ETX with only zeros after it, and no zero
// byte before it. The closing record is one too.
bool is_text_record(std::span<const std::uint8_t> record);

// Every record carries text and the last one is the closing record.
bool is_text_image(std::span<const std::uint8_t> image);

// The text of a text image: the bytes before each ETX, CR turned into LF,
// the closing record dropped.
std::vector<std::uint8_t> text_from_image(std::span<const std::uint8_t> image);
