// The run's one output: a raw byte stream for the "cas" and "blk" images, or
// a sound output for libsndfile's formats; and what goes into it between and
// for the blocks of the files.
#pragma once

#include "abc/cas_block.h"
#include "abc/diagnostics.h"
#include "encode/block_info.h"
#include "abc/stream.h"
#include "encode/atomic_output.h"
#include "encode/sound_output.h"

#include <cstdio>
#include <sndfile.h>
#include <string>

namespace tarnwik::encode {

struct output {
    std::string name;   // for messages: the file's name, or "stdout"
    output_target target; // where a named output is written
    SF_INFO info{};     // the format, and the rates a sound output settled on
    file_ptr file;      // a named raw output
    std::FILE* stream = nullptr; // the raw stream: file, or standard output
    unique_fd device;   // a named sound output that is no regular file
    sound_stream sound; // a sound output
};

// The display name of an output name.
std::string output_display_name(const char* filename);

// Opens the output for `sfinfo.format` (the subtype of a sound format may be
// chosen here) for a recording of `frames` frames. Gives why it could not,
// before anything is created where the format is at fault.
file_error create_output(const char* filename, SF_INFO& sfinfo, std::uint64_t frames, output& out);

// Labels a sound output from the first input's name and the data rate.
void label_output(output& out, const abc_name& name, std::uint32_t baudrate);

// Five seconds of silence on a sound output, between two files.
void write_file_gap(output& out);

// One framed block: its bytes in a raw image (with the idle gap after it in
// a "cas" image), or its signal and the silence after it. Gives the write
// that failed, if one did.
file_error emit_block(output& out, cas_block_info& cbi);

// Closes the output and puts a named one in place; gives a failed close, a
// name that could not be put in place, or standard output that could not be
// flushed.
file_error close_output(output& out);

// The -v line that ends a sound run: the recording's length and size.
void report_recording(const output& out);

} // namespace tarnwik::encode
