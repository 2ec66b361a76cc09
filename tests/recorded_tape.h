// Tapes for the demodulator's tests: files of random records sent as the
// encoder sends them, made in memory by the modulator, with the blocks as
// framed and the frames where they start.
#pragma once

#include "abc/cas_block.h"
#include "decode/demod/tape_block.h"
#include "encode/encoder.h"
#include "encode/modulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

struct tape {
    std::vector<float> samples;
    std::vector<cas_block> blocks;    // as framed, in the order sent
    std::vector<std::uint64_t> starts; // first frame of each block
    int samplerate = 0;
    std::uint32_t baudrate = 0; // of the data blocks
};

// Files of `records` random records each, sent as the encoder sends them:
// header at 727 baud, data blocks at `baudrate`, five seconds between files.
inline tape record(int samplerate, std::uint32_t baudrate, int files, int records, unsigned seed = 1)
{
    using namespace tarnwik::encode;
    tape t;
    t.samplerate = samplerate;
    t.baudrate = baudrate;
    std::vector<double> kept;
    frame_sink s = memory_sink(kept);
    std::mt19937 rng(seed);
    for (int f = 0; f < files; ++f) {
        if (f > 0)
            write_samples(s, 0, file_gap(samplerate));
        abc_name name = {'F', 'I', 'L', 'E', '0', ' ', ' ', ' ', 'B', 'A', 'S', 0};
        name[4] = static_cast<std::uint8_t>('0' + f);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(records) * abc_record_size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(rng());
        encode_file(image, name, baudrate, [&](cas_block_info& cbi) {
            flush_frames(s);
            t.starts.push_back(s.total);
            t.blocks.push_back(cbi.blk);
            modulate(s, samplerate, cbi);
        });
    }
    flush_frames(s);
    t.samples.assign(kept.begin(), kept.end());
    return t;
}

// Every block comes back whole, in order, at its place, with lead-in and sync
// filled in; `speed` is how much faster the signal is played than written.
inline void expect_all_blocks(const tape& t, const std::vector<tarnwik::decode::tape_block>& got,
                              double speed = 1)
{
    ASSERT_EQ(got.size(), t.blocks.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::memcmp(&got[i].blk, &t.blocks[i], sizeof(cas_block)) == 0);
        const double start = static_cast<double>(t.starts[i]) / t.samplerate / speed;
        EXPECT_NEAR(got[i].seconds, start, 0.002);
    }
}

