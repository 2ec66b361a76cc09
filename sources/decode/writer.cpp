#include "decode/writer.h"

#include "abc/diagnostics.h"
#include "abc/stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
    return {false, listed ? listed : reason, {display_path(folder, name), reason}};
}

// Writes and closes; on failure gives the errno value.
int write_and_close(unique_fd fd, const byte_pieces& pieces, bool durable)
{
    for (std::span<const std::uint8_t> piece = pieces(); !piece.empty(); piece = pieces())
        if (const int err = write_all(fd.fd, piece); err != 0)
            return err;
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

// A hidden name beside `name`. It is longer than any name off a tape and
// does not end in ".partial", so it never meets a file of the run.
unique_fd create_temporary(const output_folder& folder, const std::string& name, mode_t mode,
                           std::string& temp)
{
    constexpr int attempts = 100;
    for (int i = 0; i < attempts; ++i) {
        temp = "." + name + ".tarnwik-" + std::to_string(getpid()) + "-" + std::to_string(i);
        unique_fd fd(openat(folder.dir.fd, temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.fd >= 0 || errno != EEXIST)
            return fd;
    }
    return unique_fd();
}

// Writes the file under a temporary name and renames it over `name` when it
// is whole. `old_file`: a plain file of that name is replaced, whose
// permissions (`mode`) the new one keeps. Gives 0 or the errno value; on
// failure nothing is left but the old file.
int write_through_temporary(const output_folder& folder, const std::string& name,
                            const byte_pieces& bytes, mode_t mode, bool old_file)
{
    std::string temp;
    unique_fd fd = create_temporary(folder, name, mode, temp);
    if (fd.fd < 0)
        return errno;
    // The umask must not narrow the old file's permissions; a folder that
    // keeps none (vfat) refuses, and the bytes matter more.
    if (old_file)
        (void)fchmod(fd.fd, mode);
    // Flushed to the disk before it takes the old file's place, so that a
    // crash leaves one of the two whole.
    int err = write_and_close(std::move(fd), bytes, old_file);
    if (err == 0 && renameat(folder.dir.fd, temp.c_str(), folder.dir.fd, name.c_str()) != 0)
        err = errno;
    if (err != 0)
        unlinkat(folder.dir.fd, temp.c_str(), 0);
    return err;
}

write_result write_new(const output_folder& folder, const std::string& name, const byte_pieces& bytes)
{
    unique_fd fd(openat(folder.dir.fd, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (fd.fd < 0) {
        const int err = errno;
        struct stat st;
        const bool replaceable = err == EEXIST &&
                                 fstatat(folder.dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
        return failure(folder, name, std::strerror(err),
                       replaceable ? exists_listed : err == EEXIST ? not_plain : nullptr);
    }
    if (const int err = write_and_close(std::move(fd), bytes, false)) {
        unlinkat(folder.dir.fd, name.c_str(), 0);
        return failure(folder, name, std::strerror(err));
    }
    return {true, "", {}};
}

write_result replace(const output_folder& folder, const std::string& name, const byte_pieces& bytes)
{
    // An old plain file keeps its permissions, as a file written in place
    // would, and is refused where it could not be written in place. A FIFO
    // or device is left alone; a link is replaced, not followed.
    struct stat st;
    mode_t mode = file_mode;
    bool old_file = false;
    if (fstatat(folder.dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISREG(st.st_mode)) {
            if (faccessat(folder.dir.fd, name.c_str(), W_OK, AT_EACCESS) != 0)
                return failure(folder, name, std::strerror(errno));
            mode = st.st_mode & permission_bits;
            old_file = true;
        } else if (!S_ISLNK(st.st_mode)) {
            return failure(folder, name, not_plain);
        }
    } else if (errno != ENOENT) {
        return failure(folder, name, std::strerror(errno));
    }

    if (const int err = write_through_temporary(folder, name, bytes, mode, old_file))
        return failure(folder, name, std::strerror(err));
    return {true, "", {}};
}

} // namespace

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

write_result write_recovered(const output_folder& folder, const std::string& name,
                             const byte_pieces& bytes, bool overwrite)
{
    return overwrite ? replace(folder, name, bytes) : write_new(folder, name, bytes);
}

file_error write_named_output(const char* path, std::span<const std::uint8_t> bytes)
{
    const bool to_stdout = std::string_view(path) == "-";
    auto failed = [&](int err) {
        return file_error{to_stdout ? "stdout" : path, std::strerror(err)};
    };
    if (to_stdout) {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            return failed(errno ? errno : EIO);
        return {};
    }
    struct stat st;
    const bool exists = lstat(path, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A link, a device or a FIFO that the user named is written through.
        unique_fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode));
        if (fd.fd < 0)
            return failed(errno);
        if (const int err = write_and_close(std::move(fd), one_piece(bytes), false))
            return failed(err);
        return {};
    }
    if (exists && access(path, W_OK) != 0)
        return failed(errno);
    const std::string whole = path;
    const std::size_t slash = whole.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
    const output_folder folder{dir, unique_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    if (folder.dir.fd < 0)
        return failed(errno);
    const mode_t mode = exists ? st.st_mode & permission_bits : file_mode;
    if (const int err = write_through_temporary(folder, whole.substr(slash + 1), one_piece(bytes), mode, exists))
        return failed(err);
    return {};
}
