#include "abc/abc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The system's text for the error alone, as perror prints it without a prefix.
[[noreturn]] void out_of_memory()
{
    std::fprintf(stderr, "%s\n", std::strerror(ENOMEM));
    std::exit(1);
}

} // namespace

void install_out_of_memory_handler()
{
    std::set_new_handler(out_of_memory);
}

int read_stream(std::FILE* f, std::vector<std::uint8_t>& contents, std::uint64_t limit)
{
    // Large reads keep the number of library calls low on big inputs.
    constexpr std::size_t chunk = 64 * 1024;
    contents.clear();
    for (;;) {
        const std::size_t old_size = contents.size();
        contents.resize(old_size + chunk);
        errno = 0;
        const std::size_t n = std::fread(contents.data() + old_size, 1, chunk, f);
        contents.resize(old_size + n);
        if (contents.size() > limit)
            return EFBIG;
        if (n < chunk)
            return std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    }
}
