// Fatal diagnostics: one line on standard error, exit status 1.
#pragma once

// argv[0]: the first field of every message.
extern const char* progname;

// Prints "progname: ", the formatted text and a newline on standard error,
// then exits with status 1.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
