#include "encode/output.h"

#include "abc/diagnostics.h"
#include "encode/input.h"
#include "encode/modulator.h"
#include "encode/output_format.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace {

[[noreturn]] void fail_output(const output& out)
{
    fail("%s: %s", out.name.c_str(), std::strerror(errno));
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

} // namespace

std::string output_display_name(const char* filename)
{
    return is_stdio(filename) ? "stdout" : filename;
}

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
    out.info = sfinfo;
    return out;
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

void emit_block(output& out, cas_block_info& cbi)
{
    if (is_sndformat(out.info.format)) {
        modulate(out.sound.sink, out.info.samplerate, cbi);
        return;
    }
    auto bytes = block_bytes(cbi.blk);
    if (out.info.format == format_blk) {
        write_raw(out, bytes.subspan(cas_blktype_offset, cas_etx_offset - cas_blktype_offset));
    } else {
        write_raw(out, bytes);
        // Idle time between blocks as 0xFF bytes, three times as long after
        // the header block. Snapped rates never exceed the clock's 93750.
        static const std::vector<std::uint8_t> idle(93750 / 16, 0xFF);
        std::uint32_t postgap = (cbi.block_nr < 0 ? 3u : 1u) * cbi.baudrate / 16;
        write_raw(out, std::span(idle).first(postgap));
    }
    flush_raw(out);
}

void close_output(output& out)
{
    if (is_sndformat(out.info.format)) {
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
