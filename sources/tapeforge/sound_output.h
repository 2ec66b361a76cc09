// Everything between tarnwik and libsndfile but the modulated signal itself:
// format words, subtype choice, opening, labels, silence between files.
#pragma once

#include <sndfile.h>
#include <string>
#include <string_view>

struct cas_block_info;

struct sound_stream {
    SNDFILE* sf = nullptr;
};

// The format code of a -f word; lists the formats and ends the run for
// "", "help" and "list", and for a word it does not know.
int getformatarg(std::string_view word);

// Opens the sound stream on `filename`, or on standard output when it is null.
void open_sound_output(sound_stream& s, const char* filename, const std::string& display,
                       SF_INFO& sfinfo);
void close_sound_output(sound_stream& s, const std::string& display);

// Labels the recording from the first input.
void set_title(sound_stream& s, const cas_block_info& cbi);

// `sec` seconds of silence between two inputs.
void insert_silence(sound_stream& s, const SF_INFO& sfinfo, unsigned sec);
