// Declarations shared between tarnwik's modules: ABC file images, ABC names
// and the out-of-memory policy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One record of an ABC file: the data field of one cassette data block.
constexpr std::size_t abc_record_size = 253;

// 8 name and 3 extension characters in the ABC character set, space-filled,
// then a terminating 0x00.
using abc_name = std::array<std::uint8_t, 12>;

struct abc_file {
    std::vector<std::uint8_t> image; // a whole number of records, at least one
    bool text = false;
};

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads the rest of `f` into `contents`, from where the stream stands.
// Returns 0, the errno value of a failed read, or EFBIG as soon as more than
// `limit` bytes have come.
int read_stream(std::FILE* f, std::vector<std::uint8_t>& contents, std::uint64_t limit);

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

// Host path (multibyte, current locale) to ABC name field. Returns 0 when the
// whole name was placed, -1 when input was left over.
int mangle_name(abc_name& dst, std::string_view src);

// Free-form name into a field filled with CR. Returns 0 or -1 like mangle_name.
int embed_name(std::span<std::uint8_t> dst, std::string_view src);

// ABC name field (bytes 0-10) back to host text in the current locale:
// lower case, spaces dropped, a dot before a non-empty extension.
std::string unmangle_filename(std::span<const std::uint8_t, 11> in);

// Makes an allocation failure print the system's error text and exit with
// status 1, instead of throwing.
void install_out_of_memory_handler();
