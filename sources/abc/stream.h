// Reading a stream whole and writing a buffer whole, for both programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Reads the rest of `f` into `contents`, from where the stream stands.
// Returns 0, the errno value of a failed read, or EFBIG as soon as more than
// `limit` bytes have come.
int read_stream(std::FILE* f, std::vector<std::uint8_t>& contents, std::uint64_t limit);

// Writes every byte to the descriptor, resuming after interruptions and
// short writes. Returns 0, or the errno value of the failed write (EIO when
// the system took nothing without saying why).
int write_all(int fd, std::span<const std::uint8_t> bytes);
