#include "encode/output.h"

#include "abc/diagnostics.h"

#include <cerrno>
#include <cstring>

bool is_stdio(const char* name)
{
    return name == nullptr || name[0] == '\0' || std::strcmp(name, "-") == 0;
}

std::string output_display_name(const char* filename)
{
    return is_stdio(filename) ? "stdout" : filename;
}

namespace {

[[noreturn]] void fail_output(const output& out)
{
    fail("%s: %s", out.name.c_str(), std::strerror(errno));
}

} // namespace

output create_output(const char* filename, SF_INFO& sfinfo)
{
    output out;
    out.name = output_display_name(filename);
    errno = 0;
    if (is_sndformat(sfinfo.format)) {
        open_sound_output(out.sound, is_stdio(filename) ? nullptr : filename, out.name, sfinfo);
    } else if (is_stdio(filename)) {
        out.stream = stdout;
    } else {
        out.file.reset(std::fopen(filename, "wb"));
        if (!out.file)
            fail("%s: %s", filename, std::strerror(errno));
        out.stream = out.file.get();
    }
    return out;
}

void write_raw(output& out, std::span<const std::uint8_t> bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.stream) != bytes.size())
        fail_output(out);
}

void flush_raw(output& out)
{
    if (std::fflush(out.stream) != 0 || std::ferror(out.stream))
        fail_output(out);
}

void close_output(output& out, const SF_INFO& sfinfo)
{
    if (is_sndformat(sfinfo.format)) {
        close_sound_output(out.sound, out.name);
        return;
    }
    flush_raw(out);
    if (out.file) {
        errno = 0;
        if (std::fclose(out.file.release()) != 0)
            fail_output(out);
    }
}
