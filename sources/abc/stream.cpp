/*
 * Moves whole inputs and outputs through short transfers, handing failures back as errno values.
 */
#include "abc/stream.h"

#include <cerrno>
#include <unistd.h>

int read_stream(std::FILE* f, std::vector<std::uint8_t>& contents, std::uint64_t limit)
{
    // Large reads keep the number of library calls low on big inputs.
    constexpr std::size_t chunk = 64 * 1024;
    contents.clear();
    for (;;) {
        const std::size_t old_size = contents.size();
        contents.resize(old_size + chunk);
        // fread need not set errno, so an older value must not pass for the cause.
        errno = 0;
        const std::size_t n = std::fread(contents.data() + old_size, 1, chunk, f);
        // Cut back to the bytes that came; after EFBIG the contents still hold those beyond the
        // limit.
        contents.resize(old_size + n);
        if (contents.size() > limit)
            return EFBIG;
        if (n < chunk)
            return std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    }
}

int write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // Retrying after zero bytes could loop forever.
        if (n == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}
