// Running the built programs from a benchmark, and the files they leave.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A folder of its own under the system's temporary folder, removed with
// everything in it when it goes.
struct scratch_dir {
    std::filesystem::path path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};

// Runs argv[0] (a path) with its arguments in folder `cwd`, no shell between,
// standard output and error appended to `log`. The exit status, 128 + the
// signal for a program killed, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                const std::filesystem::path& log);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
