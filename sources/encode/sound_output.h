// Everything between tarnwik and libsndfile but the modulated signal itself:
// format words, subtype choice, opening, labels, silence between files.
#pragma once

#include "encode/modulator.h"

#include <cstdio>
#include <memory>
#include <sndfile.h>
#include <string>
#include <string_view>
#include <vector>

struct cas_block_info;

// A whole sound file held in memory, written through libsndfile's virtual
// I/O when standard output cannot seek and the container needs seeking.
struct memory_file {
    std::vector<unsigned char> bytes;
    sf_count_t pos = 0;
};

struct sndfile_closer {
    void operator()(SNDFILE* sf) const { sf_close(sf); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

struct sound_stream {
    sndfile_ptr sf;
    std::unique_ptr<memory_file> memory; // set when the file goes to stdout at close
    frame_sink sink;                     // writes into sf
};

// The format code of a -f word; lists the formats and ends the run for
// "", "help" and "list", and for a word it does not know.
int getformatarg(std::string_view word);

// The selectable formats, one "%-7s %s\n" row each.
void list_formats(std::FILE* f);

// Sets the subtype of sfinfo.format to the preferred one the library accepts
// for the container, channel count and sample rate.
void refine_format(SF_INFO& sfinfo);

// True for the containers libsndfile cannot write without seeking back.
bool needs_seeking(int format);

// Chooses the subtype when needed, tests the parameters and opens the sound
// stream on `filename`, or on standard output when it is null. Every failure
// ends the run.
void open_sound_output(sound_stream& s, const char* filename, const std::string& display,
                       SF_INFO& sfinfo);

// Writes the last frames and closes the stream (standard output stays open);
// any failure ends the run.
void close_sound_output(sound_stream& s, const std::string& display);

// Labels the recording from the first input.
void set_title(sound_stream& s, const cas_block_info& cbi);

// `sec` seconds of silence between two inputs.
void insert_silence(sound_stream& s, const SF_INFO& sfinfo, unsigned sec);
