// What an input is, told as a user would expect: a sound file libsndfile
// knows is a recording however its samples look, an image is told by its
// blocks, anything else is refused in one line; and hostile samples,
// headers and images end the run soon, in bounded memory.
#include "abc/cas_block.h"
#include "decode_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The mono recording at `from`, after `lead` seconds of silence, with its
// 16-bit samples changed, as `to`.
void rewrite_wav(const fs::path& from, const fs::path& to, int subtype, double lead,
                 const std::function<short(short)>& change)
{
    SF_INFO info{};
    SNDFILE* in = sf_open(from.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(info.channels, 1);
    std::vector<short> s(static_cast<std::size_t>(lead * info.samplerate) + static_cast<std::size_t>(info.frames));
    sf_readf_short(in, s.data() + (s.size() - static_cast<std::size_t>(info.frames)), info.frames);
    sf_close(in);
    std::transform(s.begin(), s.end(), s.begin(), change);
    const auto frames = static_cast<sf_count_t>(s.size());
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_short(out, s.data(), frames), frames);
    sf_close(out);
}

std::vector<std::string> lines_in(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(text.substr(p, e - p));
    return lines;
}

// prog.bas and data.bin came back whole and are listed complete.
void expect_both_files(const std::vector<std::string>& lines, const fs::path& out)
{
    for (const char* name : {"prog.bas ", "data.bin "}) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.find(name) != std::string::npos; });
        ASSERT_NE(line, lines.end()) << name;
        EXPECT_NE(line->find(" complete"), std::string::npos) << *line;
    }
    EXPECT_EQ(read_file(out / "prog.bas"), text_file());
    EXPECT_EQ(read_file(out / "data.bin"), padded(binary_file()));
}

// ... and nothing else was listed.
void expect_the_two_files(const run_result& r, const fs::path& out)
{
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_in(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 2000);
    expect_both_files(lines, out);
}

// A file on the command line, and the same bytes down a pipe.
struct way {
    const char* name;
    bool pipe;
};
constexpr way ways[] = {{"file", false}, {"pipe", true}};

run_result decode_input(const fs::path& input, const fs::path& out, bool pipe)
{
    run_options o;
    if (pipe)
        o.input = read_file(input);
    return decode({"-o", out.string(), pipe ? "-" : input.string()}, o);
}

// Recordings whose bytes walk like blk blocks: the lead-in of an 8-bit
// unsigned WAV is bytes FF and 01; a 16-bit one under a dither of one step,
// which begins with a second of near silence, is bytes 00, 01 and FF
// wherever the tape is silent.
TEST(input_kind, a_sound_file_is_a_recording_however_its_samples_look)
{
    fixture_files f;
    encode(f.dir.path, {}, "t11.wav", {"prog.bas", "data.bin"});
    encode(f.dir.path, {"-F", "-s", "44100"}, "t44.wav", {"prog.bas", "data.bin"});
    ASSERT_NO_FATAL_FAILURE(rewrite_wav(f.dir / "t11.wav", f.dir / "u8.wav", SF_FORMAT_PCM_U8, 0, [](short s) { return s; }));
    std::mt19937 rng(3);
    ASSERT_NO_FATAL_FAILURE(rewrite_wav(f.dir / "t44.wav", f.dir / "dither.wav", SF_FORMAT_PCM_16, 1, [&](short s) {
        return static_cast<short>(std::clamp(s + static_cast<int>(rng() % 3) - 1, -32768, 32767));
    }));
    for (const char* wav : {"u8.wav", "dither.wav"})
        for (const way& w : ways) {
            SCOPED_TRACE(std::string(wav) + " " + w.name);
            const fs::path out = f.dir / (std::string(wav) + w.name);
            fs::create_directory(out);
            expect_the_two_files(decode_input(f.dir / wav, out, w.pipe), out);
        }
}

