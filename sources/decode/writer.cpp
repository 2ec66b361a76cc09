#include "decode/writer.h"

#include "abc/diagnostics.h"
#include "abc/stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr mode_t file_mode = 0666; // less the umask, as for any new file

void report(const output_folder& folder, const std::string& name, const char* reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", _progname, display_path(folder, name).c_str(), reason);
}

constexpr const char* not_plain = "not a plain file, left alone";

// An existing entry may be replaced only when it is a plain file; opening a
// FIFO or device for writing could block or write elsewhere. On failure
// `reason` says why.
unique_fd open_for_overwrite(const output_folder& folder, const std::string& name,
                             const char*& reason)
{
    struct stat st;
    if (fstatat(folder.dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        reason = not_plain;
        return unique_fd();
    }
    unique_fd fd(openat(folder.dir.fd, name.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, file_mode));
    if (fd.fd >= 0 && fstat(fd.fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        reason = not_plain;
        return unique_fd();
    }
    if (fd.fd < 0 || ftruncate(fd.fd, 0) != 0) {
        reason = std::strerror(errno);
        return unique_fd();
    }
    return fd;
}

} // namespace

unique_fd& unique_fd::operator=(unique_fd&& o) noexcept
{
    if (this != &o) {
        if (fd >= 0)
            close(fd);
        fd = o.fd;
        o.fd = -1;
    }
    return *this;
}

unique_fd::~unique_fd()
{
    if (fd >= 0)
        close(fd);
}

output_folder open_output_folder(const char* path)
{
    output_folder folder{path, unique_fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
    if (folder.dir.fd < 0)
        fail("%s: %s", path, std::strerror(errno));
    return folder;
}

std::string display_path(const output_folder& folder, const std::string& name)
{
    if (folder.path == ".")
        return name;
    if (!folder.path.empty() && folder.path.back() == '/')
        return folder.path + name;
    return folder.path + "/" + name;
}

bool write_recovered(const output_folder& folder, const std::string& name,
                     std::span<const std::uint8_t> bytes, bool overwrite)
{
    const char* reason = nullptr;
    unique_fd fd;
    if (overwrite) {
        fd = open_for_overwrite(folder, name, reason);
    } else {
        fd = unique_fd(openat(folder.dir.fd, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
        if (fd.fd < 0)
            reason = std::strerror(errno);
    }
    if (fd.fd < 0) {
        report(folder, name, reason);
        return false;
    }
    int err = write_all(fd.fd, bytes);
    if (err == 0 && close(std::exchange(fd.fd, -1)) != 0)
        err = errno;
    if (err != 0) {
        unlinkat(folder.dir.fd, name.c_str(), 0);
        report(folder, name, std::strerror(err));
    }
    return err == 0;
}
