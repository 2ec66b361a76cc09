#include "encode/sound_output.h"

#include "abc/cas_block.h"
#include "abc/diagnostics.h"
#include "encode/output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Preference among sample subtypes, indexed by subtype code; lower wins, and
// a code without an entry ranks as code + 100. The delta-coded and small PCM
// subtypes come first: the signal has two levels, so nothing is lost.
constexpr std::array<int, 82> priorities = [] {
    std::array<int, 82> p{};
    p[SF_FORMAT_DPCM_16] = 1;
    p[SF_FORMAT_PCM_16] = 2;
    p[SF_FORMAT_DPCM_8] = 3;
    p[SF_FORMAT_PCM_S8] = 4;
    p[SF_FORMAT_PCM_U8] = 5;
    p[SF_FORMAT_ULAW] = 6;
    p[SF_FORMAT_ALAW] = 7;
    p[SF_FORMAT_PCM_24] = 8;
    p[SF_FORMAT_PCM_32] = 9;
    p[SF_FORMAT_FLOAT] = 10;
    p[SF_FORMAT_DOUBLE] = 11;
    return p;
}();

// sf_format_check accepts these, but libsndfile 1.2.0 cannot encode them:
// preferring them would leave MPEG output impossible to write.
constexpr std::array<int, 2> unwritable_subtypes = {SF_FORMAT_MPEG_LAYER_I,
                                                    SF_FORMAT_MPEG_LAYER_II};

// Containers that libsndfile completes by seeking back at the end, found by
// writing every major type to a pipe. It refuses the first fourteen on a
// descriptor it cannot seek; the others it writes there, but unfinished:
// FLAC gets its stream info appended after the audio (decoders then lose
// sync), SDS a length of 0, AVR, MPC and MPEG a header without the length.
// On a pipe these go through memory; AU, RAW, Ogg, PAF, PVF and IRCAM
// stream as they are.
constexpr std::array<int, 19> seeking_containers = {
    SF_FORMAT_WAV,  SF_FORMAT_AIFF, SF_FORMAT_CAF,  SF_FORMAT_W64,  SF_FORMAT_RF64,
    SF_FORMAT_NIST, SF_FORMAT_WAVEX, SF_FORMAT_SVX, SF_FORMAT_MAT4, SF_FORMAT_MAT5,
    SF_FORMAT_HTK,  SF_FORMAT_VOC,  SF_FORMAT_WVE,  SF_FORMAT_XI,   SF_FORMAT_FLAC,
    SF_FORMAT_SDS,  SF_FORMAT_AVR,  SF_FORMAT_MPC2K, SF_FORMAT_MPEG,
};

int count_of(int command)
{
    int count = 0;
    sf_command(nullptr, command, &count, sizeof count);
    return count;
}

SF_FORMAT_INFO format_info(int command, int index)
{
    SF_FORMAT_INFO sfi{};
    sfi.format = index;
    sf_command(nullptr, command, &sfi, sizeof sfi);
    return sfi;
}

int priority_of(int subtype)
{
    const auto i = static_cast<std::size_t>(subtype);
    if (subtype >= 0 && i < priorities.size() && priorities[i] != 0)
        return priorities[i];
    return subtype + 100;
}

// libsndfile's virtual I/O over a memory_file.
sf_count_t vio_length(void* user) { return static_cast<sf_count_t>(static_cast<memory_file*>(user)->bytes.size()); }

sf_count_t vio_seek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<memory_file*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : static_cast<sf_count_t>(m->bytes.size());
    if (base + offset < 0)
        return -1;
    m->pos = base + offset;
    return m->pos;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user)
{
    auto* m = static_cast<memory_file*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes.size());
    const sf_count_t n = std::clamp<sf_count_t>(size - m->pos, 0, count);
    std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t vio_write(const void* ptr, sf_count_t count, void* user)
{
    auto* m = static_cast<memory_file*>(user);
    const auto end = static_cast<std::size_t>(m->pos + count);
    if (end > m->bytes.size())
        m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->pos, ptr, static_cast<std::size_t>(count));
    m->pos += count;
    return count;
}

sf_count_t vio_tell(void* user) { return static_cast<memory_file*>(user)->pos; }

// The system's text when the failing call set errno, else the library's.
const char* error_text(int err, const char* library_text)
{
    return err != 0 ? std::strerror(err) : library_text;
}

