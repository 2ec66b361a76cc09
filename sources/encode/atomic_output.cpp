#include "encode/atomic_output.h"

#include "abc/diagnostics.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwik::encode {
namespace {

// A path as long as the system takes, and the temporary folder's name.
constexpr std::size_t path_room = PATH_MAX + 64;

// The temporary output not yet put in place, for the exit and signal
// handlers: process-wide, since a signal can come at any point of the run.
// Fixed buffers, so that the signal handler only reads memory.
struct pending_output {
    std::array<char, path_room> file{};
    std::array<char, path_room> folder{};
    volatile std::sig_atomic_t armed = 0;
};
pending_output pending;

// unlink and rmdir are async-signal-safe.
void remove_pending()
{
    if (!pending.armed)
        return;
    unlink(pending.file.data());
    rmdir(pending.folder.data());
    pending.armed = 0;
}

// Removes the temporary, then lets the signal end the process as it would
// have: the handler was reset on entry, and the signal is raised again once
// the handler returns.
extern "C" void remove_pending_on_signal(int sig)
{
    remove_pending();
    raise(sig);
}

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Before the temporary is made. A signal the run was started with ignored
// stays ignored (nohup, a shell's background job, a caller that wants EFBIG
// rather than SIGXFSZ).
void arm_cleanup()
{
    std::atexit(remove_pending);
    for (const int sig : fatal_signals) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa{};
        sa.sa_handler = remove_pending_on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = static_cast<int>(SA_RESETHAND);
        sigaction(sig, &sa, nullptr);
    }
}

// The caller has checked that it fits.
void copy_path(std::array<char, path_room>& to, const std::string& from)
{
    std::memcpy(to.data(), from.c_str(), from.size() + 1);
}

output_target in_place(const std::string& name)
{
    output_target t;
    t.path = name;
    t.destination = name;
    return t;
}

// Where a symbolic link to a regular file leads, in full; else nothing.
std::optional<std::string> regular_link_target(const std::string& name)
{
    struct stat target{};
    if (stat(name.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return std::nullopt;
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(name.c_str(), nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

// The cases that keep today's open: see the header.
bool is_written_in_place(const struct stat& st, const std::string& name)
{
    return !S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != geteuid() ||
           faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0;
}

} // namespace

file_error prepare_target(const std::string& name, bool one_file, output_target& t)
{
    t = in_place(name);
    if (!one_file)
        return {};
    struct stat st{};
    const bool exists = lstat(name.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (const auto target = regular_link_target(name))
            return prepare_target(*target, one_file, t);
        return {};
    }
    if (exists && is_written_in_place(st, name))
        return {};

    const std::size_t slash = name.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string last = name.substr(prefix.size());
    std::string folder = prefix + ".tarnwik-XXXXXX";
    if (last.empty() || folder.size() + last.size() + 2 > pending.file.size())
        return {};
    // No signal between making the folder and knowing it.
    arm_cleanup();
    sigset_t fatal, old;
    sigemptyset(&fatal);
    for (const int sig : fatal_signals)
        sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &old);
    const bool made = mkdtemp(folder.data()) != nullptr;
    const int err = errno;
    if (made) {
        // Ours alone whatever the umask, so that the file is made in it.
        chmod(folder.c_str(), 0700);
        t.path = folder + "/" + last;
        t.destination = name;
        t.folder = folder;
        t.replaces = exists;
        t.mode = st.st_mode & 0777;
        t.group = st.st_gid;
        copy_path(pending.file, t.path);
        copy_path(pending.folder, t.folder);
        pending.armed = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (made)
        return {};
    // A folder we may not write: the file is written in place, or refused,
    // as before. Any other reason leaves an old file as it is.
    if (!exists || err == EACCES || err == EPERM || err == EROFS)
        return {};
    return {name, std::strerror(err)};
}

file_error commit_target(output_target& target, const std::string& name)
{
    if (target.folder.empty())
        return {};
    if (target.replaces) {
        // The old file's permissions, as an open of it would have kept them;
        // its group where we may give it (else it keeps ours).
        chmod(target.path.c_str(), target.mode);
        if (chown(target.path.c_str(), static_cast<uid_t>(-1), target.group) != 0) {
        }
    }
    if (rename(target.path.c_str(), target.destination.c_str()) != 0) {
        const int err = errno; // before the name is copied
        return {name, std::strerror(err)};
    }
    // A signal from here on finds no file, and at most the empty folder.
    rmdir(target.folder.c_str());
    pending.armed = 0;
    target.folder.clear();
    return {};
}

} // namespace tarnwik::encode
