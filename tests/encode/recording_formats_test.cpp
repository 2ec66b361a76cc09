// Every container the installed libsndfile writes, at the rates people use:
// a recording either reads back through libsndfile with the rate it was
// modulated at and its samples' sign and level (within a lossy coder's
// tolerance), or is refused with one line before any file is made.
#include "abc/diagnostics.h"
#include "encode/encoder.h"
#include "encode/modulator.h"
#include "encode/output_format.h"
#include "encode/sound_output.h"
#include "run_tarnwik.h"
#include "test_name.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sndfile.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarnwik::encode;

namespace fs = std::filesystem;

namespace {

const std::string& bin = tarnwik_bin;

// The frames of a file of one zero record named X, modulated in memory.
std::vector<double> expected_frames(int samplerate)
{
    std::vector<double> kept;
    frame_sink s = memory_sink(kept);
    const abc_name name = {'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};
    const std::vector<std::uint8_t> image(abc_record_size, 0);
    encode_file(image, name, abc80_baudrate, [&](cas_block_info& cbi) { modulate(s, samplerate, cbi); });
    flush_frames(s);
    return kept;
}

struct recording {
    SF_INFO info{};
    std::vector<double> samples; // the first channel
};

recording read_recording(const fs::path& p, int format, int samplerate)
{
    recording r;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        r.info.format = format;
        r.info.channels = 1;
        r.info.samplerate = samplerate; // a raw file holds no rate: read as written
    }
    SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &r.info);
    if (!sf) {
        ADD_FAILURE() << p << ": " << sf_strerror(nullptr);
        return r;
    }
    std::vector<double> chunk(4096 * static_cast<std::size_t>(r.info.channels));
    while (sf_count_t n = sf_readf_double(sf, chunk.data(), 4096))
        for (sf_count_t i = 0; i < n; ++i)
            r.samples.push_back(chunk[static_cast<std::size_t>(i * r.info.channels)]);
    sf_close(sf);
    return r;
}

// Exact to 8-bit quantisation; else, for a lossy coder, the same shape at a
// delay of a few frames, not inverted, at about the same level.
bool reads_back(const std::vector<double>& want, const std::vector<double>& got, std::string& why)
{
    double worst = 0;
    for (std::size_t k = 0; k < want.size(); ++k)
        worst = std::max(worst, std::fabs(want[k] - (k < got.size() ? got[k] : 0.0)));
    if (worst <= 0.03)
        return true;
    double ww = 0;
    for (const double v : want)
        ww += v * v;
    double best = -1;
    for (int lag = -64; lag <= 64; ++lag) {
        double wg = 0, gg = 0;
        for (std::size_t k = 0; k < want.size(); ++k) {
            const auto at = static_cast<std::ptrdiff_t>(k) + lag;
            const double g = at >= 0 && static_cast<std::size_t>(at) < got.size()
                                 ? got[static_cast<std::size_t>(at)] : 0.0;
            wg += want[k] * g;
            gg += g * g;
        }
        const double shape = gg > 0 ? wg / std::sqrt(ww * gg) : 0;
        if (shape > 0.8 && wg > 0.5 * ww && wg < 2 * ww)
            return true;
        best = std::max(best, shape);
    }
    why = "largest error " + std::to_string(worst) + ", best likeness " + std::to_string(best);
    return false;
}

struct major_format {
    std::string word; // the -f word: its extension, first of those sharing it
    int format;
};

std::vector<major_format> major_formats()
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<major_format> out;
    std::set<std::string> seen;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi);
        if (seen.insert(fi.extension).second)
            out.push_back({fi.extension, fi.format});
    }
    return out;
}

