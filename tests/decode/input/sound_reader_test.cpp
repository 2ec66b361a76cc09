// Samples as the decoder takes them in: whatever route a format's samples
// take, their floats are libsndfile's own, bit for bit, from a file, a file
// cut short within a frame, and a pipe that delivers a few bytes at a time.
#include "decode/input/input_stream.h"
#include "decode/input/sound_reader.h"
#include "run_program.h"
#include "sound_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sndfile.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarnwik::decode;

namespace {

struct format_case {
    const char* name;
    int format; // container | subtype | byte order
    int channels;
    intake how;
};

constexpr format_case cases[] = {
    {"wav_pcm24_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, intake::raw},
    {"wav_pcm24_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, intake::raw},
    {"wav_pcm32_three", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 3, intake::raw},
    {"wav_u8_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, intake::raw},
    {"wav_pcm16_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, intake::shorts},
    {"wavex_pcm24_six", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, intake::raw},
    {"rf64_pcm24_four", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 4, intake::raw},
    {"w64_pcm24_stereo", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, intake::raw},
    {"aiff_pcm24_big", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 2, intake::raw},
    {"aiff_pcm24_little", SF_FORMAT_AIFF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 2, intake::raw},
    {"aiff_pcm32_big", SF_FORMAT_AIFF | SF_FORMAT_PCM_32 | SF_ENDIAN_BIG, 1, intake::raw},
    {"aiff_s8_stereo", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, intake::raw},
    {"aiff_pcm16_little", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, intake::shorts},
    {"caf_pcm24_big", SF_FORMAT_CAF | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 2, intake::raw},
    {"caf_pcm24_little", SF_FORMAT_CAF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 3, intake::raw},
    {"caf_pcm32_little", SF_FORMAT_CAF | SF_FORMAT_PCM_32 | SF_ENDIAN_LITTLE, 2, intake::raw},
    {"caf_pcm16_big", SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, intake::shorts},
    {"au_pcm24_big", SF_FORMAT_AU | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 2, intake::raw},
    {"au_pcm24_little", SF_FORMAT_AU | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 1, intake::raw},
    {"au_s8_mono", SF_FORMAT_AU | SF_FORMAT_PCM_S8, 1, intake::raw},
    // Samples packed, coded or already float go through libsndfile whole.
    {"flac_pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, intake::floats},
    {"flac_pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, intake::floats},
    {"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, intake::floats},
    {"wav_alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, intake::floats},
};

// An odd number of frames of every value a sample may take, the extremes
// among them, written through libsndfile as 32-bit integers (each width
// keeps their top bits).
constexpr std::size_t frames_written = 5001;

void write_fixture(const std::filesystem::path& p, const format_case& c)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    std::mt19937 rng(7);
    std::vector<int> x(frames_written * static_cast<std::size_t>(c.channels));
    for (int& v : x)
        v = static_cast<int>(rng());
    x[0] = INT32_MIN;
    x[1] = INT32_MAX;
    x[2] = 0;
    x[3] = -1;
    ASSERT_EQ(sf_writef_int(sf, x.data(), static_cast<sf_count_t>(frames_written)),
              static_cast<sf_count_t>(frames_written));
    // Where the container keeps text, set after the samples it goes after
    // them, as a tape's title often does: no sample is read from it. (A CAF
    // so written libsndfile cannot open again.)
    if ((c.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_CAF)
        sf_set_string(sf, SF_STR_COMMENT, "a chunk after the samples");
    sf_close(sf);
}

// Every frame the reader gives, read in pieces of `piece` frames, and why
// the reading ended early, if it did.
std::vector<float> read_all(input_stream& in, std::size_t piece, intake& how, std::string& error)
{
    sound_input s;
    EXPECT_TRUE(open_sound(in, s, error)) << error;
    if (!s.sf)
        return {};
    how = s.how;
    const auto channels = static_cast<std::size_t>(s.info.channels);
    std::vector<float> all, buf(piece * channels);
    while (const std::size_t n = read_frames(s, buf))
        all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * channels));
    error = read_error(s);
    close_sound(in, s);
    return all;
}

// The file's bytes down a pipe, `chunk` bytes a write.
std::vector<float> read_from_pipe(const std::filesystem::path& p, std::size_t chunk, intake& how)
{
    const std::string bytes = read_file(p);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t i = 0; i < bytes.size(); i += chunk)
            if (write(fds[1], bytes.data() + i, std::min(chunk, bytes.size() - i)) < 0)
                break;
        close(fds[1]);
    });
    input_stream in;
    in.name = "pipe";
    in.owned = unique_fd(fds[0]);
    in.fd = fds[0];
    std::string error;
    std::vector<float> got = read_all(in, 1000, how, error);
    writer.join();
    EXPECT_EQ(error, "");
    return got;
}

// Bit for bit: the same floats, -0 and all.
void expect_same(const std::vector<float>& got, const std::vector<float>& want, const char* route)
{
    ASSERT_EQ(got.size(), want.size()) << route;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        differ += std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]);
    EXPECT_EQ(differ, 0u) << route;
}

class sound_intake : public testing::TestWithParam<format_case> {};

TEST_P(sound_intake, gives_libsndfiles_own_floats)
{
    const format_case& c = GetParam();
    temp_dir dir;
    const auto file = dir / "x";
    write_fixture(file, c);
    const sound want = read_sound(file);
    ASSERT_EQ(want.frames.size(), frames_written * static_cast<std::size_t>(c.channels));

    intake how = intake::floats;
    std::string error;
    input_stream in = open_input(file.c_str());
    expect_same(read_all(in, 777, how, error), want.frames, "file");
    EXPECT_EQ(error, "");
    EXPECT_EQ(how, c.how);
    expect_same(read_from_pipe(file, 1001, how), want.frames, "pipe");
    EXPECT_EQ(how, c.how);

    // Cut within the last frame: that frame is lost, as libsndfile loses it
    // (a FLAC stream is then in error too).
    const std::string bytes = read_file(file);
    const auto cut = dir / "cut";
    write_file(cut, bytes.substr(0, bytes.size() - 1));
    const sound cut_want = read_sound(cut);
    input_stream cut_in = open_input(cut.c_str());
    expect_same(read_all(cut_in, 1024, how, error), cut_want.frames, "cut");
}

INSTANTIATE_TEST_SUITE_P(formats, sound_intake, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<format_case>& i) { return std::string(i.param.name); });

} // namespace
