// Messages: one line on standard error each, "progname: file: reason".
#pragma once

#include <string>

// argv[0]: the first field of every message.
extern const char* progname;

// The printf-formatted text.
std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Prints "progname: ", the formatted text and a newline on standard error,
// then exits with status 1.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What went wrong with one file: library code returns it, the program's top
// layer reports it.
struct file_error {
    std::string file;   // as messages name it
    std::string reason; // empty: nothing went wrong
    explicit operator bool() const { return !reason.empty(); }
};

// The one channel for messages: "progname: file: reason" on standard error
// ("progname: reason" for the run as a whole), in one write.
void report(const file_error& e);

// Reports e, then exits with status 1.
[[noreturn]] void fail(const file_error& e);
