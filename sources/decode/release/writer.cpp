#include "decode/release/writer.h"

#include "abc/diagnostics.h"
#include "abc/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwik::decode {

namespace {

constexpr mode_t file_mode = 0666;   // less the umask, as for any new file
constexpr mode_t folder_mode = 0777; // likewise
constexpr mode_t permission_bits = 0777;

constexpr const char* not_plain = "not a plain file, left alone";
constexpr const char* exists_listed = "exists (-y replaces it)";

// Why the file was not written, for standard error; the listing gets
// `listed`, or the same text.
write_result failure(const output_folder& folder, const std::string& name, const char* reason,
                     const char* listed = nullptr)
{
    write_result r;
    r.name = name;
    r.reason = listed ? listed : reason;
    r.error = {display_path(folder, name), reason};
    return r;
}

// Writes the pieces; on failure gives the errno value.
int write_pieces(int fd, const byte_pieces& pieces)
{
    for (std::span<const std::uint8_t> piece = pieces(); !piece.empty(); piece = pieces())
        if (const int err = write_all(fd, piece); err != 0)
            return err;
    return 0;
}

// Flushes when asked and closes; on failure gives the errno value.
int finish(unique_fd fd, bool durable)
{
    if (durable && fsync(fd.fd) != 0)
        return errno;
    if (close(std::exchange(fd.fd, -1)) != 0)
        return errno;
    return 0;
}

bool is_folder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each missing folder on the path, outermost first, as mkdir -p makes them.
// Returns 0 or the errno value of the first that could not be made.
int make_folders(const std::string& path)
{
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if ((end < path.size() && path[end] != '/') || path[end - 1] == '/')
            continue;
        const std::string prefix = path.substr(0, end);
        if (mkdir(prefix.c_str(), folder_mode) == 0)
            continue;
        const int err = errno;
        if (err != EEXIST && !is_folder(prefix))
            return err;
    }
    return 0;
}

constexpr std::string_view temporary_mark = ".tarnwik-";

