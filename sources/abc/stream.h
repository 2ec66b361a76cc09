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

// Owns a file descriptor; -1 is none.
struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int f) : fd(f) {}
    unique_fd(unique_fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    unique_fd& operator=(unique_fd&& o) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();
};

// Reads the rest of `f` into `contents`, from where the stream stands.
// Returns 0, the errno value of a failed read, or EFBIG as soon as more than
// `limit` bytes have come.
int read_stream(std::FILE* f, std::vector<std::uint8_t>& contents, std::uint64_t limit);

// Writes every byte to the descriptor, resuming after interruptions and
// short writes. Returns 0, or the errno value of the failed write (EIO when
// the system took nothing without saying why).
int write_all(int fd, std::span<const std::uint8_t> bytes);
