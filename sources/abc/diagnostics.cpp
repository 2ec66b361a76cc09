#include "abc/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char* _progname = "tarnwik";

void fail(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::exit(1);
}
