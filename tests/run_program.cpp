/*
 * Starts a program in a forked child with its standard streams redirected, then feeds its input
 * and collects its output in one poll loop until both output pipes have ended and the input is
 * done; the child is reaped after that. Failed system calls checked in the parent throw with
 * errno's text, while a child that cannot be set up or executed exits with 126 or 127. The
 * remaining functions give tests a terminal probe, temporary directories and whole-file reading
 * and writing.
 */
#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

run_result run_program(const std::vector<std::string>& argv, const run_options& opt)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the spare pipe ends out of the program: with the write end of its own
    // input still open, it would never see end of file.
    check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
          "pipe");
    int pty = -1;
    std::string pty_name;
    if (opt.stdout_terminal) {
        pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(pty >= 0 && grantpt(pty) == 0 && unlockpt(pty) == 0, "posix_openpt");
        pty_name = ptsname(pty);
    }
    int closed[2] = {-1, -1};
    if (opt.stdout_closed) {
        check(pipe2(closed, O_CLOEXEC) == 0, "pipe");
        // With the only read end closed before the fork, a write to standard output raises
        // SIGPIPE, or fails with EPIPE where that signal is ignored.
        close(closed[0]);
    }
    pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        // The test runner ignores SIGPIPE; a shell starts programs with it
        // at its default.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across exec. This follows the SIGPIPE reset so that the
        // list may name SIGPIPE too.
        for (const int sig : opt.ignored_signals)
            signal(sig, SIG_IGN);
        if (opt.file_size_limit > 0) {
            const rlimit limit{opt.file_size_limit, opt.file_size_limit};
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (!opt.stdin_file.empty()) {
            int fd = open(opt.stdin_file.c_str(), O_RDONLY);
            if (fd < 0) _exit(127);
            dup2(fd, 0);
        } else {
            dup2(in[0], 0);
        }
        if (opt.stdout_closed) {
            dup2(closed[1], 1);
        } else if (opt.stdout_terminal) {
            int fd = open(pty_name.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0) _exit(127);
            dup2(fd, 1);
        } else if (!opt.stdout_file.empty()) {
            int fd = open(opt.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) _exit(127);
            dup2(fd, 1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        // The redirections are already open, so their relative paths count from the caller's
        // directory; a relative argv[0] counts from `cwd`.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(127);
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (opt.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        // putenv keeps the pointer, not a copy, hence the static array. Entries of `env` come
        // after it, so an LC_ALL among them wins.
        static char english[] = "LC_ALL=C";
        putenv(english);
        for (const auto& e : opt.env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    // While the parent held a write end, its reads would never reach end of file. With standard
    // output sent elsewhere, this pipe ends once the program is executed, and `out` stays empty.
    close(out[1]);
    close(err[1]);
    if (closed[1] >= 0) close(closed[1]);

    run_result r;
    std::size_t written = 0;
    int in_fd = in[1];
    if (!opt.stdin_file.empty() || opt.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // A program that exits without reading its input then makes write fail instead of killing the
    // caller. The setting outlasts this call.
    signal(SIGPIPE, SIG_IGN);
    const auto t0 = std::chrono::steady_clock::now();
    auto since_start = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    bool signalled = false, killed = false;
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open || in_fd >= 0) {
        // A paced input: as many bytes as the time so far allows.
        std::size_t allowed = opt.input.size();
        int wait_ms = -1;
        if (opt.input_rate > 0 && in_fd >= 0) {
            // At 1000 bytes a second, 0.25 s allow 250 bytes. Once those are written the input is
            // left out of the poll, and the short wait brings the loop round to allow more.
            allowed = std::min(opt.input.size(), static_cast<std::size_t>(since_start() * opt.input_rate));
            wait_ms = 2;
        }
        if (opt.signal_when && !signalled)
            wait_ms = wait_ms < 0 ? 1 : std::min(wait_ms, 1);
        if (opt.signal && !signalled && written >= opt.signal_at && (!opt.signal_when || opt.signal_when())) {
            if (opt.second_signal)
                kill(pid, SIGSTOP);
            kill(pid, opt.signal);
            if (opt.second_signal) {
                kill(pid, opt.second_signal);
                kill(pid, SIGCONT);
            }
            signalled = true;
        }
        if (opt.timeout > 0 && !killed) {
            const double left = opt.timeout - since_start();
            if (left <= 0) {
                kill(pid, SIGKILL);
                // The loop goes on after the kill to collect what the pipes still hold; dropping
                // the input lets it finish.
                killed = r.timed_out = true;
                if (in_fd >= 0) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            // The extra millisecond keeps a remainder such as 0.4 ms from becoming a wait of 0,
            // which would make the loop spin.
            const int left_ms = static_cast<int>(left * 1000) + 1;
            wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
        }
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (in_fd >= 0 && written < allowed) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), wait_ms) < 0) {
            if (errno == EINTR) continue;
            check(false, "poll");
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, opt.input.data() + written, allowed - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Closing the pipe gives the program its end of file. A failed write ends the
                // input in the same way as a complete one.
                if (w < 0 || written == opt.input.size()) {
                    r.input_seconds = since_start();
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& dst = fds[i].fd == out[0] ? r.out : r.err;
            if (got > 0) {
                dst.append(buf, static_cast<std::size_t>(got));
                // Lines that arrive in one read share one time: three newlines add three equal
                // entries.
                if (fds[i].fd == out[0])
                    r.line_seconds.insert(r.line_seconds.end(), static_cast<std::size_t>(std::count(buf, buf + got, '\n')), since_start());
            } else {
                (fds[i].fd == out[0] ? out_open : err_open) = false;
                close(fds[i].fd);
            }
        }
    }
    int st = 0;
    // The master side is held until the program's streams have ended, since closing it earlier
    // would hang up the terminal under the program.
    if (pty >= 0) close(pty);
    check(waitpid(pid, &st, 0) == pid, "waitpid");
    // A program ended by SIGKILL (9) gives 128 + 9 = 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

bool have_terminal()
{
    const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const bool ok = pty >= 0 && grantpt(pty) == 0 && unlockpt(pty) == 0 && ptsname(pty) != nullptr;
    if (pty >= 0)
        close(pty);
    return ok;
}

temp_dir::temp_dir() : temp_dir(std::filesystem::temp_directory_path()) {}

temp_dir::temp_dir(const std::filesystem::path& parent)
{
    // mkdtemp fills in the X's in place, so `tmpl` afterwards names the directory made.
    std::string tmpl = (parent / "tarnwik-test-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path = tmpl;
}

temp_dir::~temp_dir()
{
    // Taking the error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}
