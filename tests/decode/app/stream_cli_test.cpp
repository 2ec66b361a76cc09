// The decoder reading as a recording comes: from a pipe fed slowly, stopped
// by a signal halfway, and every channel of a stereo transfer a take of its
// own.
#include "decode_support.h"
#include "live_recording.h"
#include "sound_file.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write_sound(const fs::path& p, const sound& s, int subtype)
{
    SF_INFO info{};
    info.samplerate = s.samplerate;
    info.channels = s.channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    sf_writef_float(sf, s.frames.data(), static_cast<sf_count_t>(s.frames.size()) / s.channels);
    sf_close(sf);
}

struct live_tape {
    fixture_files files;
    std::vector<float> signal;
    int samplerate = 11025;
    std::string wav;
    std::vector<double> ends; // frames
};

// Three files, then some seconds of silence, so that the pipe goes on after
// the last block.
void make_live_tape(live_tape& t)
{
    encode(t.files.dir.path, {"-s", std::to_string(t.samplerate)}, "tape.wav",
           {"prog.bas", "data.bin", "empty.txt"});
    t.signal = read_sound(t.files.dir / "tape.wav").frames;
    t.ends = file_ends(t.signal, t.samplerate);
    t.signal.resize(t.signal.size() + 4 * static_cast<std::size_t>(t.samplerate), 0.0f);
    t.wav = streamed_wav(t.signal, t.samplerate);
}

// Each listing line appears, and its file is there, within a second of the
// end of its last block coming down the pipe; long before the pipe ends.
TEST(live_pipe, lists_each_file_as_its_last_block_arrives)
{
    live_tape t;
    ASSERT_NO_FATAL_FAILURE(make_live_tape(t));
    ASSERT_EQ(t.ends.size(), 3u);
    // Eight times as fast as the tape plays: some six seconds.
    const double rate = 8.0 * 2 * t.samplerate;
    run_options o;
    o.input = t.wav;
    o.input_rate = rate;
    const run_result r = decode({"-o", (t.files.dir / "out").string(), "-"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.line_seconds.size(), 3u) << r.out;
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const double arrived = (streamed_wav_header + 2 * t.ends[k]) / rate;
        EXPECT_LT(r.line_seconds[k], arrived + 1.0);
        EXPECT_LT(r.line_seconds[k], r.input_seconds - 0.3);
    }
    EXPECT_EQ(read_file(t.files.dir / "out/prog.bas"), text_file());
    EXPECT_EQ(read_file(t.files.dir / "out/data.bin"), padded(binary_file()));
}

// A stop asked for halfway through the second file: the first stays, the
// second is written as far as it came and listed as partial, the third
// never begins, and the run fails. SIGTERM and SIGHUP are caught alike,
// which interrupt_test checks.
TEST(live_pipe, a_signal_mid_tape_keeps_what_came)
{
    live_tape t;
    ASSERT_NO_FATAL_FAILURE(make_live_tape(t));
    ASSERT_EQ(t.ends.size(), 3u);
    const double rate = 8.0 * 2 * t.samplerate;
    run_options o;
    o.input = t.wav;
    o.input_rate = rate;
    o.signal = SIGINT;
    o.signal_at = streamed_wav_header + static_cast<std::size_t>(t.ends[0] + (t.ends[1] - t.ends[0]) * 0.7) * 2;
    const run_result r = decode({"-o", (t.files.dir / "out").string(), "-"}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(r.line_seconds.back(), r.input_seconds) << "the run went on to the end";
    ASSERT_EQ(r.line_seconds.size(), 2u) << r.out;
    EXPECT_NE(r.out.find("prog.bas  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data.bin.partial"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(t.files.dir / "out/prog.bas"), text_file());
    const std::string partial = read_file(t.files.dir / "out/data.bin.partial");
    EXPECT_EQ(partial.substr(0, record), padded(binary_file()).substr(0, record));
    EXPECT_FALSE(fs::exists(t.files.dir / "out/empty.txt"));
}

// A second stop ends the run at once, whatever it was doing: what was
// written stays, and nothing more is (no partial file, no temporary, not
// even that of the image which waits for the end of the run).
TEST(live_pipe, a_second_signal_ends_the_run_at_once)
{
    live_tape t;
    ASSERT_NO_FATAL_FAILURE(make_live_tape(t));
    ASSERT_EQ(t.ends.size(), 3u);
    run_options o;
    o.input = t.wav;
    o.input_rate = 8.0 * 2 * t.samplerate;
    o.signal = SIGINT;
    o.second_signal = SIGTERM;
    o.signal_at = streamed_wav_header + static_cast<std::size_t>(t.ends[0] + (t.ends[1] - t.ends[0]) * 0.7) * 2;
    fs::create_directory(t.files.dir / "images");
    const run_result r =
        decode({"-o", (t.files.dir / "out").string(), "-C", (t.files.dir / "images/tape.cas").string(), "-"}, o);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(read_file(t.files.dir / "out/prog.bas"), text_file());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t.files.dir / "out"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"prog.bas"});
    EXPECT_TRUE(fs::is_empty(t.files.dir / "images"));
}

