/*
 * Collects frames in a fixed buffer and hands them on when it fills or when flush_frames is
 * called; a partly filled buffer stays unsent until that call.
 */
#include "encode/frame_sink.h"

#include <algorithm>

namespace tarnwik::encode {

frame_sink make_frame_sink(int channels, frame_destination to)
{
    frame_sink s;
    s.channels = channels;
    s.deliver = std::move(to);
    s.buffer.assign(sink_frames * static_cast<std::size_t>(channels) + sink_slack, 0.0);
    return s;
}

frame_sink memory_sink(std::vector<double>& kept, int channels)
{
    return make_frame_sink(channels, [&kept](std::span<const double> values) {
        kept.insert(kept.end(), values.begin(), values.end());
    });
}

void flush_frames(frame_sink& s)
{
    if (s.frames == 0)
        return;
    if (s.deliver)
        s.deliver(std::span(s.buffer).first(s.frames * static_cast<std::size_t>(s.channels)));
    s.total += s.frames;
    s.frames = 0;
}

void write_frames(frame_sink& s, double value, std::uint64_t count)
{
    const auto channels = static_cast<std::size_t>(s.channels);
    while (count > 0) {
        // Takes no more than the free space: with 4000 frames buffered, 200 more go as 96, a
        // flush, then 104.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink_frames - s.frames));
        std::fill_n(s.buffer.data() + s.frames * channels, n * channels, value);
        s.frames += n;
        count -= n;
        // Flushing as soon as the buffer is full leaves room for the next pass, so n is never 0
        // and the loop ends.
        if (s.frames == sink_frames)
            flush_frames(s);
    }
}

} // namespace tarnwik::encode
