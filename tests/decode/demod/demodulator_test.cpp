// The demodulator against the encoder's own signal: made in memory by the
// modulator, and end to end from a recording the encoder program writes.
#include "decode/demod/demodulator.h"
#include "decode/input/image_reader.h"
#include "pieces.h"
#include "recorded_tape.h"
#include "run_program.h"
#include "sound_file.h"
#include "abc/cas_block.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

using namespace tarnwik::decode;

namespace {

// The bit rate the modulator really sends: a half-bit is a quarter frame
// longer than samplerate / (2 * baudrate).
double sent_rate(int samplerate, std::uint32_t baudrate)
{
    return samplerate / (2 * (samplerate / (2.0 * baudrate) + 0.25));
}

struct rate_case {
    int samplerate;
    std::uint32_t baudrate;
};

void PrintTo(const rate_case& c, std::ostream* os)
{
    *os << c.samplerate << " Hz, " << c.baudrate << " baud";
}

class demodulate_rates : public ::testing::TestWithParam<rate_case> {};

// Any sample rate and any snapped data rate decode without being told; the
// slowest case has half-bits of 2.3 frames.
TEST_P(demodulate_rates, recovers_every_block_at_its_place)
{
    const rate_case c = GetParam();
    const tape t = record(c.samplerate, c.baudrate, 2, 2);
    const auto got = demodulate(t.samples, c.samplerate);
    expect_all_blocks(t, got);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double want = sent_rate(c.samplerate, i % 3 == 0 ? abc80_baudrate : c.baudrate);
        EXPECT_NEAR(got[i].baudrate, want, want * 0.001) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(rates, demodulate_rates,
                         ::testing::Values(rate_case{11025, 727}, rate_case{44100, 727},
                                           rate_case{11025, 2679}, rate_case{44100, 2679},
                                           rate_case{8000, 1202}, rate_case{22050, 300},
                                           rate_case{48000, 2404}, rate_case{96000, 727},
                                           rate_case{192000, 5208}),
                         [](const auto& param_info) {
                             return std::to_string(param_info.param.samplerate) + "_hz_" +
                                    std::to_string(param_info.param.baudrate) + "_baud";
                         });

// 703.80 bit/s for 727 baud at 11025 Hz, worked out by hand from the
// half-bit of 7.832531 frames.
TEST(demodulate, measures_the_rate_the_signal_runs_at)
{
    const tape t = record(11025, 727, 1, 1);
    const auto got = demodulate(t.samples, 11025);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].baudrate, 703.80, 0.1);
    EXPECT_NEAR(got[1].baudrate, 703.80, 0.1);
}

// Speed is measured, never assumed: the same samples read as if taken at
// another rate play 10% faster or slower.
TEST(demodulate, follows_a_tape_running_ten_percent_fast_or_slow)
{
    const tape t = record(44100, 2679, 1, 2);
    for (double speed : {0.9, 1.1}) {
        SCOPED_TRACE(speed);
        const int rate = static_cast<int>(44100 * speed);
        const auto got = demodulate(t.samples, rate);
        expect_all_blocks(t, got, speed);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_NEAR(got[1].baudrate, sent_rate(44100, 2679) * speed, 3);
    }
}

struct impairment_case {
    const char* name;
    float gain;
    float offset;
    double noise; // standard deviation of white noise added
};

void PrintTo(const impairment_case& c, std::ostream* os)
{
    *os << c.name;
}

class demodulate_impaired : public ::testing::TestWithParam<impairment_case> {};

// Level, offset and polarity are the recording's business, not the decoder's.
TEST_P(demodulate_impaired, recovers_every_block)
{
    const impairment_case c = GetParam();
    tape t = record(22050, 1202, 2, 2, 5);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, c.noise > 0 ? c.noise : 1.0);
    for (float& v : t.samples)
        v = static_cast<float>(c.gain * v + c.offset + (c.noise > 0 ? noise(rng) : 0.0));
    expect_all_blocks(t, demodulate(t.samples, t.samplerate));
}

