// The frame sink: frames reach the destination whole and in order, however
// the runs fall against its buffer, and a sink without one only counts.
#include "encode/frame_sink.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnwik::encode;

namespace {

// Runs longer than the sink's buffer, and runs that end exactly on it,
// arrive whole and in order.
TEST(write_frames, runs_cross_buffer_boundaries)
{
    std::vector<double> kept;
    frame_sink s = memory_sink(kept, 2);
    const std::uint64_t runs[] = {1, sink_frames - 1, sink_frames, 3 * sink_frames + 17, 0, 5};
    std::vector<double> expected;
    double level = 1.0;
    for (std::uint64_t n : runs) {
        write_frames(s, level, n);
        expected.insert(expected.end(), 2 * n, level);
        level = -level / 2;
    }
    flush_frames(s);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(s.total, expected.size() / 2);
}

// A step's first frame, then its level, in mono (the fast path) and in
// several channels, inside the buffer and across its end.
TEST(write_step, edge_frame_then_the_level)
{
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        std::vector<double> kept;
        frame_sink s = memory_sink(kept, channels);
        write_frames(s, 0.0, sink_frames - 3); // the third step crosses the end
        const struct {
            double edge, level;
            std::uint64_t count;
        } steps[] = {{0.25, 1.0, 1}, {-0.5, -1.0, 2}, {0.75, 1.0, 7}, {0.0, -1.0, 9}};
        std::vector<double> expected(static_cast<std::size_t>(channels) * (sink_frames - 3), 0.0);
        for (const auto& st : steps) {
            write_step(s, st.edge, st.level, st.count);
            expected.insert(expected.end(), static_cast<std::size_t>(channels), st.edge);
            expected.insert(expected.end(), static_cast<std::size_t>(channels) * (st.count - 1),
                            st.level);
        }
        flush_frames(s);
        EXPECT_EQ(kept, expected);
        EXPECT_EQ(s.total, sink_frames - 3 + 1 + 2 + 7 + 9);
    }
}

TEST(frame_sink, without_destination_frames_are_counted_only)
{
    frame_sink s = make_frame_sink(1);
    write_frames(s, 1.0, 3 * sink_frames + 5);
    write_step(s, 0.5, -1.0, 10);
    flush_frames(s);
    EXPECT_EQ(s.total, 3 * sink_frames + 15);
    EXPECT_EQ(s.frames, 0u);
}

TEST(frame_sink, hands_on_whole_buffers_until_flushed)
{
    std::vector<std::size_t> sizes;
    frame_sink s = make_frame_sink(2, [&](std::span<const double> v) { sizes.push_back(v.size()); });
    write_frames(s, 1.0, 2 * sink_frames + 1);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2 * sink_frames, 2 * sink_frames}));
    flush_frames(s);
    flush_frames(s); // nothing left: no call
    EXPECT_EQ(sizes.back(), 2u);
    EXPECT_EQ(sizes.size(), 3u);
}

} // namespace
