// Sound recordings made by the built program, read back through libsndfile.
#include "encode/encoder.h"
#include "encode/modulator.h"
#include "format_words.h"
#include "run_tarnwik.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <string>
#include <vector>

using namespace tarnwik::encode;

namespace fs = std::filesystem;

namespace {

const std::string& bin = tarnwik_bin;

struct sound {
    SF_INFO info{};
    std::vector<short> samples; // interleaved
    std::string title, comment;
};

sound read_sound(const fs::path& p)
{
    sound s;
    SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &s.info);
    if (!sf) {
        ADD_FAILURE() << p << ": " << sf_strerror(nullptr);
        return s;
    }
    // A stream written to a pipe may not know its length: read to the end.
    std::vector<short> chunk(4096 * static_cast<std::size_t>(s.info.channels));
    sf_count_t frames = 0;
    while (sf_count_t n = sf_readf_short(sf, chunk.data(), 4096)) {
        s.samples.insert(s.samples.end(), chunk.begin(), chunk.begin() + n * s.info.channels);
        frames += n;
    }
    s.info.frames = frames;
    const char* t = sf_get_string(sf, SF_STR_TITLE);
    const char* c = sf_get_string(sf, SF_STR_COMMENT);
    s.title = t ? t : "";
    s.comment = c ? c : "";
    sf_close(sf);
    return s;
}

// libsndfile stores a double v as PCM_16 lrint(v * 32767).
short pcm16(double v) { return static_cast<short>(std::lrint(v * 32767)); }

// The frames of a file of `records` zero records named PROG.BAS, made by the
// encoder and modulator in memory.
std::vector<double> expected_frames(int samplerate, std::uint32_t baud, int records)
{
    std::vector<double> kept;
    frame_sink s = memory_sink(kept);
    const abc_name name = {'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', 'B', 'A', 'S', 0};
    const std::vector<std::uint8_t> image(static_cast<std::size_t>(records) * abc_record_size, 0);
    encode_file(image, name, baud, [&](cas_block_info& cbi) { modulate(s, samplerate, cbi); });
    flush_frames(s);
    return kept;
}

std::string first_line_only(const std::string& err)
{
    return err.find('\n') + 1 == err.size() ? "" : "not exactly one line: " + err;
}

// prog.bas: 300 zero bytes, two records, as in the encoder's worked example.
struct sound_run : ::testing::Test {
    temp_dir dir;
    fs::path prog = dir / "prog.bas";
    void SetUp() override { write_file(prog, std::string(300, '\0')); }
};

