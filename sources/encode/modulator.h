// Biphase-mark (FM) modulation of framed cassette blocks into sample frames,
// and the frame sink that carries the frames to their destination.
#pragma once

#include "abc/cas_block.h"

#include <cstdint>
#include <sndfile.h>
#include <string>
#include <vector>

// Frames on their way to libsndfile, collected into interleaved buffers so
// that the library gets thousands of frames a call instead of one.
// The destination is a libsndfile stream, or, without one, the frames are
// kept in `kept` (keep true) or discarded (keep false).
struct frame_sink {
    SNDFILE* sf = nullptr;
    bool keep = false;
    std::vector<double> kept;  // every frame written, interleaved, when keep
    std::string name;          // the output's display name, for messages
    int channels = 1;
    std::vector<double> buffer; // interleaved frames not yet handed on
    std::size_t frames = 0;     // frames in buffer
    std::uint64_t total = 0;    // frames handed on so far
};

// Frames per library call.
constexpr std::size_t sink_frames = 4096;

// Prepares the sink for `channels` channels (1..32).
void sink_init(frame_sink& s, int channels);

// Hands the buffered frames on. A frame the library does not take ends the
// run with the library's or the system's error text.
void flush_frames(frame_sink& s);

// Writes `count` frames in which every channel carries mdata * 2^-32;
// -2^32 <= mdata <= 2^32.
void write_samples(frame_sink& s, std::int64_t mdata, std::uint64_t count);

// The length of a half-bit in frames, 32.32 fixed point. It is a quarter
// frame longer than samplerate / (2 * baudrate), so the signal runs a little
// slow (703.80 bit/s for 727 baud at 11025 Hz); recordings keep that timing.
std::uint64_t half_bit_length(int samplerate, std::uint32_t baudrate);

// Frames of silence after a block: 1.5 s after the header block, 0.5 s after
// a data block, rounded down; 64 bits, so no sample rate overflows it.
std::uint64_t block_silence(int samplerate, std::int32_t block_nr);

// Writes the block's frames, its tail frame and the silence after it, and
// carries the signal state on in cbi.ms.
void modulate(frame_sink& s, const SF_INFO& sfinfo, cas_block_info& cbi);
