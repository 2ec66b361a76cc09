/*
 * Builds message texts from printf formats and prints them as single lines on stderr. Both forms
 * of fail go through report and exit with status 1; the printf form wraps its text in a file_error
 * with an empty file name, so report leaves that field out.
 */
#include "abc/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

const char* progname = "tarnwik";

namespace {

std::string vformatted(const char* fmt, std::va_list ap)
{
    std::va_list again;
    // The measuring call uses up ap, so the writing call needs its own copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}

} // namespace

std::string formatted(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    std::string text = vformatted(fmt, ap);
    va_end(ap);
    return text;
}

void fail(const char* fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    const file_error e{"", vformatted(fmt, ap)};
    va_end(ap);
    fail(e);
}

void report(const file_error& e)
{
    // Formatted first, so that the line reaches unbuffered stderr in one write.
    const std::string line =
        std::string(progname) + ": " + (e.file.empty() ? "" : e.file + ": ") + e.reason + "\n";
    std::fputs(line.c_str(), stderr);
}

void fail(const file_error& e)
{
    report(e);
    std::exit(1);
}
