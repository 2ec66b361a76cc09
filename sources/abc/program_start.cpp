#include "abc/program_start.h"

#include "abc/diagnostics.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The system's text for the error, as perror prints it, with or without
// the program's name as prefix.
[[noreturn]] void out_of_memory_alone()
{
    std::fprintf(stderr, "%s\n", std::strerror(ENOMEM));
    std::exit(1);
}

[[noreturn]] void out_of_memory_named()
{
    std::fprintf(stderr, "%s: %s\n", progname, std::strerror(ENOMEM));
    std::exit(1);
}

} // namespace

void start_program(int argc, char** argv, out_of_memory_line oom)
{
    if (argc > 0 && argv[0])
        progname = argv[0];
    std::setlocale(LC_ALL, "");
    std::set_new_handler(oom == out_of_memory_line::named ? out_of_memory_named : out_of_memory_alone);
}