// The other channel of a stereo transfer, as decks and cables spoil it.
struct channel_case {
    const char* name;
    int subtype;
    // The second channel, from the first (which carries the recording).
    std::vector<float> (*make)(const std::vector<float>& signal, int samplerate);
};

void PrintTo(const channel_case& c, std::ostream* os)
{
    *os << c.name;
}

double power(const std::vector<float>& x)
{
    double p = 0;
    std::size_t n = 0;
    for (const float v : x)
        if (v != 0) {
            p += double{v} * v;
            ++n;
        }
    return n ? p / static_cast<double>(n) : 0;
}

std::vector<float> dead(const std::vector<float>& x, int)
{
    return std::vector<float>(x.size(), 0.0f);
}

// Mains hum at full scale: 50 Hz and its harmonics, odd ones strong.
std::vector<float> humming(const std::vector<float>& x, int samplerate)
{
    constexpr double amplitude[] = {1, 0.5, 0.7, 0.25, 0.4, 0.15};
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double t = static_cast<double>(i) / samplerate;
        double v = 0;
        for (std::size_t h = 0; h < std::size(amplitude); ++h)
            v += amplitude[h] * std::sin(2 * M_PI * 50 * static_cast<double>(h + 1) * t + static_cast<double>(h));
        y[i] = static_cast<float>(v / 3.0); // its peaks near full scale
    }
    return y;
}

std::vector<float> noise_only(const std::vector<float>& x, int)
{
    std::mt19937 rng(17);
    std::normal_distribution<double> g(0.0, 0.3);
    std::vector<float> y(x.size());
    for (float& v : y)
        v = static_cast<float>(std::clamp(g(rng), -1.0, 1.0));
    return y;
}

// The recording under pink noise 6 dB stronger than it: white noise through
// a sum of one-pole filters spaced an octave and more apart (falling 3 dB
// an octave), with nothing below 20 Hz.
std::vector<float> under_pink_noise(const std::vector<float>& x, int samplerate)
{
    std::mt19937 rng(23);
    std::normal_distribution<double> g(0.0, 1.0);
    constexpr double pole[] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
    constexpr double weight[] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
    std::array<double, 6> state{};
    const double hp = std::exp(-2 * M_PI * 20.0 / samplerate);
    double last_in = 0, last_out = 0;
    std::vector<double> pink(x.size());
    double p = 0;
    for (double& v : pink) {
        const double w = g(rng);
        double s = 0.5362 * w;
        for (std::size_t k = 0; k < state.size(); ++k) {
            state[k] = pole[k] * state[k] + weight[k] * w;
            s += state[k];
        }
        last_out = hp * (last_out + s - last_in); // high-pass at 20 Hz
        last_in = s;
        v = last_out;
        p += v * v;
    }
    const double gain = std::sqrt(power(x) * std::pow(10.0, 0.6) / (p / static_cast<double>(pink.size())));
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<float>((x[i] + gain * pink[i]) / 4); // room for the peaks
    return y;
}

// The same recording half a bit cell later (at 727 baud and 44100 Hz a
// cell is 60.7 frames): their mix cancels where one of them does not.
std::vector<float> half_a_cell_late(const std::vector<float>& x, int samplerate)
{
    const auto d = static_cast<std::size_t>(std::lround(samplerate / 727.0 / 2));
    std::vector<float> y(x.size(), 0.0f);
    std::copy(x.begin(), x.end() - static_cast<std::ptrdiff_t>(d), y.begin() + static_cast<std::ptrdiff_t>(d));
    return y;
}

class stereo_takes : public ::testing::TestWithParam<channel_case> {};

// The fixture's two files as tarnwik records them at 44100 Hz, mono.
sound mono_recording(const fixture_files& f)
{
    encode(f.dir.path, {"-s", "44100"}, "mono.wav", {"prog.bas", "data.bin"});
    return read_sound(f.dir / "mono.wav");
}

