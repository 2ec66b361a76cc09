// Biphase-mark (FM) modulation of framed cassette blocks into sample frames,
// and the silences of a recording, in frames.
#pragma once

#include "abc/cas_block.h"
#include "abc/diagnostics.h"
#include "encode/block_info.h"
#include "encode/frame_sink.h"

#include <cstdint>

namespace tarnwik::encode {

// The length of a half-bit in frames, 32.32 fixed point. It is a quarter
// frame longer than samplerate / (2 * baudrate), so the signal runs a little
// slow (703.80 bit/s for 727 baud at 11025 Hz); recordings keep that timing.
std::uint64_t half_bit_length(int samplerate, std::uint32_t baudrate);

// Frames of silence after a block: 1.5 s after the header block, 0.5 s after
// a data block, rounded down; 64 bits, so no sample rate overflows it.
std::uint64_t block_silence(int samplerate, std::int32_t block_nr);

// Frames of silence between two files: five seconds.
std::uint64_t file_gap(int samplerate);

// Frames of one file of `records` data records: its header block at 727
// baud, its data blocks at `baudrate` (snapped), each with its silence.
std::uint64_t file_frames(std::uint32_t records, int samplerate, std::uint32_t baudrate);

// Writes `count` frames in which every channel carries mdata * 2^-32;
// -2^32 <= mdata <= 2^32.
void write_samples(frame_sink& s, std::int64_t mdata, std::uint64_t count);

// Writes the block's frames, its tail frame and the silence after it, and
// carries the signal state on in cbi.ms. Gives why the rates cannot carry
// the block, when they cannot; then nothing is written.
file_error modulate(frame_sink& s, int samplerate, cas_block_info& cbi);

} // namespace tarnwik::encode
