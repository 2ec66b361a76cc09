// Sample frames on their way to their destination, collected into
// interleaved buffers so that the destination gets thousands of frames a
// call instead of one. The destination is a function: a libsndfile stream
// (encode/sound_output.h), memory, or none at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tarnwik::encode {

// Takes whole interleaved frames.
using frame_destination = std::function<void(std::span<const double> values)>;

struct frame_sink {
    std::string name;            // the output's display name, for messages
    int channels = 1;
    frame_destination deliver;   // empty: frames are counted and dropped
    std::vector<double> buffer;  // interleaved frames not yet handed on
    std::size_t frames = 0;      // frames in buffer
    std::uint64_t total = 0;     // frames handed on so far
};

// Frames per hand-over.
constexpr std::size_t sink_frames = 4096;

// Values past the buffer's end: write_step stores four at a time and may run
// up to three past its last frame; what lands there is overwritten or never
// handed on.
constexpr std::size_t sink_slack = 4;

// A sink of `channels` channels (1..32) that hands its frames to `to`.
frame_sink make_frame_sink(int channels, frame_destination to = {});

// A sink that appends every frame, interleaved, to `kept`, which must
// outlive it.
frame_sink memory_sink(std::vector<double>& kept, int channels = 1);

// Hands the buffered frames on.
void flush_frames(frame_sink& s);

// `count` frames in which every channel carries `value`.
void write_frames(frame_sink& s, double value, std::uint64_t count);

// A step: one frame of `edge`, then count - 1 frames of `level`; count >= 1.
// The modulator writes one for every half-bit, so the common case (mono,
// within the buffer) is inline.
inline void write_step(frame_sink& s, double edge, double level, std::uint64_t count)
{
    if (s.channels == 1 && count <= sink_frames - s.frames) {
        double* p = s.buffer.data() + s.frames;
        p[0] = edge;
        for (std::size_t i = 1; i < count; i += 4) {
            p[i] = level;
            p[i + 1] = level;
            p[i + 2] = level;
            p[i + 3] = level;
        }
        s.frames += static_cast<std::size_t>(count);
        if (s.frames == sink_frames)
            flush_frames(s);
        return;
    }
    write_frames(s, edge, 1);
    write_frames(s, level, count - 1);
}

} // namespace tarnwik::encode
