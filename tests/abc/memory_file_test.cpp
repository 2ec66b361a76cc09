// Sound files in memory: written there, they hold the bytes a named file
// gets; read from there, they give back their frames; bytes that are no
// sound file are refused, not read past.
#include "abc/memory_file.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

SF_INFO mono(int format)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    return info;
}

// Half a second of a square wave at +-0.5, which PCM_16 stores as +-16384.
std::vector<double> square_wave()
{
    std::vector<double> frames(4000);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = (i / 20) % 2 ? 0.5 : -0.5;
    return frames;
}

void write_frames(SNDFILE* sf, const std::vector<double>& frames)
{
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_double(sf, frames.data(), static_cast<sf_count_t>(frames.size())),
              static_cast<sf_count_t>(frames.size()));
}

TEST(memory_file, holds_the_bytes_of_a_named_file)
{
    temp_dir dir;
    const std::vector<double> frames = square_wave();
    // Containers that libsndfile completes by seeking back to their header.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                       SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_CAF | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        SF_INFO info = mono(format);
        memory_file file;
        sndfile_ptr sf = open_memory_file(file, SFM_WRITE, info);
        write_frames(sf.get(), frames);
        ASSERT_EQ(sf_close(sf.release()), 0);

        SF_INFO named_info = mono(format);
        const std::string named = (dir / "named").string();
        sndfile_ptr nsf(sf_open(named.c_str(), SFM_WRITE, &named_info));
        write_frames(nsf.get(), frames);
        ASSERT_EQ(sf_close(nsf.release()), 0);

        const std::string want = read_file(named);
        EXPECT_EQ(std::string(file.written.begin(), file.written.end()), want);
        EXPECT_EQ(file.bytes.size(), want.size());
    }
}

TEST(memory_file, gives_back_the_frames_written)
{
    SF_INFO info = mono(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    memory_file out;
    sndfile_ptr sf = open_memory_file(out, SFM_WRITE, info);
    write_frames(sf.get(), square_wave());
    ASSERT_EQ(sf_close(sf.release()), 0);

    memory_file in{out.written};
    SF_INFO got{};
    sf = open_memory_file(in, SFM_READ, got);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(got.frames, 4000);
    EXPECT_EQ(got.samplerate, 8000);
    std::vector<short> pcm(4001);
    EXPECT_EQ(sf_readf_short(sf.get(), pcm.data(), 4001), 4000);
    EXPECT_EQ(pcm[0], -16384);
    EXPECT_EQ(pcm[20], 16384);
    EXPECT_EQ(pcm[3999], 16384);
    // A second stream on the same bytes starts again from the beginning.
    SF_INFO again{};
    sndfile_ptr sf2 = open_memory_file(in, SFM_READ, again);
    ASSERT_NE(sf2, nullptr);
    EXPECT_EQ(sf_readf_short(sf2.get(), pcm.data(), 1), 1);
    EXPECT_EQ(pcm[0], -16384);
}

// The probes for headerless formats seek beyond the end of bytes that are
// too short for them; that must find nothing, as lseek past a file's end does.
TEST(memory_file, refuses_bytes_that_are_no_sound_file)
{
    std::mt19937 rng(7);
    for (std::size_t size : {0u, 1u, 100u, 5000u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng() | 0x80);
        memory_file in{bytes};
        SF_INFO info{};
        EXPECT_EQ(open_memory_file(in, SFM_READ, info), nullptr);
        EXPECT_TRUE(in.written.empty());
    }
}

} // namespace
