// One input word of the command line, read as it comes: a sound recording
// piece by piece, its blocks handed on as they are found; a cas or blk
// image read whole.
#pragma once

#include "decode/archive/envelope.h"
#include "decode/input/input_stream.h"
#include "decode/input/sound_reader.h"
#include "decode/demod/takes.h"
#include "decode/demod/tape_block.h"

#include <string>
#include <vector>

namespace tarnwik::decode {

struct recording_input {
    input_stream stream;
    bool timed = false; // a sound recording: positions and rates are measured
    std::vector<tape_block> image; // an image's blocks, until handed on
    sound_input sound;
    take_set takes;
    std::vector<float> piece; // frames as read, interleaved
    bool keep_level = false;
    level_envelope level;     // of the loudest channel, when kept
    std::vector<float> loudest;
    bool ended = false;
    std::string error; // why the reading ended early, if it did
};

// Tells the kind of an opened input by its content and readies it to be
// read: a sound file libsndfile knows by its header is a recording however
// its samples look; what libsndfile does not know may be a cas or blk
// image. Why the input cannot be read, or nothing.
std::string start_recording(recording_input& in);

// "-" is standard input. Opens the input and starts it; with `level` a
// sound recording's level envelope is kept as it is read. An input that
// cannot be read at all has ended at once, `error` telling why.
recording_input open_recording(const char* word, bool level);

// Reads on as far as the next piece of the recording (waiting for no more
// of a pipe than that) and appends the blocks it finished. False once the
// input has ended and its last blocks are given: at its end, on a failed
// read, or when a stop was asked for.
bool read_blocks(recording_input& in, std::vector<tape_block>& out);

} // namespace tarnwik::decode
