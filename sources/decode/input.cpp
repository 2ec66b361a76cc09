/*
 * Turns one command-line word into a recording. The bytes of standard input or a file are read
 * whole, offered to the image reader first, and decoded as sound only when it finds no cassette
 * image. Failures on the way go to fail with the input's name in front.
 */
#include "decode/input.h"

#include "abc/diagnostics.h"
#include "abc/stream.h"
#include "decode/demodulator.h"
#include "decode/image_reader.h"
#include "decode/sound_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

bool is_stdin_word(const char* word)
{
    return std::string_view(word) == "-";
}

recording read_recording(const char* word, bool level)
{
    recording rec;
    std::vector<std::uint8_t> bytes;
    int err;
    if (is_stdin_word(word)) {
        rec.name = "stdin";
        errno = 0;
        err = read_stream(stdin, bytes, UINT64_MAX);
    } else {
        rec.name = word;
        file_ptr f(std::fopen(word, "rb"));
        if (!f)
            fail("%s: %s", word, std::strerror(errno));
        errno = 0;
        err = read_stream(f.get(), bytes, UINT64_MAX);
    }
    if (err != 0)
        fail("%s: %s", rec.name.c_str(), std::strerror(err));

    // An image already holds framed blocks, so it returns here without timed, seconds or level
    // being set.
    if (auto blocks = read_image(bytes)) {
        rec.blocks = std::move(*blocks);
        return rec;
    }
    mono_signal signal;
    std::string error;
    if (!read_sound(bytes, signal, error))
        fail("%s: %s", rec.name.c_str(), error.c_str());
    // Swapping with an empty vector releases the memory, which clear() need not do.
    std::vector<std::uint8_t>().swap(bytes); // the signal is all the demodulator needs
    if (level)
        rec.level.add(signal.samples);
    rec.blocks = demodulate(signal.samples, signal.samplerate);
    rec.timed = true;
    // Guards the division: 441000 samples at 44100 give 10 seconds.
    if (signal.samplerate > 0)
        rec.seconds = static_cast<double>(signal.samples.size()) / signal.samplerate;
    return rec;
}
