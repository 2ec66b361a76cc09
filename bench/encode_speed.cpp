// How close the encoder comes to what libsndfile and the disk allow: a 64 KiB
// binary encoded at 44100 Hz into a WAV, against the same number of frames of
// a precomputed square wave written through libsndfile in calls of 4096
// frames (the library's floor), and against copying the finished WAV with cat
// (the write limit). The modulator alone, into a sink that discards its
// frames, shows what the signal itself costs, and a raw image run what
// starting the program and reading the input cost.
#include "abc/abc_file.h"
#include "encode/encoder.h"
#include "encode/modulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sndfile.h>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarnwik::encode;

namespace fs = std::filesystem;

namespace {

constexpr int samplerate = 44100;
constexpr std::size_t input_size = 64 * 1024;
constexpr int repeats = 7;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "encode_speed: %s\n", what.c_str());
    std::exit(1);
}

// One timed run in seconds. The output is removed and dirty pages written
// back first, so that no run pays for truncating an old file or for another
// run's writeback.
double timed(const fs::path& output, const std::function<void()>& job)
{
    if (!output.empty())
        fs::remove(output);
    sync();
    auto start = std::chrono::steady_clock::now();
    job();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count();
}

// Runs a program directly, without a shell in between, so that only the
// program itself is timed; `out`, when given, becomes its standard output.
void run(const std::vector<std::string>& argv, const fs::path& out = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int status = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("failed: " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
}

struct temp_folder {
    fs::path path;
    temp_folder()
    {
        std::string pattern = (fs::temp_directory_path() / "encode_speed.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            die("cannot create a temporary folder");
        path = pattern;
    }
    ~temp_folder() { fs::remove_all(path); }
};

sf_count_t frames_of(const fs::path& wav)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    if (!sf)
        die(wav.string() + ": " + sf_strerror(nullptr));
    sf_close(sf);
    return info.frames;
}

// The library's floor: the same frames, ready made, in calls of 4096.
void write_square_wave(const fs::path& wav, sf_count_t frames)
{
    std::vector<double> wave(4096);
    for (std::size_t i = 0; i < wave.size(); ++i)
        wave[i] = (i / 32) % 2 ? 1.0 : -1.0;
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(wav.c_str(), SFM_WRITE, &info);
    if (!sf)
        die(wav.string() + ": " + sf_strerror(nullptr));
    for (sf_count_t left = frames; left > 0;) {
        sf_count_t n = std::min<sf_count_t>(left, 4096);
        if (sf_writef_double(sf, wave.data(), n) != n)
            die(wav.string() + ": " + sf_strerror(sf));
        left -= n;
    }
    if (sf_close(sf) != 0)
        die(wav.string() + ": close failed");
}

// The modulator alone: every block of the input's image, as the encoder
// makes it, into a sink without destination.
std::uint64_t modulate_only(const std::vector<std::uint8_t>& input)
{
    const abc_file file = make_abcfile(input).value();
    frame_sink s = make_frame_sink(1);
    encode_file(file.image, abc_name{}, abc80_baudrate,
                [&](cas_block_info& cbi) { modulate(s, samplerate, cbi); });
    flush_frames(s);
    return s.total;
}

} // namespace

int main()
{
    temp_folder dir;
    const fs::path input = dir.path / "input.bin", encoded = dir.path / "encoded.wav",
                   floor = dir.path / "floor.wav", copy = dir.path / "copy.wav";

    // Binary content (bytes above 0x7F), the same in every run.
    std::vector<std::uint8_t> bytes(input_size);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const std::vector<std::string> encode = {TARNWIK_BIN, "-s", std::to_string(samplerate), "-o",
                                             encoded.string(), input.string()};
    run(encode);
    const sf_count_t frames = frames_of(encoded);
    const std::vector<std::string> raw = {TARNWIK_BIN, "-C", "-o", (dir.path / "raw.cas").string(),
                                          input.string()};
    std::uint64_t modulated = 0;
    // The best of several rounds, the least disturbed; the jobs take turns so
    // that a slow spell of the machine hits them alike.
    double t_encode = 1e30, t_floor = 1e30, t_copy = 1e30, t_modulate = 1e30, t_raw = 1e30;
    for (int i = 0; i < repeats; ++i) {
        t_encode = std::min(t_encode, timed(encoded, [&] { run(encode); }));
        t_floor = std::min(t_floor, timed(floor, [&] { write_square_wave(floor, frames); }));
        t_copy = std::min(t_copy, timed(copy, [&] { run({"cat", encoded.string()}, copy); }));
        t_modulate = std::min(t_modulate, timed({}, [&] { modulated = modulate_only(bytes); }));
        t_raw = std::min(t_raw, timed(dir.path / "raw.cas", [&] { run(raw); }));
    }
    if (modulated != static_cast<std::uint64_t>(frames))
        die("the modulator alone made " + std::to_string(modulated) + " frames, the encoder " +
            std::to_string(frames));

    std::printf("input            %zu bytes, %d Hz, %lld frames, %.1f MB WAV\n", input_size,
                samplerate, static_cast<long long>(frames), static_cast<double>(fs::file_size(encoded)) / 1e6);
    std::printf("encoder          %8.3f s\n", t_encode);
    std::printf("library floor    %8.3f s  (4096-frame calls of a ready square wave)\n", t_floor);
    std::printf("copy with cat    %8.3f s\n", t_copy);
    std::printf("modulator alone  %8.3f s  (frames discarded)\n", t_modulate);
    std::printf("raw image run    %8.3f s  (start-up and input, no sound)\n", t_raw);
    std::printf("encoder / floor  %8.2f   (goal: at most 1.20)\n", t_encode / t_floor);
    std::printf("encoder / copy   %8.2f\n", t_encode / t_copy);
    std::printf("encoder speed    %8.3g frames/s\n", static_cast<double>(frames) / t_encode);
    return 0;
}