void write_all(int fd, std::span<const unsigned char> bytes, const std::string& display)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("%s: %s", display.c_str(), std::strerror(n < 0 ? errno : EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

} // namespace

void list_formats(std::FILE* f)
{
    const int count = count_of(SFC_GET_FORMAT_MAJOR_COUNT);
    std::fprintf(f, "%-7s %s\n", "cas", "unmodulated cassette data");
    std::fprintf(f, "%-7s %s\n", "blk", "cassette block data without framing");
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO sfi = format_info(SFC_GET_FORMAT_MAJOR, i);
        std::fprintf(f, "%-7s %s\n", sfi.extension, sfi.name);
    }
}

int getformatarg(std::string_view word)
{
    if (word == "cas" || word == "bin" || word == "binary")
        return format_cas;
    if (word == "blk" || word == "block" || word == "blocks")
        return format_blk;
    const int count = count_of(SFC_GET_FORMAT_MAJOR_COUNT);
    if (word.empty() || word == "help" || word == "list") {
        list_formats(stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            fail("stdout: %s", std::strerror(errno));
        std::exit(0);
    }
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO sfi = format_info(SFC_GET_FORMAT_MAJOR, i);
        if (sfi.extension && word == sfi.extension)
            return sfi.format;
    }
    std::fprintf(stderr, "%s: unknown output format: %.*s\nKnown formats are:\n", _progname,
                 static_cast<int>(word.size()), word.data());
    list_formats(stderr);
    std::exit(1);
}

void refine_format(SF_INFO& sfinfo)
{
    const int count = count_of(SFC_GET_FORMAT_SUBTYPE_COUNT);
    int best_format = sfinfo.format;
    int best_priority = INT_MAX;
    for (int i = 0; i < count; ++i) {
        const int subtype = format_info(SFC_GET_FORMAT_SUBTYPE, i).format;
        if (subtype == 0 || std::ranges::count(unwritable_subtypes, subtype) != 0)
            continue;
        sfinfo.format = (sfinfo.format & ~SF_FORMAT_SUBMASK) | (subtype & SF_FORMAT_SUBMASK);
        if (!sf_format_check(&sfinfo))
            continue;
        const int priority = priority_of(subtype);
        if (priority < best_priority) {
            best_format = sfinfo.format;
            best_priority = priority;
        }
    }
    sfinfo.format = best_format;
}

bool needs_seeking(int format)
{
    return std::ranges::count(seeking_containers, format & SF_FORMAT_TYPEMASK) != 0;
}

void open_sound_output(sound_stream& s, const char* filename, const std::string& display,
                       SF_INFO& sfinfo)
{
    if ((sfinfo.format & SF_FORMAT_SUBMASK) == 0 || !sf_format_check(&sfinfo))
        refine_format(sfinfo);
    if (!sf_format_check(&sfinfo))
        fail("%s: invalid parameters for data format", display.c_str());

    if (filename) {
        s.sf.reset(sf_open(filename, SFM_WRITE, &sfinfo));
    } else if (needs_seeking(sfinfo.format) && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0) {
        // A pipe: build the file in memory and copy it out at close, so that
        // the bytes are those a named file would get.
        SF_VIRTUAL_IO memory_io = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
        s.memory = std::make_unique<memory_file>();
        s.sf.reset(sf_open_virtual(&memory_io, SFM_WRITE, &sfinfo, s.memory.get()));
    } else {
        s.sf.reset(sf_open_fd(STDOUT_FILENO, SFM_WRITE, &sfinfo, SF_FALSE));
    }
    if (!s.sf)
        fail("%s: %s", display.c_str(), sf_strerror(nullptr));

    sink_init(s.sink, sfinfo.channels);
    s.sink.sf = s.sf.get();
    s.sink.name = display;
}

void close_sound_output(sound_stream& s, const std::string& display)
{
    flush_frames(s.sink);
    s.sink.sf = nullptr;
    errno = 0;
    if (int err = sf_close(s.sf.release()); err != 0)
        fail("%s: %s", display.c_str(), error_text(errno, sf_error_number(err)));
    if (s.memory) {
        write_all(STDOUT_FILENO, s.memory->bytes, display);
        s.memory.reset();
    }
}

void set_title(sound_stream& s, const cas_block_info& cbi)
{
    const std::string title =
        unmangle_filename(std::span<const std::uint8_t, 11>(cbi.mangled_name.data(), 11));
    // Divisor 0 stands for the ABC80 rate.
    const char* comment = cbi.divisor != 0 ? "ABC800 cassette data" : "ABC80 cassette data";
    sf_set_string(s.sf.get(), SF_STR_TITLE, title.c_str());
    sf_set_string(s.sf.get(), SF_STR_COMMENT, comment);
}

void insert_silence(sound_stream& s, const SF_INFO& sfinfo, unsigned sec)
{
    write_samples(s.sink, 0, std::uint64_t{sec} * static_cast<std::uint64_t>(sfinfo.samplerate));
}
