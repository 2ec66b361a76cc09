#include "input.h"

#include "../tapeforge/diagnostics.h"
#include "image_reader.h"
#include "sound_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr std::size_t read_chunk = 1 << 20;

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Returns 0 or the errno value of a failed read.
int read_all(std::FILE* f, std::vector<std::uint8_t>& bytes)
{
    for (;;) {
        const std::size_t old = bytes.size();
        bytes.resize(old + read_chunk);
        const std::size_t n = std::fread(bytes.data() + old, 1, read_chunk, f);
        bytes.resize(old + n);
        if (n < read_chunk)
            return std::ferror(f) ? (errno ? errno : EIO) : 0;
    }
}

} // namespace

bool is_stdin_word(const char* word)
{
    return std::string_view(word) == "-";
}

recording read_recording(const char* word)
{
    recording rec;
    std::vector<std::uint8_t> bytes;
    int err;
    if (is_stdin_word(word)) {
        rec.name = "stdin";
        errno = 0;
        err = read_all(stdin, bytes);
    } else {
        rec.name = word;
        std::unique_ptr<std::FILE, file_closer> f(std::fopen(word, "rb"));
        if (!f)
            fail("%s: %s: %s\n", _progname, word, std::strerror(errno));
        errno = 0;
        err = read_all(f.get(), bytes);
    }
    if (err != 0)
        fail("%s: %s: %s\n", _progname, rec.name.c_str(), std::strerror(err));

    switch (classify_input(bytes)) {
    case input_kind::cas:
        rec.blocks = read_cas_image(bytes);
        break;
    case input_kind::blk:
        rec.blocks = read_blk_image(bytes);
        break;
    case input_kind::sound: {
        mono_signal signal;
        std::string error;
        if (!read_sound(bytes, signal, error))
            fail("%s: %s: %s\n", _progname, rec.name.c_str(), error.c_str());
        std::vector<std::uint8_t>().swap(bytes); // the signal is all the demodulator needs
        rec.blocks = demodulate(signal.samples, signal.samplerate);
        rec.timed = true;
        break;
    }
    }
    return rec;
}
