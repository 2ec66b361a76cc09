// Sound recordings through libsndfile, read piece by piece as they come.
#pragma once

#include "abc/memory_file.h"
#include "decode/input/input_stream.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnwik::decode {

// libsndfile's own notes on standard error (its MPEG decoder prints them
// while it probes data that is no MPEG) are sent to /dev/null for as long
// as the library reads; the one line that matters is ours.
struct library_quiet {
    unique_fd null;
    unique_fd saved; // standard error, while the library reads
};

// How samples come off the file. libsndfile's own conversion to float, one
// sample at a time, costs more than all the rest of the reading; integer
// samples are read as integers where their floats are the same, bit for
// bit, scaled by a power of two.
enum class intake {
    floats, // libsndfile's floats: every format the two below do not take
    shorts, // 16-bit PCM but FLAC, through libsndfile, full scale 0x8000
    raw,    // 8-, 24- and 32-bit PCM of plain containers, converted here
};

// Samples as they lie in a file whose data is plain interleaved PCM.
struct raw_layout {
    std::size_t width = 0;   // bytes a sample: 1, 3 or 4
    bool big_endian = false;
    bool unsigned8 = false;  // 8-bit samples offset by 0x80
};

struct sound_input {
    sndfile_ptr sf;
    SF_INFO info{};
    library_quiet quiet;
    intake how = intake::floats;
    raw_layout raw;
    std::vector<short> shorts;       // 16-bit samples, before they become floats
    std::vector<std::uint8_t> bytes; // raw samples, before they become floats
};

// Sample rates above this are no recording's: memory and time follow the
// rate, and a header may claim any.
constexpr int max_samplerate = 1000000;

// Opens libsndfile on the input from its start. False when libsndfile takes
// it for no sound file it reads, and why in `error`.
bool open_sound(input_stream& in, sound_input& out, std::string& error);

// Closes libsndfile again, and leaves the input as it was before
// open_sound.
void close_sound(input_stream& in, sound_input& s);

// Why a sound file libsndfile opened is not read, or nothing.
std::string sound_fault(const SF_INFO& info);

// The next frames, interleaved, as many whole frames as `frames` holds or as
// have come: 0 at the end.
std::size_t read_frames(sound_input& s, std::span<float> frames);

// What went wrong in the reading, if anything.
std::string read_error(const sound_input& s);

} // namespace tarnwik::decode