TEST(recording_formats, every_format_word_reads_back_as_written_or_is_refused)
{
    temp_dir dir;
    write_file(dir / "x", std::string(253, '\0'));
    int refused = 0, written = 0;
    for (const major_format& f : major_formats()) {
        for (const int rate : {8000, 11025, 22050, 44100, 48000}) {
            const std::string what = f.word + " at " + std::to_string(rate) + " Hz";
            SCOPED_TRACE(what);
            const fs::path out = dir / ("t." + f.word);
            run_result r = run_tarnwik({"-f", f.word, "-s", std::to_string(rate), "-o", out.string(),
                                    (dir / "x").string()});
            if (r.status != 0) {
                ++refused;
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err.rfind(bin + ": ", 0), 0u) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ++written;
            EXPECT_EQ(r.err, "");
            const recording got = read_recording(out, f.format | SF_FORMAT_PCM_16, rate);
            // XI holds 44100 Hz alone, and the library says so when the file
            // is opened: the signal is modulated at that rate.
            const int modulated = f.word == "xi" ? 44100 : rate;
            if ((f.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
                EXPECT_EQ(got.info.samplerate, modulated);
            }
            std::string why;
            EXPECT_TRUE(reads_back(expected_frames(got.info.samplerate), got.samples, why)) << why;
            // SD2 leaves its resource fork beside the file.
            for (const auto& e : fs::directory_iterator(dir.path))
                if (e.path().filename() != "x")
                    fs::remove(e.path());
        }
    }
    EXPECT_GT(written, refused);
}

// Every subtype of every container, as a later preference might choose it:
// the check in a child of the test, then, where it lets the format through,
// the recording written by the encoder's own sound output with what the
// check asked for, and read back.
TEST(recording_formats, every_subtype_reads_back_as_written_or_is_refused)
{
    temp_dir dir;
    int subtypes = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
    int checked = 0;
    for (const major_format& f : major_formats()) {
        if (!is_one_file(f.format))
            continue;
        for (int i = 0; i < subtypes; ++i) {
            SF_FORMAT_INFO st{};
            st.format = i;
            sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &st, sizeof st);
            SF_INFO info{};
            info.samplerate = 11025;
            info.channels = 1;
            info.format = f.format | st.format;
            if (!sf_format_check(&info))
                continue;
            SCOPED_TRACE(f.word + " " + st.name);
            const fs::path out = dir / ("t." + f.word);
            int err[2];
            ASSERT_EQ(pipe(err), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(err[1], STDERR_FILENO);
                SF_INFO settled = info;
                recording_mend mend;
                if (const file_error e = check_recording(settled, "t", mend))
                    fail(e);
                sound_stream s;
                open_sound_output(s, out.c_str(), -1, "t", settled, mend);
                const abc_name name = {'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};
                const std::vector<std::uint8_t> image(abc_record_size, 0);
                encode_file(image, name, abc80_baudrate,
                            [&](cas_block_info& cbi) { modulate(s.sink, settled.samplerate, cbi); });
                close_sound_output(s, "t");
                _exit(0);
            }
            close(err[1]);
            std::string text;
            char buf[512];
            for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
                text.append(buf, static_cast<std::size_t>(n));
            close(err[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ++checked;
            if (WEXITSTATUS(status) != 0) {
                EXPECT_EQ(WEXITSTATUS(status), 1);
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            const recording got = read_recording(out, info.format, info.samplerate);
            std::string why;
            EXPECT_TRUE(reads_back(expected_frames(got.info.samplerate), got.samples, why)) << why;
            fs::remove(out);
        }
    }
    EXPECT_GT(checked, 50);
}

// The faults of two containers, by hand: WVE holds 8000 Hz alone, and SDS
// wraps full scale, which the encoder keeps just below it.
TEST(recording_formats, wve_is_refused_off_8000_hz_and_sds_keeps_its_sign)
{
    temp_dir dir;
    write_file(dir / "x", std::string(253, '\0'));
    const std::string x = (dir / "x").string();
    run_result r = run_tarnwik({"-f", "wve", "-o", (dir / "t.wve").string(), x});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": wve: holds only 8000 Hz\n");
    EXPECT_FALSE(fs::exists(dir / "t.wve"));
    EXPECT_EQ(run_tarnwik({"-f", "wve", "-s", "8000", "-o", (dir / "t.wve").string(), x}).status, 0);

    r = run_tarnwik({"-f", "sds", "-o", (dir / "t.sds").string(), x});
    ASSERT_EQ(r.status, 0) << r.err;
    const recording got = read_recording(dir / "t.sds", 0, 0);
    const std::vector<double> want = expected_frames(11025);
    ASSERT_GE(got.samples.size(), want.size());
    // Every frame at full scale comes back within 16-bit quantisation of
    // it, on the right side.
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (std::fabs(want[k]) == 1.0) {
            ASSERT_NEAR(got.samples[k], want[k], 1.0 / 16384) << k;
        }
    }
}

} // namespace