INSTANTIATE_TEST_SUITE_P(levels, demodulate_impaired,
                         ::testing::Values(impairment_case{"inverted", -1.0f, 0.0f, 0},
                                           impairment_case{"faint", 1e-4f, 0.0f, 0},
                                           impairment_case{"loud", 1e4f, 0.0f, 0},
                                           impairment_case{"offset above the signal", 0.5f, 1.5f, 0},
                                           impairment_case{"inverted with offset", -1.0f, -0.7f, 0},
                                           // 3 dB below the signal's power at 22050 Hz and 1202 baud
                                           impairment_case{"noise", 1.0f, 0.0f, 0.5}),
                         [](const auto& param_info) {
                             std::string n = param_info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// Nine files at 11025 Hz under white noise 9 dB down, cut to the gap before
// the header of the sixth and that header: the noise there makes a run of
// crossings at 1.36 times the lead-in's cell, handed out first. Its clock,
// pulled down to the signal, is held at its clamp 2 % slow when the true
// lead-in's sync comes, and the header read from it was lost; it is read
// from its own lead-in.
TEST(demodulate, reads_the_header_after_a_run_of_noise_taken_for_a_lead_in)
{
    const sound s = read_sound(TAPES_DIR "/noise-run-before-a-lead-in.wav");
    ASSERT_EQ(s.channels, 1);
    const abc_name name = {'F', 'I', 'L', 'E', '5', ' ', ' ', ' ', 'B', 'I', 'N', 0};
    const cas_block want = frame_header(name, 3);
    const auto got = demodulate(s.frames, s.samplerate);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const tape_block& tb) {
        return std::memcmp(&tb.blk, &want, sizeof want) == 0;
    }));
}

// A block with a damaged stretch is still reported, for the caller to judge,
// and the blocks after it are found as before.
TEST(demodulate, reports_a_damaged_block_and_goes_on)
{
    tape t = record(11025, 727, 1, 2);
    // Six cells of data block 0's payload silenced, from cell 1200 (byte 150,
    // bits 0-5): at the boundaries inside there is no level change to read,
    // and the reader takes the same level at each, so it reads ones there.
    constexpr double cell = 2 * 7.832531; // frames at 11025 Hz and 727 baud
    const std::uint8_t byte = block_bytes(t.blocks[1])[150];
    ASSERT_NE(byte & 0x1E, 0x1E) << "the fixture needs a zero among bits 1-4";
    const auto at = static_cast<std::size_t>(static_cast<double>(t.starts[1]) + 1200 * cell);
    std::fill_n(t.samples.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::ptrdiff_t>(6 * cell), 0.0f);
    const auto got = demodulate(t.samples, 11025);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::memcmp(&got[0].blk, &t.blocks[0], sizeof(cas_block)) == 0);
    EXPECT_FALSE(std::memcmp(&got[1].blk, &t.blocks[1], sizeof(cas_block)) == 0);
    EXPECT_EQ(got[1].blk.blkno, t.blocks[1].blkno);
    EXPECT_TRUE(std::memcmp(&got[2].blk, &t.blocks[2], sizeof(cas_block)) == 0);
}

// A recording cut short inside a block keeps the blocks before it, and a
// lead-in without a sync after it is no block at all.
TEST(demodulate, keeps_whole_blocks_of_a_cut_recording)
{
    tape t = record(11025, 727, 1, 2);
    std::vector<float> cut(t.samples.begin(),
                           t.samples.begin() + static_cast<std::ptrdiff_t>(t.starts[2] + 4000));
    // 4000 frames of the last block are 255 bits of its lead-in.
    const auto got = demodulate(cut, 11025);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::memcmp(&got[0].blk, &t.blocks[0], sizeof(cas_block)) == 0);
    EXPECT_TRUE(std::memcmp(&got[1].blk, &t.blocks[1], sizeof(cas_block)) == 0);
}

