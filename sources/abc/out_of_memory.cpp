#include "abc/out_of_memory.h"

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
