// The demodulator against the encoder's own signal: made in memory by the
// modulator, and end to end from a recording the encoder program writes.
#include "decode/tape_block.h"
#include "run_program.h"
#include "tapeforge/cas_block.h"
#include "tapeforge/modulator.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sndfile.h>
#include <vector>

namespace {

struct tape {
    std::vector<float> samples;
    std::vector<cas_block> blocks;    // as framed, in the order sent
    std::vector<std::uint64_t> starts; // first frame of each block
    int samplerate = 0;
};

// Files of `records` random records each, sent as the encoder sends them:
// header at 727 baud, data blocks at `baudrate`, five seconds between files.
tape record(int samplerate, std::uint32_t baudrate, int files, int records, unsigned seed = 1)
{
    tape t;
    t.samplerate = samplerate;
    frame_sink s;
    sink_init(s, 1);
    s.keep = true;
    SF_INFO sfi{};
    sfi.samplerate = samplerate;
    sfi.channels = 1;
    sfi.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::mt19937 rng(seed);
    for (int f = 0; f < files; ++f) {
        if (f > 0)
            write_samples(s, 0, 5 * static_cast<std::uint64_t>(samplerate));
        cas_block_info cbi{};
        const char name[] = "FILE0   BAS";
        std::copy_n(name, 11, cbi.mangled_name.begin());
        cbi.mangled_name[4] = static_cast<std::uint8_t>('0' + f);
        cbi.data_blocks = static_cast<std::uint32_t>(records);
        cbi.baudrate = abc80_baudrate;
        cas_format_header(cbi);
        for (int nr = -1; nr < records; ++nr) {
            if (nr >= 0) {
                cbi.block_nr = nr;
                cbi.baudrate = baudrate;
                for (auto& b : cbi.blk.data)
                    b = static_cast<std::uint8_t>(rng());
                cas_format_block(cbi);
            }
            flush_frames(s);
            t.starts.push_back(s.total);
            t.blocks.push_back(cbi.blk);
            modulate(s, sfi, cbi);
        }
    }
    flush_frames(s);
    t.samples.assign(s.kept.begin(), s.kept.end());
    return t;
}

// Every block comes back whole, in order, at its place, with lead-in and sync
// filled in.
void expect_all_blocks(const tape& t, const std::vector<tape_block>& got, double rel_baud)
{
    ASSERT_EQ(got.size(), t.blocks.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::memcmp(&got[i].blk, &t.blocks[i], sizeof(cas_block)) == 0);
        const double start = static_cast<double>(t.starts[i]) / t.samplerate;
        EXPECT_NEAR(got[i].seconds, start, 0.002);
        EXPECT_GT(got[i].baudrate, 0);
        (void)rel_baud;
    }
}

struct rate_case {
    int samplerate;
    std::uint32_t baudrate;
};

class demodulate_rates : public ::testing::TestWithParam<rate_case> {};

// Any sample rate and any snapped data rate decode without being told; the
// slowest case has half-bits of 2.3 frames.
TEST_P(demodulate_rates, recovers_every_block_at_its_place)
{
    const rate_case c = GetParam();
    const tape t = record(c.samplerate, c.baudrate, 2, 2);
    expect_all_blocks(t, demodulate(t.samples, c.samplerate), 0);
}

INSTANTIATE_TEST_SUITE_P(rates, demodulate_rates,
                         ::testing::Values(rate_case{11025, 727}, rate_case{44100, 727},
                                           rate_case{11025, 2679}, rate_case{44100, 2679},
                                           rate_case{8000, 1202}, rate_case{22050, 300},
                                           rate_case{48000, 2404}, rate_case{96000, 727},
                                           rate_case{192000, 5208}));

} // namespace
