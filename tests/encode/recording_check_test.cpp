// The recording's length reckoned before the first frame, and the 32-bit
// sizes of WAV, AIFF and AU held to it.
#include "abc/diagnostics.h"
#include "encode/modulator.h"
#include "encode/recording_check.h"
#include "run_tarnwik.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>

using namespace tarnwik::encode;

namespace fs = std::filesystem;

namespace {

// The worked example: a header block of 53,632 frames and data blocks of
// 42,608 at 11025 Hz and 727 baud; and what the modulator writes at another
// rate, where the quarter frame carries from block to block.
TEST(recording_frames, are_reckoned_as_the_modulator_writes_them)
{
    EXPECT_EQ(file_frames(2, 11025, 727), 53632u + 2 * 42608u);
    EXPECT_EQ(file_frames(0, 11025, 727), 53632u);
    for (const int rate : {22050, 44100, 96000}) {
        for (const std::uint32_t baud : {727u, 2400u}) {
            std::vector<double> kept;
            frame_sink s = memory_sink(kept);
            cas_block_info cbi{};
            cbi.baudrate = 727;
            cas_format_header(cbi);
            modulate(s, rate, cbi);
            cbi.baudrate = baud;
            fudge_baudrate(cbi.baudrate);
            for (cbi.block_nr = 0; cbi.block_nr < 3; ++cbi.block_nr) {
                cas_format_block(cbi);
                modulate(s, rate, cbi);
            }
            flush_frames(s);
            EXPECT_EQ(file_frames(3, rate, baud), kept.size()) << rate << " Hz " << baud << " baud";
        }
    }
}

// 4 GiB of 16-bit mono is 2^31 frames, less the header's room.
TEST(container_size, wav_aiff_and_au_are_held_to_4_gib)
{
    const std::uint64_t over = std::uint64_t{1} << 31;
    const std::uint64_t under = over - 4096;
    for (const int major : {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_AU}) {
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 1;
        info.format = major | SF_FORMAT_PCM_16;
        EXPECT_FALSE(check_container_size(info, under, "t"));
        const file_error e = check_container_size(info, over, "t");
        EXPECT_EQ(e.file, "t");
        EXPECT_EQ(e.reason.rfind("the recording would pass the 4 GiB", 0), 0u) << e.reason;
        // Two channels take twice the bytes.
        info.channels = 2;
        EXPECT_NE(check_container_size(info, under, "t").reason.find("4 GiB"), std::string::npos);
    }
    // The containers named in the message hold it.
    for (const int major : {SF_FORMAT_RF64, SF_FORMAT_W64, SF_FORMAT_CAF}) {
        SF_INFO info{};
        info.samplerate = 96000;
        info.channels = 32;
        info.format = major | SF_FORMAT_PCM_16;
        EXPECT_FALSE(check_container_size(info, over * 16, "t"));
    }
}

// A 3 MB binary at 96000 Hz is a recording of some 9 GB: refused before
// anything is written, by the program as a user runs it.
TEST(container_size, a_recording_past_4_gib_is_refused_before_it_is_written)
{
    temp_dir dir;
    write_file(dir / "big.bin", std::string(3 << 20, '\xFF'));
    for (const std::string name : {"t.wav", "t.aiff", "t.au"}) {
        const fs::path out = dir / name;
        run_result r = run_tarnwik({"-s", "96000", "-o", out.string(), (dir / "big.bin").string()});
        EXPECT_EQ(r.status, 1);
        const std::string word = name.substr(2);
        EXPECT_EQ(r.err, tarnwik_bin + ": " + out.string() +
                             ": the recording would pass the 4 GiB a " + word +
                             " file holds: write RF64, W64 or CAF (-f rf64, -f w64, -f caf)\n");
        EXPECT_FALSE(fs::exists(out));
    }
    // On standard output too.
    run_result r = run_tarnwik({"-s", "96000", (dir / "big.bin").string()},
                           {.stdout_file = dir / "stdout"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "stdout"), "");
}

} // namespace