// Whatever the samples, the demodulator returns: no block from signals that
// hold none, and every block it does report lies inside the recording.
TEST(demodulate, survives_samples_that_are_no_recording)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<std::vector<float>> inputs = {
        {}, {1.0f}, {nan, inf, -inf}, std::vector<float>(100000, nan),
        std::vector<float>(100000, inf), std::vector<float>(100000, 0.0f),
    };
    std::vector<float> noise(400000), huge(400000), square(400000);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = gauss(rng);
        huge[i] = (i / 7) % 2 ? 3e38f : -3e38f;
        square[i] = (i / 8) % 2 ? 1.0f : -1.0f; // a lead-in that never ends
    }
    inputs.push_back(noise);
    inputs.push_back(huge);
    inputs.push_back(square);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        for (int rate : {1, 8000, 44100}) {
            const auto got = demodulate(inputs[k], rate);
            EXPECT_TRUE(got.empty());
        }
    }
    EXPECT_TRUE(demodulate(noise, 0).empty());
    EXPECT_TRUE(demodulate(noise, -44100).empty());
}

// Stray non-numbers and overloads in the silence between blocks cost nothing.
TEST(demodulate, ignores_non_numbers_between_blocks)
{
    tape t = record(11025, 727, 2, 1);
    const std::uint64_t gap = t.starts[2] + 37200; // the silence after data block 0
    t.samples[gap] = std::numeric_limits<float>::quiet_NaN();
    t.samples[gap + 100] = std::numeric_limits<float>::infinity();
    t.samples[gap + 200] = -1e30f;
    expect_all_blocks(t, demodulate(t.samples, 11025));
}

