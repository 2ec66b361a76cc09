/*
 * Takes one encode run's output from opening to its final name, along one of two paths that
 * is_sndformat picks: raw bytes through a stdio stream, or frames through a sound stream and its
 * sink. The functions share one output struct, and create_output must succeed first, because it
 * stores the settled SF_INFO that the later calls branch on. Raw write failures are reported
 * through errno, sound ones through the text kept in out.sound.
 */
#include "encode/output.h"

#include "abc/diagnostics.h"
#include "abc/raw_image.h"
#include "encode/input.h"
#include "encode/modulator.h"
#include "encode/output_format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwik::encode {
namespace {

file_error output_error(const output& out)
{
    // Reads errno as the failing call left it, so nothing that may set errno can come in between.
    return {out.name, std::strerror(errno)};
}

bool write_raw(output& out, std::span<const std::uint8_t> bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), out.stream) == bytes.size();
}

bool flush_raw(output& out)
{
    // The stream's error flag is sticky, so this also catches an earlier failed write when nothing
    // is left to flush.
    return std::fflush(out.stream) == 0 && !std::ferror(out.stream);
}

} // namespace

std::string output_display_name(const char* filename)
{
    return is_stdio(filename) ? "stdout" : filename;
}

file_error create_output(const char* filename, SF_INFO& sfinfo, std::uint64_t frames, output& out)
{
    out.name = output_display_name(filename);
    const bool named = !is_stdio(filename);
    const bool sound = is_sndformat(sfinfo.format);
    // Parameters the library refuses create nothing.
    recording_mend mend;
    // May change the subtype in sfinfo.format, which the opening below then uses.
    if (sound)
        if (file_error e = choose_sound_format(sfinfo, frames, out.name, mend))
            return e;
    if (named)
        if (file_error e = prepare_target(filename, is_one_file(sfinfo.format), out.target))
            return e;
    errno = 0;
    if (sound) {
        // A FIFO or a device is written as standard output is: it may not
        // seek.
        struct stat st;
        const char* path = named ? out.target.path.c_str() : nullptr;
        int fd = STDOUT_FILENO;
        // A path that stat cannot find, such as a new file, stays on the route by name.
        if (named && out.target.folder.empty() && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            out.device = unique_fd(open(path, O_WRONLY | O_CLOEXEC));
            if (out.device.fd < 0)
                return {filename, std::strerror(errno)};
            fd = out.device.fd;
            // A null path makes open_sound_output use fd, which the library is told not to close,
            // so out.device keeps it.
            path = nullptr;
        }
        if (file_error e = open_sound_output(out.sound, path, fd, out.name, sfinfo, mend))
            return e;
    } else if (!named) {
        out.stream = stdout;
    } else {
        out.file.reset(std::fopen(out.target.path.c_str(), "wb"));
        if (!out.file)
            return {filename, std::strerror(errno)};
        out.stream = out.file.get();
    }
    // Copied only after opening, since the library may settle on another sample rate than the one
    // asked for.
    out.info = sfinfo;
    return {};
}

void label_output(output& out, const abc_name& name, std::uint32_t baudrate)
{
    if (is_sndformat(out.info.format))
        set_title(out.sound, name, fudge_baudrate(baudrate));
}

void write_file_gap(output& out)
{
    if (is_sndformat(out.info.format))
        write_samples(out.sound.sink, 0, file_gap(out.info.samplerate));
}

file_error emit_block(output& out, cas_block_info& cbi)
{
    if (is_sndformat(out.info.format)) {
        if (file_error e = modulate(out.sound.sink, out.info.samplerate, cbi))
            return e;
        // The sink returns no errors, so a failed write has to be fetched here.
        return sound_write_error(out.sound, out.name);
    }
    const raw_block r = raw_image_block(out.info.format == format_blk ? raw_format::blk : raw_format::cas,
                                        cbi.blk, cbi.baudrate, cbi.block_nr < 0);
    if (!write_raw(out, r.bytes) || !write_raw(out, r.gap) || !flush_raw(out))
        return output_error(out);
    return {};
}

file_error close_output(output& out)
{
    if (is_sndformat(out.info.format)) {
        if (file_error e = close_sound_output(out.sound, out.name))
            return e;
    } else {
        if (!flush_raw(out))
            return output_error(out);
        if (out.file) {
            errno = 0;
            // Released first, because fclose ends the stream even when it fails and file_ptr must
            // not close it again.
            if (std::fclose(out.file.release()) != 0)
                return output_error(out);
        }
    }
    // Reached only after a clean close, so a failed output is never committed.
    return commit_target(out.target, out.name);
}

void report_recording(const output& out)
{
    // Minutes, seconds and tenths, cut rather than rounded: never more sound
    // than there is.
    const std::uint64_t frames = out.sound.sink.total;
    const auto rate = static_cast<std::uint64_t>(out.info.samplerate);
    // At 8000 Hz, 603900 frames give 754 tenths, printed as 1:15.4. The rate must not be zero.
    const std::uint64_t tenths = frames * 10 / rate;
    std::fprintf(stderr, "%s: %s: %llu:%02llu.%llu of sound, %llu frames at %d Hz\n", progname,
                 out.name.c_str(), static_cast<unsigned long long>(tenths / 600),
                 static_cast<unsigned long long>(tenths / 10 % 60),
                 static_cast<unsigned long long>(tenths % 10),
                 static_cast<unsigned long long>(frames), out.info.samplerate);
}

} // namespace tarnwik::encode
