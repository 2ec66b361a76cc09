// Runs a built program as a user would: an argument vector, bytes or a file
// on standard input, standard output and error captured, the exit status.
// It starts as a shell starts it, every signal at its default and none
// blocked (unless `ignored_signals` says otherwise), under LC_ALL=C, so that its texts and the system's are
// the English ones whatever the machine's language; a test of another
// locale names it in `env`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct run_options {
    std::string input;                 // bytes piped to standard input
    std::filesystem::path stdin_file;  // or: standard input redirected from this file
    std::filesystem::path stdout_file; // standard output redirected to this file
    bool stdout_terminal = false;      // standard output on a pseudo-terminal (not captured)
    bool stdout_closed = false;        // standard output a pipe nobody reads any more (after `| head`)
    std::filesystem::path cwd;         // working directory, when not empty
    std::vector<std::string> env;      // extra NAME=VALUE entries, LC_ALL=... among them
    double input_rate = 0;             // bytes a second `input` is fed at; 0: as fast as taken
    int signal = 0;                    // sent to the program once `signal_at` input bytes are in
    std::size_t signal_at = 0;
    std::function<bool()> signal_when; // or: once this holds, polled every millisecond
    int second_signal = 0;             // sent with it, both while the program is stopped
    double timeout = 0;                // seconds, when not 0: then the program is killed
    std::vector<int> ignored_signals;  // started ignoring these, as under nohup
    std::uint64_t file_size_limit = 0; // bytes, when not 0, with SIGXFSZ ignored
    bool as_nobody = false;            // run as user and group 65534 (needs root)
};

struct run_result {
    int status = -1; // exit status; 128 + signal number when killed
    std::string out;
    std::string err;
    std::vector<double> line_seconds; // when each line of standard output came, from the start
    double input_seconds = 0;         // when the last byte of `input` was written
    bool timed_out = false;           // killed after `timeout`
};

run_result run_program(const std::vector<std::string>& argv, const run_options& opt = {});

// Whether a pseudo-terminal can be had here (some containers have none);
// the tests of `stdout_terminal` skip without one.
bool have_terminal();
#define REQUIRE_TERMINAL()                                                          \
    do {                                                                            \
        if (!have_terminal())                                                       \
            GTEST_SKIP() << "no pseudo-terminal here (posix_openpt failed): "       \
                            "what a terminal is shown is not tested";               \
    } while (0)

// A fresh empty directory under the system's temporary folder, removed with
// its contents when the object goes.
struct temp_dir {
    std::filesystem::path path;
    temp_dir();
    explicit temp_dir(const std::filesystem::path& parent); // there instead
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
