// The run's one output: a raw byte stream for the "cas" and "blk" images, or
// a libsndfile stream for sound formats.
#pragma once

#include "encode/sound_output.h"

#include <cstdio>
#include <memory>
#include <span>
#include <sndfile.h>
#include <string>

constexpr int format_cas = 1;
constexpr int format_blk = 2;

// Sound format codes have a major type; the raw ones do not.
constexpr bool is_sndformat(int format) { return (format & SF_FORMAT_TYPEMASK) != 0; }

// An absent, empty or "-" name stands for the standard stream.
bool is_stdio(const char* name);

struct output {
    std::string name;   // for messages: the file's name, or "stdout"
    file_ptr file;      // a named raw output
    std::FILE* stream = nullptr; // the raw stream: file, or standard output
    sound_stream sound; // a sound output
};

// The display name of an output name.
std::string output_display_name(const char* filename);

// Opens the output for `sfinfo.format` (the subtype of a sound format may be
// chosen here). Every failure ends the run.
output create_output(const char* filename, SF_INFO& sfinfo);

// Writes raw bytes; a failure ends the run.
void write_raw(output& out, std::span<const std::uint8_t> bytes);

// Flushes a raw output; a failure ends the run.
void flush_raw(output& out);

// Closes the output; a failed close, or standard output that could not be
// flushed, ends the run with status 1.
void close_output(output& out, const SF_INFO& sfinfo);
