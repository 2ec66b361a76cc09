/*
 * Gives benchmarks a private folder, a way to run programs in a chosen folder, and whole-file
 * reading and writing. run_program collects a child's output in a log, which read_file can then
 * fetch.
 */
#include "programs.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

scratch_dir::scratch_dir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "tarnwik-bench-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot make a scratch folder");
    path = templ;
}

scratch_dir::~scratch_dir()
{
    // The error code keeps remove_all from throwing on a file system error, since an exception
    // leaving a destructor ends the program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                const std::filesystem::path& log)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Has to follow the open above, so that error output joins the log and not the old standard
    // output.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int st = 0;
    const int e = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    // A program killed by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string read_file(const std::filesystem::path& p)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f << bytes;
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
}
