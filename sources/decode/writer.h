// Writing recovered files into the output folder, and only there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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

struct output_folder {
    std::string path;
    unique_fd dir;
};

// Opens the folder; failure ends the run.
output_folder open_output_folder(const char* path);

// The name as messages show it.
std::string display_path(const output_folder& folder, const std::string& name);

// Writes `bytes` as the file `name` directly in the folder, never through a
// symbolic link and never onto anything but a plain file. Without
// `overwrite` an existing file is never replaced. A failure is reported on
// standard error and gives false; a half-written file is removed.
bool write_recovered(const output_folder& folder, const std::string& name,
                     std::span<const std::uint8_t> bytes, bool overwrite);