// End to end: what the encoder program writes, read back through libsndfile,
// gives the blocks of its own "cas" image of the same input.
TEST(demodulate, reads_the_encoders_recording)
{
    temp_dir dir;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::to_string(10 * i) + " PRINT \"LINE " + std::to_string(i) + "\"\n";
    write_file(dir / "prog.bas", text);
    const run_result wav = run_program({TARNWIK_BIN, "-F", "-s", "44100", "-o",
                                        (dir / "prog.wav").string(), (dir / "prog.bas").string()});
    ASSERT_EQ(wav.status, 0) << wav.err;
    const run_result cas = run_program({TARNWIK_BIN, "-F", "-C", "-o", (dir / "prog.cas").string(),
                                        (dir / "prog.bas").string()});
    ASSERT_EQ(cas.status, 0) << cas.err;

    SF_INFO info{};
    SNDFILE* sf = sf_open((dir / "prog.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    std::vector<float> x(static_cast<std::size_t>(info.frames));
    x.resize(static_cast<std::size_t>(sf_readf_float(sf, x.data(), info.frames)));
    sf_close(sf);
    ASSERT_EQ(info.samplerate, 44100);

    const std::string image = read_file(dir / "prog.cas");
    const std::vector<tape_block> want =
        read_cas_image(std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
    ASSERT_GE(want.size(), 3u);

    const auto got = demodulate(x, info.samplerate);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(std::memcmp(&got[i].blk, &want[i].blk, sizeof(cas_block)) == 0);
        EXPECT_EQ(cas_checksum(got[i].blk), got[i].blk.csum[0] | got[i].blk.csum[1] << 8);
        const double rate = sent_rate(44100, i == 0 ? abc80_baudrate : abc800_baudrate);
        EXPECT_NEAR(got[i].baudrate, rate, rate * 0.001);
    }
    // The header block opens the recording.
    EXPECT_NEAR(got[0].seconds, 0.0, 0.001);
}

// Each block's quality figure against the true SNR of white noise added to
// the signal: its power while blocks sound against the noise's power.
TEST(demodulate, quality_figure_tracks_the_snr_of_white_noise)
{
    const struct {
        int samplerate;
        std::uint32_t baudrate;
    } setups[] = {{44100, 727}, {11025, 727}, {44100, 2679}};
    for (const auto& s : setups) {
        const tape t = record(s.samplerate, s.baudrate, 1, 3, 5);
        double power = 0;
        std::size_t sounding = 0;
        for (const float v : t.samples)
            if (v != 0) {
                power += double{v} * v;
                ++sounding;
            }
        power /= static_cast<double>(sounding);
        for (const double snr : {2.0, 10.0, 20.0}) {
            SCOPED_TRACE(std::to_string(s.samplerate) + " Hz, " + std::to_string(s.baudrate) + " baud, " +
                         std::to_string(snr) + " dB");
            std::mt19937 rng(3);
            std::normal_distribution<double> noise(0, std::sqrt(power / std::pow(10, snr / 10)));
            std::vector<float> x = t.samples;
            for (float& v : x)
                v = static_cast<float>(v + noise(rng));
            const auto got = demodulate(x, s.samplerate);
            ASSERT_EQ(got.size(), t.blocks.size());
            for (const tape_block& tb : got)
                EXPECT_NEAR(tb.snr_db, snr, 1.5);
        }
        for (const tape_block& tb : demodulate(t.samples, s.samplerate))
            EXPECT_GE(tb.snr_db, 18.5) << "a clean signal";
    }
}

} // namespace

// The stream of pieces a signal comes in, however it is cut, changes no
// block: the same blocks, bit for bit, at the same places and rates.
std::vector<tape_block> demodulate_in_pieces(const std::vector<float>& x, int samplerate,
                                             std::size_t most, unsigned seed, std::size_t* held = nullptr)
{
    std::vector<tape_block> found;
    demodulator d = start_demodulator(samplerate);
    in_pieces(x, 1, most, seed, [&](std::span<const float> piece) {
        feed(d, piece, found);
        if (held)
            *held = std::max(*held, d.held.size());
    });
    finish(d, found);
    return found;
}

TEST(demodulate_streaming, gives_the_blocks_of_the_whole_signal_in_pieces_of_any_size)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    const tape clean = record(11025, 727, 2, 2, 3);
    std::vector<std::pair<const char*, std::vector<float>>> signals;
    signals.emplace_back("clean", clean.samples);
    // At the noise edge: damaged blocks, and lead-ins that lead nowhere.
    std::vector<float> noisy = clean.samples;
    for (float& v : noisy)
        v += 0.9f * gauss(rng);
    signals.emplace_back("noisy", noisy);
    std::vector<float> cut(clean.samples.begin(),
                           clean.samples.begin() + static_cast<std::ptrdiff_t>(clean.starts[3] + 20000));
    signals.emplace_back("cut inside a block", cut);
    // At 44100 Hz a block is long enough that the reader's sums are dropped
    // behind it as it goes, and here it runs out of signal.
    const tape fast = record(44100, 727, 1, 1, 4);
    signals.emplace_back("44100 Hz, cut inside a block",
                         std::vector<float>(fast.samples.begin(), fast.samples.begin() +
                                                                      static_cast<std::ptrdiff_t>(fast.starts[1] + 120000)));
    std::vector<float> square(300000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 8) % 2 ? 1.0f : -1.0f;
    signals.emplace_back("a lead-in that never ends", square);
    for (const auto& [name, x] : signals) {
        SCOPED_TRACE(name);
        const int rate = std::string(name).starts_with("44100") ? 44100 : 11025;
        const std::vector<tape_block> whole = demodulate(x, rate);
        if (std::string(name) == "clean")
            expect_all_blocks(clean, whole);
        for (std::size_t most : piece_sizes) {
            SCOPED_TRACE(most);
            expect_same_blocks(demodulate_in_pieces(x, rate, most, static_cast<unsigned>(most)), whole);
        }
    }
}

// Only the stretch the search and the block reader need is held, however
// long the recording.
TEST(demodulate_streaming, holds_a_few_blocks_of_a_long_recording)
{
    const tape t = record(11025, 727, 8, 3, 9);
    std::size_t held = 0;
    const std::vector<tape_block> got = demodulate_in_pieces(t.samples, 11025, 4096, 1, &held);
    expect_all_blocks(t, got);
    // A data block and its silence are 42,608 frames at this rate.
    EXPECT_LT(held, 4u * 42608);
    EXPECT_GT(t.samples.size(), 20u * 42608);
}