// Images with the first bytes the encoder writes are told by their
// blocks; a text file and random bytes are neither image nor recording.
TEST(input_kind, images_are_told_by_their_blocks_and_the_rest_is_refused)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "t.cas", {"prog.bas", "data.bin"});
    encode(f.dir.path, {"-B"}, "t.blk", {"prog.bas", "data.bin"});
    write_file(f.dir / "notes.txt", "10 PRINT \"HELLO\"\nnot a tape, only text about one\n");
    std::mt19937 rng(11);
    std::string random(8192, '\0');
    for (char& c : random)
        c = static_cast<char>(rng());
    write_file(f.dir / "random", random);
    for (const way& w : ways) {
        for (const char* image : {"t.cas", "t.blk"}) {
            SCOPED_TRACE(std::string(image) + " " + w.name);
            const fs::path out = f.dir / (std::string(image) + w.name);
            fs::create_directory(out);
            expect_the_two_files(decode_input(f.dir / image, out, w.pipe), out);
        }
        for (const char* other : {"notes.txt", "random"}) {
            SCOPED_TRACE(std::string(other) + " " + w.name);
            const fs::path out = f.dir / (std::string(other) + w.name);
            fs::create_directory(out);
            const run_result r = decode_input(f.dir / other, out, w.pipe);
            EXPECT_EQ(r.status, 1);
            const std::string name = w.pipe ? "stdin" : (f.dir / other).string();
            EXPECT_EQ(r.err, err_line(name + ": not a recording or a cassette image"));
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(fs::is_empty(out));
        }
    }
}

// A blk header block as another writer may have made it.
std::string blk_header(const std::string& name11, std::uint16_t records)
{
    std::string h(256, '\0');
    h[0] = h[1] = h[2] = '\xFF';
    h.replace(3, 11, name11);
    h[3 + 251] = static_cast<char>(records & 0xFF);
    h[3 + 252] = static_cast<char>(records >> 8);
    return h;
}

// A header of no records whose name holds control bytes and bytes above
// the machines' 7-bit set is stray bytes, no file; one of no records with
// a plain name is an empty file.
TEST(input_kind, a_header_of_no_records_is_a_file_only_with_a_plain_name)
{
    temp_dir d;
    write_file(d / "t.blk", blk_header("\xFF\x01\xFF\xFF\x01\x01\x01\x01\x01\xFF\x01", 0) +
                                blk_header("EMPTY   BIN", 0) + blk_with_name("PROG    BAS"));
    const run_result r = decode({"-o", d.path.string(), (d / "t.blk").string()});
    EXPECT_EQ(r.status, 1) << "the stray header is reported";
    const std::vector<std::string> lines = lines_in(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find("empty.bin"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("0 records"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("complete"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("prog.bas"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("1 damaged block in no file: image block 0"), std::string::npos) << lines[2];
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(d.path))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"empty.bin", "prog.bas", "t.blk"}));
    EXPECT_EQ(read_file(d / "empty.bin"), "");
}

// A cas image behind a kilobyte of garbage that holds false syncs, one of
// them reaching into the first block: every file comes back.
TEST(input_kind, a_cas_image_is_read_past_garbage_before_it)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "t.cas", {"prog.bas", "data.bin"});
    std::mt19937 rng(5);
    std::string garbage(1024, '\0');
    for (char& c : garbage)
        c = static_cast<char>(rng());
    for (std::size_t at : {100u, 400u, 700u, 1000u})
        garbage.replace(at, 4, "\x16\x16\x16\x02");
    write_file(f.dir / "g.cas", garbage + read_file(f.dir / "t.cas"));
    fs::create_directory(f.dir / "out");
    const run_result r = decode({"-o", (f.dir / "out").string(), (f.dir / "g.cas").string()});
    expect_both_files(lines_in(r.out), f.dir / "out");
}

// ---- hostile inputs: each ends within a minute of CPU time, and, but
// where AddressSanitizer needs the address space, within a bound of memory.

std::string limits(int kilobytes)
{
#if defined(__SANITIZE_ADDRESS__)
    (void)kilobytes;
    return "ulimit -t 60 && ";
#else
    return "ulimit -t 60 && ulimit -v " + std::to_string(kilobytes) + " && ";
#endif
}

// The decoder listing `input`, under the limits.
run_result bounded(int kilobytes, const std::string& input, const run_options& o = {})
{
    return run_program({"/bin/sh", "-c", limits(kilobytes) + "exec \"$0\" -l \"$1\"", DECODE_BIN, input}, o);
}

