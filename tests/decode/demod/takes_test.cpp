// The takes of a recording, one a channel and their mix, as a stream: any
// cut of the frames into pieces gives the blocks that all of them at once
// give, however the channels relate.
#include "decode/demod/takes.h"
#include "pieces.h"
#include "recorded_tape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwik::decode;

namespace {

std::vector<tape_block> take_all(std::span<const float> frames, int samplerate, int channels, std::size_t most,
                                 unsigned seed)
{
    std::vector<tape_block> found;
    take_set t = start_takes(samplerate, channels);
    in_pieces(frames, static_cast<std::size_t>(channels), most, seed,
              [&](std::span<const float> piece) { feed_frames(t, piece, found); });
    finish_takes(t, found);
    return found;
}

// Left and right as one interleaved signal.
std::vector<float> stereo(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> x;
    for (std::size_t i = 0; i < left.size(); ++i) {
        x.push_back(left[i]);
        x.push_back(right[i]);
    }
    return x;
}

TEST(takes_streaming, gives_the_blocks_of_the_whole_recording_in_pieces_of_any_size)
{
    const int rate = 11025;
    const tape t = record(rate, 727, 2, 1, 6);
    const std::vector<float>& s = t.samples;
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> noisy = s, late(s.size(), 0.0f), inverted = s, parting = s;
    for (float& v : noisy)
        v += 0.9f * gauss(rng);
    std::copy(s.begin(), s.end() - 40, late.begin() + 40);
    for (float& v : inverted)
        v = -v;
    // One signal in both until halfway through the first data block, then
    // noise in one: the mix alone is read until they part.
    for (std::size_t i = t.starts[1] + 20000; i < parting.size(); ++i)
        parting[i] += 0.5f * gauss(rng);
    struct signal {
        const char* name;
        std::vector<float> frames;
        int channels;
        bool whole; // every block sent comes back
    };
    const signal signals[] = {
        {"mono", s, 1, true},
        {"one signal in both", stereo(s, s), 2, true},
        {"opposite polarity", stereo(s, inverted), 2, true},
        {"one channel dead", stereo(std::vector<float>(s.size(), 0.0f), s), 2, true},
        {"one channel at the noise edge", stereo(s, noisy), 2, true},
        {"a channel 40 frames late", stereo(s, late), 2, true},
        {"channels that part", stereo(s, parting), 2, true},
        {"both at the noise edge", stereo(noisy, noisy), 2, false},
    };
    for (const signal& sg : signals) {
        SCOPED_TRACE(sg.name);
        const std::vector<tape_block> whole =
            take_all(sg.frames, rate, sg.channels, sg.frames.size(), 0);
        if (sg.whole)
            expect_all_blocks(t, whole);
        for (std::size_t most : piece_sizes) {
            SCOPED_TRACE(most);
            expect_same_blocks(take_all(sg.frames, rate, sg.channels, most, static_cast<unsigned>(most)), whole);
        }
    }
}

} // namespace
