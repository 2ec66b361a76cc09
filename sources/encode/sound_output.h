// A sound output: the libsndfile stream, opened on a named file, on standard
// output, or in memory when standard output is a pipe the container cannot
// be written to; its title; the frame sink that feeds it; its closing.
#pragma once

#include "abc/abc_name.h"
#include "abc/memory_file.h"
#include "encode/frame_sink.h"

#include <memory>
#include <sndfile.h>
#include <string>

struct sound_stream {
    sndfile_ptr sf;
    std::unique_ptr<memory_file> memory; // set when the file goes to stdout at close
    frame_sink sink;                     // writes into sf
};

// Chooses the subtype when needed and tests the parameters; a refusal ends
// the run.
void choose_sound_format(SF_INFO& sfinfo, const std::string& display);

// Opens the sound stream in the format chosen on `filename`, or on standard
// output when it is null. A failure ends the run.
void open_sound_output(sound_stream& s, const char* filename, const std::string& display,
                       SF_INFO& sfinfo);

// Writes the last frames and closes the stream (standard output stays open);
// any failure ends the run.
void close_sound_output(sound_stream& s, const std::string& display);

// Labels the recording from the first input: its name, and the machine its
// data rate is for (divisor 0 stands for the ABC80 rate).
void set_title(sound_stream& s, const abc_name& name, std::uint32_t divisor);