// 53,632 frames for the header block, then two data blocks of 42,608 (from
// fractions 0xDDD7D580 and 0xBBAFAB00, each with 5,512 frames of silence).
TEST_F(sound_run, default_run_writes_the_worked_frames)
{
    run_result r = run_tarnwik({"-o", (dir / "t.wav").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    sound s = read_sound(dir / "t.wav");
    EXPECT_EQ(s.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(s.info.samplerate, 11025);
    EXPECT_EQ(s.info.channels, 1);
    ASSERT_EQ(s.info.frames, 53632 + 2 * 42608);
    // Hand-checked values: +1.0 for frames 0-14, +0.330124, -1.0 for 16-30,
    // +0.339752; the header's tail 0.866575 and data block 0's first frame
    // 0.733149 (either sign), with silence between them.
    for (std::size_t i = 0; i <= 14; ++i)
        EXPECT_EQ(s.samples[i], 32767) << i;
    EXPECT_EQ(s.samples[15], 10817);
    for (std::size_t i = 16; i <= 30; ++i)
        EXPECT_EQ(s.samples[i], -32767) << i;
    EXPECT_EQ(s.samples[31], 11133);
    EXPECT_EQ(std::abs(s.samples[37094]), 28395);
    for (std::size_t i = 37095; i < 53632; ++i)
        ASSERT_EQ(s.samples[i], 0) << i;
    EXPECT_EQ(std::abs(s.samples[53632]), 24023);
    // Every frame as the modulator's arithmetic gives it.
    std::vector<double> want = expected_frames(11025, 727, 2);
    ASSERT_EQ(want.size(), s.samples.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(s.samples[i], pcm16(want[i])) << "frame " << i;
    EXPECT_EQ(s.title, "prog.bas");
    EXPECT_EQ(s.comment, "ABC80 cassette data");
}

// Handing the library thousands of frames a call must give the bytes that
// one frame per call gives.
TEST_F(sound_run, buffered_writes_give_the_bytes_of_one_frame_per_call)
{
    struct c {
        const char* word;
        int format;
    };
    const c cases[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                       {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                       {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}};
    std::vector<double> frames = expected_frames(11025, 727, 2);
    for (const c& k : cases) {
        fs::path out = dir / (std::string("t.") + k.word), ref = dir / "ref";
        run_result r = run_tarnwik({"-f", k.word, "-o", out.string(), prog.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        SF_INFO sfi{};
        sfi.samplerate = 11025;
        sfi.channels = 1;
        sfi.format = k.format;
        SNDFILE* sf = sf_open(ref.c_str(), SFM_WRITE, &sfi);
        ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
        sf_set_string(sf, SF_STR_TITLE, "prog.bas");
        sf_set_string(sf, SF_STR_COMMENT, "ABC80 cassette data");
        for (double v : frames)
            ASSERT_EQ(sf_writef_double(sf, &v, 1), 1);
        ASSERT_EQ(sf_close(sf), 0);
        EXPECT_TRUE(read_file(out) == read_file(ref)) << k.word;
    }
}

TEST_F(sound_run, title_and_comment_come_from_the_first_file)
{
    struct c {
        std::vector<std::string> args;
        const char* title;
        const char* comment;
    };
    write_file(dir / "data.bin", std::string(10, '\x80'));
    const std::string p = prog.string(), d = (dir / "data.bin").string();
    const c cases[] = {
        {{p}, "prog.bas", "ABC80 cassette data"},
        {{"-S", p}, "prog.bas", "ABC80 cassette data"},
        {{"-F", p}, "prog.bas", "ABC800 cassette data"},
        {{"-r", "724", p}, "prog.bas", "ABC80 cassette data"},
        {{"-r", "729", p}, "prog.bas", "ABC80 cassette data"},
        {{"-r", "730", p}, "prog.bas", "ABC800 cassette data"},
        {{"-r", "300", p}, "prog.bas", "ABC800 cassette data"},
        {{d + "=GAME.BAS", p}, "game.bas", "ABC80 cassette data"},
        {{p, d + "=GAME.BAS"}, "prog.bas", "ABC80 cassette data"},
    };
    for (const c& k : cases) {
        std::vector<std::string> args = {"-o", (dir / "t.wav").string()};
        args.insert(args.end(), k.args.begin(), k.args.end());
        run_result r = run_tarnwik(args);
        ASSERT_EQ(r.status, 0) << r.err;
        sound s = read_sound(dir / "t.wav");
        EXPECT_EQ(s.title, k.title) << k.args.front();
        EXPECT_EQ(s.comment, k.comment) << k.args.front();
    }
}

// Five seconds of silence between files, none before the first or after
// the last; every file starts afresh with +1.0.
TEST_F(sound_run, three_files_get_two_silences)
{
    write_file(dir / "b.bas", std::string(300, '\0'));
    write_file(dir / "c.bas", std::string(300, '\0'));
    for (int rate : {11025, 8001}) {
        run_result r = run_tarnwik({"-s", std::to_string(rate), "-o", (dir / "t.wav").string(),
                                prog.string(), (dir / "b.bas").string(),
                                (dir / "c.bas").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        sound s = read_sound(dir / "t.wav");
        const std::size_t file = expected_frames(rate, 727, 2).size();
        const std::size_t gap = 5 * static_cast<std::size_t>(rate);
        ASSERT_EQ(static_cast<std::size_t>(s.info.frames), 3 * file + 2 * gap);
        for (std::size_t start : {file, 2 * file + gap}) {
            for (std::size_t i = start; i < start + gap; ++i)
                ASSERT_EQ(s.samples[i], 0) << rate << " Hz, frame " << i;
            EXPECT_EQ(s.samples[start + gap], 32767) << rate << " Hz";
            EXPECT_EQ(s.samples[start - 5513], s.samples[3 * file + 2 * gap - 5513]);
        }
    }
}

TEST_F(sound_run, every_channel_carries_the_signal)
{
    run_result r = run_tarnwik({"-c", "3", "-o", (dir / "t.wav").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    sound s = read_sound(dir / "t.wav");
    ASSERT_EQ(s.info.channels, 3);
    std::vector<double> want = expected_frames(11025, 727, 2);
    ASSERT_EQ(s.samples.size(), 3 * want.size());
    for (std::size_t i = 0; i < s.samples.size(); ++i)
        ASSERT_EQ(s.samples[i], pcm16(want[i / 3])) << i;
}

// Below 1091 Hz a 727-baud half-bit is shorter than a frame.
TEST_F(sound_run, sample_rate_too_low_for_the_header_block_is_refused)
{
    fs::path out = dir / "t.wav";
    run_result r = run_tarnwik({"-s", "1090", "-r", "272", "-o", out.string(), prog.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": " + out.string() + ": sample rate 1090 too low for baud rate 727\n");
    EXPECT_FALSE(fs::exists(out));

    r = run_tarnwik({"-s", "1091", "-r", "272", "-o", out.string(), prog.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sound(out).info.samplerate, 1091);

    // Raw images are not modulated, so the limit does not apply to them.
    r = run_tarnwik({"-C", "-s", "1090", "-r", "272", "-o", (dir / "t.cas").string(), prog.string()});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(sound_run, parameter_refusal_creates_no_file)
{
    fs::path out = dir / "t.xi";
    run_result r = run_tarnwik({"-f", "xi", "-c", "2", "-o", out.string(), prog.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": " + out.string() + ": invalid parameters for data format\n");
    EXPECT_FALSE(fs::exists(out));
    r = run_tarnwik({"-f", "xi", "-c", "2", prog.string()}, {.stdout_file = out});
    EXPECT_EQ(r.err, bin + ": stdout: invalid parameters for data format\n");
}

// A write the library or the system refuses ends the run at once with one
// line, whether the output is named or standard output.
TEST_F(sound_run, failed_writes_are_fatal)
{
    struct c {
        std::vector<std::string> args;
        bool to_stdout;
    };
    const c cases[] = {
        {{"-o", "/dev/full"}, false},          {{"-f", "au", "-o", "/dev/full"}, false},
        {{"-f", "raw", "-o", "/dev/full"}, false}, {{"-f", "flac", "-o", "/dev/full"}, false},
        {{}, true},                            {{"-f", "au"}, true},
        {{"-f", "raw"}, true},                 {{"-f", "aiff"}, true},
    };
    for (const c& k : cases) {
        std::vector<std::string> args = k.args;
        args.push_back(prog.string());
        run_options opt;
        if (k.to_stdout)
            opt.stdout_file = "/dev/full";
        run_result r = run_tarnwik(args, opt);
        const std::string what = args.front();
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err.rfind(bin + (k.to_stdout ? ": stdout: " : ": /dev/full: "), 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(first_line_only(r.err), "");
    }
}

// Containers that libsndfile completes by seeking go through memory when
// standard output is a pipe: the bytes are those of a named file. Streaming
// ones go straight out, and only their header's length field may differ.
// (An MPC 2000 header holds the file's name, so its bytes differ too.)
TEST_F(sound_run, standard_output_may_be_a_pipe)
{
    struct c {
        const char* word;
        bool same_bytes;
    };
    const c cases[] = {{"wav", true},  {"aiff", true}, {"caf", true},  {"w64", true},
                       {"rf64", true}, {"flac", true}, {"sds", true},  {"avr", true},
                       {"mpc", false}, {"au", false},  {"raw", true},  {"sf", true}};
    for (const c& k : cases) {
        fs::path named = dir / "named", piped = dir / "piped";
        run_result r = run_tarnwik({"-f", k.word, "-o", named.string(), prog.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tarnwik({"-f", k.word, prog.string()}); // standard output is a pipe here
        ASSERT_EQ(r.status, 0) << k.word << ": " << r.err;
        EXPECT_EQ(r.err, "");
        if (k.same_bytes) {
            EXPECT_TRUE(read_file(named) == r.out) << k.word;
        }
        if (std::string(k.word) != "raw") {
            write_file(piped, r.out);
            sound a = read_sound(named), b = read_sound(piped);
            EXPECT_EQ(b.info.format, a.info.format) << k.word;
            EXPECT_EQ(b.samples.size(), expected_frames(11025, 727, 2).size()) << k.word;
            EXPECT_TRUE(b.samples == a.samples) << k.word;
        }
        // Standard output on a file takes the descriptor itself.
        r = run_tarnwik({"-f", k.word, prog.string()}, {.stdout_file = dir / "redirected"});
        ASSERT_EQ(r.status, 0) << r.err;
        if (std::string(k.word) != "mpc") {
            EXPECT_TRUE(read_file(named) == read_file(dir / "redirected")) << k.word;
        }
    }
}

// The -f listing: the two raw rows, then the installed library's major
// formats in its own order, extension padded to seven columns.
std::string format_list()
{
    std::string list = "cas     unmodulated cassette data\n"
                       "blk     cassette block data without framing\n";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    EXPECT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO f{};
        f.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof f);
        std::string ext = f.extension;
        ext.resize(std::max<std::size_t>(ext.size(), 7), ' ');
        list += ext + " " + f.name + "\n";
    }
    return list;
}

TEST(format_words, listing_requests_print_the_list_and_succeed)
{
    const std::string list = format_list();
    // No input file is needed: the listing ends the run at once.
    for (const char* word : {"help", "list", ""}) {
        run_result r = run_tarnwik({"-f", word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, list) << word;
        EXPECT_EQ(r.err, "") << word;
    }
    run_result r = run_tarnwik({"-f", "help"}, {.stdout_file = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": stdout: No space left on device\n");
}

TEST(format_words, unknown_words_are_refused_with_the_list)
{
    for (const char* word : unknown_format_words) {
        run_result r = run_tarnwik({"-f", word, "prog.bas"});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, bin + ": unknown output format: " + word + "\nKnown formats are:\n" +
                             format_list());
    }
}

TEST_F(sound_run, format_words_choose_the_container)
{
    struct c {
        const char* word;
        int format;
    };
    // Of formats that share an extension the library's first wins; XI takes
    // DPCM_16, the first preference, and is always 44100 Hz: the signal is
    // modulated at the rate the library settles on.
    const c cases[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                       {"mat", SF_FORMAT_MAT4 | SF_FORMAT_PCM_16},
                       {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                       {"xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16},
                       {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    for (const c& k : cases) {
        fs::path out = dir / "t";
        run_result r = run_tarnwik({"-f", k.word, "-o", out.string(), prog.string()});
        ASSERT_EQ(r.status, 0) << k.word << ": " << r.err;
        sound s = read_sound(out);
        EXPECT_EQ(s.info.format & ~SF_FORMAT_ENDMASK, k.format) << k.word;
        EXPECT_EQ(static_cast<std::size_t>(s.info.frames),
                  expected_frames(s.info.samplerate, 727, 2).size())
            << k.word;
        EXPECT_EQ(s.info.samplerate, std::string(k.word) == "xi" ? 44100 : 11025) << k.word;
    }
}

} // namespace
