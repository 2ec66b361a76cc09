// The biphase-mark demodulator: every cassette block in a sampled signal.
// The lead-in search finds a block's lead-in and its bit clock, the block
// reader follows the clock through the block, and the search goes on after
// a whole block at its end, after any other right after its sync: a block
// that fails may have been a faint copy laid over the real one. It reads
// the signal as it comes, in pieces of any size, and holds only the stretch
// of it that the search and the reader still need.
#pragma once

#include "decode/demod/block_reader.h"
#include "decode/demod/leadin_search.h"
#include "decode/demod/tape_block.h"

#include <cstddef>
#include <span>
#include <vector>

namespace tarnwik::decode {

// Every block found in a mono signal of `samplerate` Hz, in order of time.
// Blocks are reported whether or not their ETX and checksum are right.
std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate);

// A signal of few samples a bit is read at twice its rate, interpolated
// within its band: the lead-in search and the block reader need a half-bit
// of two frames or more, and a transfer at 8000 Hz of a 2679-baud tape has
// one and a half.
struct upsampler {
    static constexpr int taps = 12; // input frames either side of a new one
    std::vector<float> held;         // the last 2 * taps input frames, then what came
    std::vector<float> out;          // what the latest piece made
};

// The demodulator as a stream: fed the signal in pieces, it hands on each
// block as soon as the signal holds all of it.
struct demodulator {
    int factor = 1;     // frames read for every frame of the signal
    upsampler up;
    int samplerate = 0; // of the frames read
    std::vector<float> held; // frames [origin, origin + held.size())
    std::size_t origin = 0;
    std::size_t kept = 0; // nothing before this frame is needed again
    std::size_t pos = 0;  // where the search started, or resumes after the block
    bool reading = false;
    demod::leadin_search search;
    demod::block_reading block;
};

// A demodulator for a signal whose first frame is frame `first` of the
// recording.
demodulator start_demodulator(int samplerate, std::size_t first = 0);

// Takes the next piece of the signal; blocks finished with it are appended
// to `found`.
void feed(demodulator& d, std::span<const float> piece, std::vector<tape_block>& found);

// The signal has ended: the last blocks are appended to `found`.
void finish(demodulator& d, std::vector<tape_block>& found);

// Every block still to come ends after this frame time.
double settled(const demodulator& d);

} // namespace tarnwik::decode