// Both files back byte for byte from the stereo recording `st`; `r` is the
// run, for further checks.
void expect_both_files_back(const fixture_files& f, const sound& st, int subtype, run_result& r)
{
    ASSERT_NO_FATAL_FAILURE(write_sound(f.dir / "stereo.wav", st, subtype));
    r = decode({"-o", (f.dir / "out").string(), (f.dir / "stereo.wav").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(f.dir / "out/prog.bas"), text_file());
    EXPECT_EQ(read_file(f.dir / "out/data.bin"), padded(binary_file()));
}

// Every file back byte for byte, listed once, whatever the second channel
// carries.
TEST_P(stereo_takes, every_file_comes_back_from_the_good_channel)
{
    const channel_case c = GetParam();
    fixture_files f;
    const sound mono = mono_recording(f);
    const std::vector<float> other = c.make(mono.frames, mono.samplerate);
    sound st{{}, mono.samplerate, 2};
    for (std::size_t i = 0; i < mono.frames.size(); ++i) {
        st.frames.push_back(mono.frames[i] / 2);
        st.frames.push_back(other[i]);
    }
    run_result r;
    ASSERT_NO_FATAL_FAILURE(expect_both_files_back(f, st, c.subtype, r));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

// Both channels under white noise of their own, each 6.5 dB above the
// signal: neither alone reads every block, their mix (3 dB better) does.
TEST(stereo_takes, the_mix_reads_what_neither_channel_does)
{
    fixture_files f;
    const sound mono = mono_recording(f);
    const double sigma = std::sqrt(power(mono.frames) * std::pow(10.0, 0.65));
    std::mt19937 rng(29);
    std::normal_distribution<double> g(0.0, sigma);
    sound st{{}, mono.samplerate, 2};
    for (const float v : mono.frames)
        for (int c = 0; c < 2; ++c)
            st.frames.push_back(static_cast<float>((v + g(rng)) / 8));
    run_result r;
    expect_both_files_back(f, st, SF_FORMAT_FLOAT, r);
}

// Two channels of one signal, each with a little hiss of its own, until the
// second fails in the middle of a block: from there on it is noise at full
// scale, through which their mix reads nothing. The first channel alone
// still holds that block, and every other.
TEST(stereo_takes, a_channel_that_fails_mid_block_leaves_the_other)
{
    fixture_files f;
    const sound mono = mono_recording(f);
    // Blocks begin where the signal sounds again after a tenth of a second
    // of silence; the failure comes 1.5 s into the middle one.
    std::vector<std::size_t> starts{0};
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < mono.frames.size(); ++i) {
        if (mono.frames[i] == 0) {
            ++zeros;
            continue;
        }
        if (zeros > static_cast<std::size_t>(mono.samplerate / 10))
            starts.push_back(i);
        zeros = 0;
    }
    ASSERT_GE(starts.size(), 5u);
    const std::size_t fails_at = starts[starts.size() / 2] + static_cast<std::size_t>(mono.samplerate) * 3 / 2;
    ASSERT_LT(fails_at, starts[starts.size() / 2 + 1]);
    std::mt19937 rng(31);
    std::normal_distribution<double> hiss(0.0, 0.002), noise(0.0, 3.0);
    sound st{{}, mono.samplerate, 2};
    for (std::size_t i = 0; i < mono.frames.size(); ++i) {
        const double v = mono.frames[i] / 4.0;
        st.frames.push_back(static_cast<float>(v + hiss(rng)));
        st.frames.push_back(static_cast<float>(i < fails_at ? v + hiss(rng) : std::clamp(noise(rng), -1.0, 1.0)));
    }
    run_result r;
    expect_both_files_back(f, st, SF_FORMAT_FLOAT, r);
}

INSTANTIATE_TEST_SUITE_P(channels, stereo_takes,
                         ::testing::Values(channel_case{"dead", SF_FORMAT_PCM_16, dead},
                                           channel_case{"humming_at_full_scale", SF_FORMAT_PCM_24, humming},
                                           channel_case{"pure_noise", SF_FORMAT_PCM_16, noise_only},
                                           channel_case{"pink_noise_6_db_above", SF_FORMAT_FLOAT, under_pink_noise},
                                           channel_case{"half_a_bit_cell_late", SF_FORMAT_PCM_16, half_a_cell_late}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace

namespace {

struct pipe_format {
    const char* name;
    const char* word; // tarnwik's -f
};

void PrintTo(const pipe_format& c, std::ostream* os)
{
    *os << c.name;
}

class pipe_formats : public ::testing::TestWithParam<pipe_format> {};

// What recorders and converters write to a pipe comes back whole from one,
// as from a file: WAV of unknown length, AU, FLAC, Ogg Vorbis.
TEST_P(pipe_formats, every_file_comes_back_from_standard_input)
{
    const pipe_format c = GetParam();
    fixture_files f;
    run_options o;
    if (std::string(c.word) == "wav") {
        encode(f.dir.path, {"-s", "44100"}, "tape.wav", {"prog.bas", "data.bin"});
        o.input = streamed_wav(read_sound(f.dir / "tape.wav").frames, 44100);
    } else {
        // Written to a pipe, the encoder cannot go back to fill in lengths.
        run_options in_dir;
        in_dir.cwd = f.dir.path;
        const run_result w = run_program({TARNWIK_BIN, "-s", "44100", "-f", c.word, "prog.bas", "data.bin"}, in_dir);
        ASSERT_EQ(w.status, 0) << w.err;
        o.input = w.out;
    }
    o.input_rate = 4e6; // not all at once
    o.timeout = 60;      // a reader that looks for the stream's end never returns
    const run_result r = decode({"-o", (f.dir / "out").string(), "-"}, o);
    ASSERT_FALSE(r.timed_out) << "still reading after a minute";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(f.dir / "out/prog.bas"), text_file());
    EXPECT_EQ(read_file(f.dir / "out/data.bin"), padded(binary_file()));
}

INSTANTIATE_TEST_SUITE_P(formats, pipe_formats,
                         ::testing::Values(pipe_format{"wav_of_unknown_length", "wav"}, pipe_format{"au", "au"},
                                           pipe_format{"flac", "flac"}, pipe_format{"ogg_vorbis", "oga"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
