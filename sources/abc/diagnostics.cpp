#include "abc/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

const char* progname = "tarnwik";

void fail(const char* fmt, ...)
{
    // Formatted first, so that the line reaches unbuffered stderr in one write.
    std::va_list ap;
    va_start(ap, fmt);
    std::va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    std::fprintf(stderr, "%s: %s\n", progname, text.c_str());
    std::exit(1);
}

void report(const file_error& e)
{
    const std::string line =
        std::string(progname) + ": " + (e.file.empty() ? "" : e.file + ": ") + e.reason + "\n";
    std::fputs(line.c_str(), stderr);
}