// A hidden name beside `name`, which says what it is. It is longer than any
// name off a tape and does not end in ".partial", so it never meets a file
// of the run.
unique_fd create_temporary(const output_folder& folder, const std::string& name, mode_t mode,
                           std::string& temp)
{
    constexpr int attempts = 100;
    for (int i = 0; i < attempts; ++i) {
        temp = "." + name + std::string(temporary_mark) + std::to_string(getpid()) + "-" + std::to_string(i);
        unique_fd fd(openat(folder.dir.fd, temp.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.fd >= 0 || errno != EEXIST)
            return fd;
    }
    return unique_fd();
}

// Whether the plain file `name` holds exactly the bytes of `fd`.
bool same_bytes(const output_folder& folder, const std::string& name, int fd)
{
    struct stat a, b;
    if (fstatat(folder.dir.fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(a.st_mode))
        return false;
    unique_fd old(openat(folder.dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (old.fd < 0 || fstat(old.fd, &a) != 0 || fstat(fd, &b) != 0 || !S_ISREG(a.st_mode) ||
        a.st_size != b.st_size)
        return false;
    std::vector<std::uint8_t> x(64 * 1024), y(64 * 1024);
    for (off_t at = 0; at < b.st_size;) {
        const ssize_t n = pread(fd, x.data(), x.size(), at);
        if (n <= 0 || pread(old.fd, y.data(), static_cast<std::size_t>(n), at) != n ||
            !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
        at += n;
    }
    return true;
}

// Puts the temporary in place as `name` where nothing of that name is:
// gives 0, EEXIST when something is, or the errno value. A hard link never
// replaces; where the file system has none, a rename after a look.
int put_in_place(const output_folder& folder, const std::string& temp, const std::string& name)
{
    if (linkat(folder.dir.fd, temp.c_str(), folder.dir.fd, name.c_str(), 0) == 0) {
        unlinkat(folder.dir.fd, temp.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
        return errno;
    struct stat st;
    if (fstatat(folder.dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(folder.dir.fd, temp.c_str(), folder.dir.fd, name.c_str()) == 0 ? 0 : errno;
}

// The temporary is removed unless it was put in place.
struct temporary {
    const output_folder& folder;
    std::string name;
    std::optional<removed_on_stop> on_stop;
    ~temporary()
    {
        if (!name.empty())
            unlinkat(folder.dir.fd, name.c_str(), 0);
    }
};

} // namespace

std::string next_free_name(const std::string& name, unsigned n)
{
    // The extension stays, so the file still opens as what it is; no ABC
    // name has a '~'.
    const std::size_t dot = name.find('.', 1);
    const std::size_t at = dot == std::string::npos ? name.size() : dot;
    return name.substr(0, at) + "~" + std::to_string(n) + name.substr(at);
}

std::vector<std::string> stale_temporaries(const output_folder& folder)
{
    std::vector<std::string> found;
    const int fd = openat(folder.dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
    if (!dir) {
        close(fd);
        return found;
    }
    const std::string own = std::string(temporary_mark) + std::to_string(getpid()) + "-";
    // ".NAME.tarnwik-PID-N"
    while (const dirent* e = readdir(dir.get())) {
        const std::string_view n = e->d_name;
        const std::size_t mark = n.rfind(temporary_mark);
        if (n.size() < 2 || n[0] != '.' || mark == std::string_view::npos || mark < 2)
            continue;
        const std::string_view rest = n.substr(mark + temporary_mark.size());
        const std::size_t dash = rest.find('-');
        auto digits = [](std::string_view d) {
            return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1)) &&
            !n.substr(mark).starts_with(own))
            found.emplace_back(n);
    }
    std::sort(found.begin(), found.end());
    return found;
}

file_error open_output_folder(const char* path, output_folder& folder)
{
    folder = {path, unique_fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    if (folder.dir.fd < 0 && errno == ENOENT) {
        if (const int err = make_folders(path))
            return {path, std::strerror(err)};
        folder.dir = unique_fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (folder.dir.fd < 0)
        return {path, std::strerror(errno)};
    return {};
}

std::string display_path(const output_folder& folder, const std::string& name)
{
    if (folder.path == ".")
        return name;
    if (!folder.path.empty() && folder.path.back() == '/')
        return folder.path + name;
    return folder.path + "/" + name;
}

byte_pieces one_piece(std::span<const std::uint8_t> bytes)
{
    return [bytes, given = false]() mutable {
        return std::exchange(given, true) ? std::span<const std::uint8_t>() : bytes;
    };
}

write_result write_recovered(const output_folder& folder, const std::string& name, const byte_pieces& bytes,
                             bool overwrite, const std::set<std::string>& taken)
{
    write_result r;
    r.name = name;
    // An old plain file of the name keeps its permissions when replaced, and
    // is refused where it could not be written in place.
    struct stat st;
    mode_t mode = file_mode;
    bool old_file = false;
    const bool exists = fstatat(folder.dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return failure(folder, name, std::strerror(errno));
    if (exists && overwrite && !taken.contains(name)) {
        if (S_ISREG(st.st_mode)) {
            if (faccessat(folder.dir.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
                return failure(folder, name, std::strerror(errno));
            mode = st.st_mode & permission_bits;
            old_file = true;
        } else if (!S_ISLNK(st.st_mode)) {
            return failure(folder, name, not_plain);
        }
    }

    // Written whole under a hidden name first: whatever stops the run, no
    // file stands under its own name that is not whole.
    temporary temp{folder, {}, {}};
    unique_fd fd = create_temporary(folder, name, mode, temp.name);
    if (fd.fd < 0)
        return failure(folder, name, std::strerror(errno));
    temp.on_stop.emplace(folder.dir.fd, temp.name.c_str());
    // The umask must not narrow the old file's permissions; a folder that
    // keeps none (vfat) refuses, and the bytes matter more.
    if (old_file)
        (void)fchmod(fd.fd, mode);
    if (const int err = write_pieces(fd.fd, bytes))
        return failure(folder, name, std::strerror(err));

    if (exists && overwrite && !taken.contains(name)) {
        // Flushed to the disk before it takes the old file's place, so that
        // a crash leaves one of the two whole. A link is replaced, not
        // followed.
        int err = finish(std::move(fd), old_file);
        if (err == 0 && renameat(folder.dir.fd, temp.name.c_str(), folder.dir.fd, name.c_str()) != 0)
            err = errno;
        if (err != 0)
            return failure(folder, name, std::strerror(err));
        temp.name.clear();
        r.written = true;
        return r;
    }
    // Never over another file: one holding these very bytes is the file
    // already; one holding others keeps them, and this one takes the next
    // free name.
    constexpr unsigned most_names = 1000;
    for (unsigned n = 1; n <= most_names; ++n) {
        const std::string candidate = n == 1 ? name : next_free_name(name, n);
        if (taken.contains(candidate)) {
            r.taken_in_run = true;
            continue;
        }
        if (!overwrite && same_bytes(folder, candidate, fd.fd)) {
            r.already_there = true;
            r.existed = false;
            r.name = candidate;
            return r;
        }
        const int err = put_in_place(folder, temp.name, candidate);
        if (err == EEXIST) {
            r.existed = r.existed || !r.taken_in_run;
            continue;
        }
        if (err != 0)
            return failure(folder, candidate, std::strerror(err));
        temp.name.clear();
        if (const int e = finish(std::move(fd), false)) {
            unlinkat(folder.dir.fd, candidate.c_str(), 0);
            return failure(folder, candidate, std::strerror(e));
        }
        r.written = true;
        r.name = candidate;
        return r;
    }
    return failure(folder, name, "no free name beside it");
}

named_output::~named_output()
{
    if (!temp.empty())
        unlinkat(folder.dir.fd, temp.c_str(), 0);
}

file_error prepare_named_output(const char* path, bool overwrite, named_output& out)
{
    out.path = path;
    if (std::string_view(path) == "-") {
        out.to_stdout = true;
        return {};
    }
    auto failed = [&](int err) { return file_error{path, std::strerror(err)}; };
    struct stat st, target;
    const bool exists = lstat(path, &st) == 0;
    if (!exists && errno != ENOENT)
        return failed(errno);
    const bool plain_target = exists && stat(path, &target) == 0 && S_ISREG(target.st_mode);
    if (plain_target && !overwrite)
        return {path, exists_listed};
    if (exists && !S_ISREG(st.st_mode)) {
        // A link, a device or a FIFO that the user named is written through
        // at the end; a FIFO is not opened before then, for it waits.
        if (S_ISDIR(st.st_mode) || (plain_target && access(path, W_OK) != 0) ||
            (!plain_target && stat(path, &target) == 0 && S_ISDIR(target.st_mode)))
            return failed(S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EISDIR);
        out.through = true;
        return {};
    }
    if (exists && access(path, W_OK) != 0)
        return failed(errno);
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    out.folder = {dir, unique_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    if (out.folder.dir.fd < 0)
        return failed(errno);
    out.name = whole.substr(slash + 1);
    out.old_file = exists;
    out.mode = exists ? st.st_mode & permission_bits : file_mode;
    out.fd = create_temporary(out.folder, out.name, out.mode, out.temp);
    if (out.fd.fd < 0) {
        out.temp.clear();
        return failed(errno);
    }
    out.on_stop.emplace(out.folder.dir.fd, out.temp.c_str());
    if (exists)
        (void)fchmod(out.fd.fd, out.mode);
    return {};
}

file_error write_named_output(named_output& out, std::span<const std::uint8_t> bytes)
{
    auto failed = [&](int err) { return file_error{out.to_stdout ? "stdout" : out.path, std::strerror(err)}; };
    if (out.to_stdout) {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            return failed(errno ? errno : EIO);
        return {};
    }
    if (out.through) {
        unique_fd fd(open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode));
        if (fd.fd < 0)
            return failed(errno);
        if (int err = write_all(fd.fd, bytes); err != 0 || (err = finish(std::move(fd), false)) != 0)
            return failed(err);
        return {};
    }
    int err = write_all(out.fd.fd, bytes);
    if (err == 0)
        err = finish(std::move(out.fd), out.old_file);
    if (err == 0 && renameat(out.folder.dir.fd, out.temp.c_str(), out.folder.dir.fd, out.name.c_str()) != 0)
        err = errno;
    if (err != 0)
        return failed(err);
    out.temp.clear();
    return {};
}

} // namespace tarnwik::decode
