// Sound recordings through libsndfile, read piece by piece as they come.
#pragma once

#include "abc/memory_file.h"
#include "decode/input/input_stream.h"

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

struct sound_input {
    sndfile_ptr sf;
    SF_INFO info{};
    library_quiet quiet;
    std::vector<short> shorts; // 16-bit samples, as they lie, before they become floats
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