// A WAV of float frames, as some editors write it: no fact chunk.
std::string float_wav(int samplerate, int channels, const std::vector<float>& frames)
{
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>(v >> (8 * i) & 0xFF);
        return s;
    };
    const auto ch = static_cast<std::uint32_t>(channels);
    const auto data_bytes = static_cast<std::uint32_t>(frames.size() * sizeof(float));
    std::string data(data_bytes, '\0');
    std::memcpy(data.data(), frames.data(), data_bytes);
    const std::string fmt = le(3, 2) + le(ch, 2) + le(static_cast<std::uint32_t>(samplerate), 4) +
                            le(static_cast<std::uint32_t>(samplerate) * 4 * ch, 4) + le(4 * ch, 2) + le(32, 2);
    const std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(data_bytes, 4) + data;
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(hostile_input, samples_and_headers_cost_nothing)
{
    temp_dir d;
    // One frame, NaN and 0: the fuzzer's find.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string nan_frame = float_wav(44100, 2, {nan, 0.0f});
    ASSERT_EQ(nan_frame.size(), 52u);
    write_file(d / "nan.wav", nan_frame);
    // A few kilobytes of sound under headers that claim a rate.
    std::vector<float> tone(1000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
    write_file(d / "50mhz.wav", float_wav(50000000, 2, tone));
    write_file(d / "1mhz.wav", float_wav(1000000, 2, tone));
    const struct {
        const char* input;
        int kilobytes;
        std::string err;
    } cases[] = {
        {"nan.wav", 100000, "no cassette blocks found"},
        {"50mhz.wav", 100000, "a sample rate of 50000000 Hz, above any recorder's 1000000 Hz"},
        {"1mhz.wav", 50000, "no cassette blocks found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const run_result r = bounded(c.kilobytes, (d / c.input).string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err_line((d / c.input).string() + ": " + c.err));
        EXPECT_EQ(r.out, "");
    }
}

// A stereo float transfer whose first channel is NaN throughout (a channel
// the capture never filled) and whose second has infinities in its
// silences: NaN is silence, and every file comes back.
TEST(hostile_input, nan_and_infinite_samples_are_silence_and_noise)
{
    fixture_files f;
    encode(f.dir.path, {}, "t.wav", {"prog.bas", "data.bin"});
    SF_INFO info{};
    SNDFILE* in = sf_open((f.dir / "t.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    sf_readf_float(in, mono.data(), info.frames);
    sf_close(in);
    std::vector<float> stereo;
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < mono.size(); ++i) {
        stereo.push_back(std::numeric_limits<float>::quiet_NaN());
        stereo.push_back(mono[i] == 0 && i % 1000 == 0 ? (i % 2000 ? inf : -inf) : mono[i]);
    }
    write_file(f.dir / "nan.wav", float_wav(info.samplerate, 2, stereo));
    fs::create_directory(f.dir / "out");
    const run_result r = run_program({"/bin/sh", "-c", limits(200000) + "exec \"$0\" -o \"$1\" \"$2\"", DECODE_BIN,
                                      (f.dir / "out").string(), (f.dir / "nan.wav").string()});
    expect_the_two_files(r, f.dir / "out");
}

// Images that never end, or end far beyond any tape: refused in one line,
// with no more held than the bound.
TEST(hostile_input, images_beyond_any_tape_are_refused)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "t.cas", {"prog.bas"});
    // A cas image, then nothing up to two gigabytes.
    fs::copy_file(f.dir / "t.cas", f.dir / "sparse.cas");
    fs::resize_file(f.dir / "sparse.cas", std::uintmax_t{2} << 30);
    const std::string too_long = ": a cassette image of more than 64 MiB, longer than any tape";

    run_result r = bounded(100000, (f.dir / "sparse.cas").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line((f.dir / "sparse.cas").string() + too_long));

    run_options zeros;
    zeros.stdin_file = "/dev/zero";
    r = bounded(100000, "-", zeros);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line("stdin: not a recording or a cassette image"));

    // The image down a pipe, and zeros after it without end.
    r = run_program({"/bin/sh", "-c", "cat \"$1\" /dev/zero 2>/dev/null | (" + limits(300000) + "exec \"$0\" -l -)", DECODE_BIN,
                     (f.dir / "t.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line("stdin" + too_long));
    EXPECT_EQ(r.out, "");
}

} // namespace
