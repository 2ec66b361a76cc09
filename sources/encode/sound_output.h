// A sound output: the libsndfile stream, opened on a named file, on standard
// output, or in memory when standard output is a pipe the container cannot
// be written to; its title; the frame sink that feeds it; its closing.
#pragma once

#include "abc/abc_name.h"
#include "abc/diagnostics.h"
#include "abc/memory_file.h"
#include "encode/frame_sink.h"
#include "encode/recording_check.h"

#include <memory>
#include <sndfile.h>
#include <string>

namespace tarnwik::encode {

struct sound_stream {
    sndfile_ptr sf;
    std::unique_ptr<memory_file> memory; // set when the file goes to `fd` at close
    int fd = -1;                         // the descriptor written, when not a named file
    frame_sink sink;                     // writes into sf
    std::shared_ptr<std::string> failed_write; // why a write into sf failed, when one did
};

// Chooses the subtype when needed and tests the parameters, then that the
// container reads back as written and holds `frames` frames. Sets what the
// output needs to read back as written (`mend`), or gives the refusal.
file_error choose_sound_format(SF_INFO& sfinfo, std::uint64_t frames, const std::string& display,
                               recording_mend& mend);

// Opens the sound stream in the format chosen on `filename`, or, when it is
// null, on the descriptor `fd` (standard output, a FIFO, a device): through
// memory where it cannot seek and the container needs to. Mended as `mend`
// says. Gives why it could not be opened.
file_error open_sound_output(sound_stream& s, const char* filename, int fd, const std::string& display,
                             SF_INFO& sfinfo, const recording_mend& mend);

// The first write into the stream that failed, if one did; nothing is
// written after it.
file_error sound_write_error(const sound_stream& s, const std::string& display);

// Writes the last frames and closes the stream (the descriptor stays open);
// gives the first failure.
file_error close_sound_output(sound_stream& s, const std::string& display);

// Labels the recording from the first input: its name, and the machine its
// data rate is for (divisor 0 stands for the ABC80 rate).
void set_title(sound_stream& s, const abc_name& name, std::uint32_t divisor);

} // namespace tarnwik::encode
