// The decoder as a whole on long recordings: its peak memory (the child's
// ru_maxrss) and how many times faster than real time it runs on one core,
// against reading the same file alone with libsndfile; its memory on
// hostile images; and, for a recording fed down a pipe at the pace it
// plays, how soon after its last block has come each file is listed.
//   decode_stream [short]   (short: the 10-minute rows and the pipe only)
#include "abc/cas_block.h"
#include "live_recording.h"
#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sndfile.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// This program run again as a small helper: "--measure PROGRAM ARGS...".
// A child forked from a large process counts that process's pages in its
// peak memory until it execs, so the decoder is started from this helper,
// which reports the decoder's exit status and peak on standard error.
int measure_child(char** argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execv(argv[0], argv);
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid)
        return 1;
    std::fprintf(stderr, "%d %ld\n", WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), ru.ru_maxrss);
    return 0;
}

struct measured {
    int status = -1;
    double seconds = 0;             // from its start to its end
    long peak_kb = 0;               // its ru_maxrss
    std::vector<double> line_times; // when each line of its output came
    double input_end = 0;           // when the last byte of its input was written
};

std::string self; // this program, for the helper

// Runs argv through the helper, `input` fed to it at `rate` bytes a second
// (0: as fast as it takes it).
measured run_measured(const std::vector<std::string>& argv, const std::string& input = {}, double rate = 0)
{
    int in[2], out[2], report[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(report) != 0)
        throw std::runtime_error("pipe");
    const auto t0 = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(report[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1], report[0], report[1]})
            close(fd);
        std::vector<char*> args = {self.data(), const_cast<char*>("--measure")};
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(report[1]);
    std::signal(SIGPIPE, SIG_IGN);
    measured m;
    std::string rep;
    std::size_t written = 0;
    int in_fd = in[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, rep_open = true;
    char buf[65536];
    while (out_open || rep_open) {
        const std::size_t allowed = rate > 0 ? std::min(input.size(), static_cast<std::size_t>(since() * rate)) : input.size();
        pollfd fds[3];
        nfds_t n = 0;
        if (out_open)
            fds[n++] = {out[0], POLLIN, 0};
        if (rep_open)
            fds[n++] = {report[0], POLLIN, 0};
        if (in_fd >= 0 && written < allowed)
            fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, in_fd >= 0 ? 2 : -1) < 0 && errno != EINTR)
            throw std::runtime_error("poll");
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                const ssize_t w = write(in_fd, input.data() + written, allowed - written);
                if (w > 0)
                    written += static_cast<std::size_t>(w);
                if (w < 0 || written == input.size()) {
                    m.input_end = since();
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                (fds[i].fd == out[0] ? out_open : rep_open) = false;
                close(fds[i].fd);
            } else if (fds[i].fd == out[0]) {
                m.line_times.insert(m.line_times.end(), static_cast<std::size_t>(std::count(buf, buf + got, '\n')), since());
            } else {
                rep.append(buf, static_cast<std::size_t>(got));
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    waitpid(pid, nullptr, 0);
    m.seconds = since();
    std::sscanf(rep.c_str(), "%d %ld", &m.status, &m.peak_kb);
    return m;
}

struct tape {
    std::vector<float> frames; // mono
    int samplerate = 0;
    std::size_t files = 0;
};

std::vector<float> read_mono(const fs::path& p, int& samplerate)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
    if (!sf)
        throw std::runtime_error("cannot read " + p.string());
    std::vector<float> x(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(sf, x.data(), info.frames);
    sf_close(sf);
    samplerate = info.samplerate;
    return x;
}

// A tape of text and binary files by the encoder program itself.
tape make_tape(const temp_dir& dir, int samplerate, std::size_t files)
{
    std::mt19937 rng(11);
    std::vector<std::string> args = {TARNWIK_BIN, "-s", std::to_string(samplerate), "-o",
                                     (dir.path / "tape.wav").string()};
    for (std::size_t k = 0; k < files; ++k) {
        const bool text = k % 2 == 0;
        std::string bytes(1000 + 900 * k, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = text ? (i % 40 == 39 ? '\n' : static_cast<char>('A' + rng() % 26))
                            : static_cast<char>(rng());
        // In pieces: GCC 12 at -O3 sees a false overlap in "f" + to_string(k).
        std::string name = "f";
        name += std::to_string(k);
        name += text ? ".txt" : ".bin";
        write_file(dir.path / name, bytes);
        args.push_back((dir.path / name).string());
    }
    if (run_measured(args).status != 0)
        throw std::runtime_error("tarnwik failed");
    tape t;
    t.frames = read_mono(dir.path / "tape.wav", t.samplerate);
    t.files = files;
    return t;
}

// What a second channel holds: none (mono), the first's samples, silence,
// noise, or the signal again, both channels then with a hiss of their own
// (as a stereo capture of a mono deck is).
enum class second_channel { none, same, silent, noise, own_hiss };

// One frame of the recording, whose signal is v, onto `out`.
void push_frame(std::vector<float>& out, float v, second_channel other, std::mt19937& rng)
{
    std::normal_distribution<float> noise(0.0f, 0.3f), hiss(0.0f, 0.01f);
    switch (other) {
    case second_channel::none:
        out.push_back(v);
        break;
    case second_channel::same:
        out.insert(out.end(), {v, v});
        break;
    case second_channel::silent:
        out.insert(out.end(), {v, 0.0f});
        break;
    case second_channel::noise:
        out.insert(out.end(), {v, std::clamp(noise(rng), -1.0f, 1.0f)});
        break;
    case second_channel::own_hiss:
        out.insert(out.end(), {std::clamp(v + hiss(rng), -1.0f, 1.0f), std::clamp(v + hiss(rng), -1.0f, 1.0f)});
        break;
    }
}

struct row {
    const char* name;
    int samplerate;
    double minutes;
    int subtype;
    second_channel other;
    bool in_short_run;
};

constexpr row rows[] = {
    {"44100 Hz mono 16-bit, 10 min", 44100, 10, SF_FORMAT_PCM_16, second_channel::none, true},
    {"44100 Hz mono 16-bit, 1 h", 44100, 60, SF_FORMAT_PCM_16, second_channel::none, false},
    {"44100 Hz mono 16-bit, 2 h", 44100, 120, SF_FORMAT_PCM_16, second_channel::none, false},
    {"44100 Hz stereo 16-bit, same, 10 min", 44100, 10, SF_FORMAT_PCM_16, second_channel::same, true},
    {"44100 Hz stereo 16-bit, one dead, 10 min", 44100, 10, SF_FORMAT_PCM_16, second_channel::silent, true},
    {"44100 Hz stereo 16-bit, one noise, 10 min", 44100, 10, SF_FORMAT_PCM_16, second_channel::noise, true},
    {"44100 Hz stereo 16-bit, own hiss, 10 min", 44100, 10, SF_FORMAT_PCM_16, second_channel::own_hiss, true},
    {"96000 Hz stereo 24-bit, same, 1 h", 96000, 60, SF_FORMAT_PCM_24, second_channel::same, false},
    {"96000 Hz stereo 24-bit, one noise, 1 h", 96000, 60, SF_FORMAT_PCM_24, second_channel::noise, false},
    {"96000 Hz stereo 24-bit, own hiss, 1 h", 96000, 60, SF_FORMAT_PCM_24, second_channel::own_hiss, false},
    {"192000 Hz mono float, 30 min", 192000, 30, SF_FORMAT_FLOAT, second_channel::none, false},
};

// The tape over and over, whole copies, for at least `minutes`.
std::size_t write_recording(const fs::path& p, const tape& t, const row& r)
{
    const int channels = r.other == second_channel::none ? 1 : 2;
    SF_INFO info{};
    info.samplerate = t.samplerate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | r.subtype;
    SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
    if (!sf)
        throw std::runtime_error(sf_strerror(nullptr));
    const auto want = static_cast<std::size_t>(r.minutes * 60 * t.samplerate);
    const std::size_t copies = (want + t.frames.size() - 1) / t.frames.size();
    std::mt19937 rng(3);
    std::vector<float> piece;
    for (std::size_t c = 0; c < copies; ++c)
        for (std::size_t i = 0; i < t.frames.size(); i += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, t.frames.size() - i);
            piece.clear();
            for (std::size_t j = i; j < i + n; ++j)
                push_frame(piece, t.frames[j], r.other, rng);
            sf_writef_float(sf, piece.data(), static_cast<sf_count_t>(n));
        }
    sf_close(sf);
    return copies * t.frames.size();
}

// libsndfile alone over the file, in the pieces the decoder reads.
double reading_seconds(const fs::path& p)
{
    const auto t0 = std::chrono::steady_clock::now();
    SF_INFO info{};
    SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
    std::vector<float> buf(16384 * static_cast<std::size_t>(info.channels));
    while (sf_readf_float(sf, buf.data(), 16384) > 0) {
    }
    sf_close(sf);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void memory_and_speed(const temp_dir& dir, bool short_run)
{
    std::printf("%-44s %9s %10s %9s %9s %11s %6s %9s\n", "recording", "length", "file", "decode", "speed",
                "read alone", "ratio", "peak RSS");
    std::vector<std::pair<int, tape>> tapes;
    for (const row& r : rows) {
        if (short_run && !r.in_short_run)
            continue;
        auto it = std::find_if(tapes.begin(), tapes.end(), [&](const auto& t) { return t.first == r.samplerate; });
        if (it == tapes.end()) {
            tapes.emplace_back(r.samplerate, make_tape(dir, r.samplerate, 6));
            it = tapes.end() - 1;
        }
        const tape& t = it->second;
        const fs::path file = dir.path / "long.wav";
        const std::size_t frames = write_recording(file, t, r);
        const double length = static_cast<double>(frames) / t.samplerate;
        // Best of five of each, taken in turns, on a busy machine: the ratio
        // of the two is what the load moves least.
        measured best;
        double read = 0;
        for (int k = 0; k < 5; ++k) {
            const measured got = run_measured({DECODE_BIN, "-l", file.string()});
            if (got.status != 0)
                std::printf("  status %d\n", got.status);
            if (k == 0 || got.seconds < best.seconds)
                best = got;
            const double alone = reading_seconds(file);
            read = k == 0 ? alone : std::min(read, alone);
        }
        std::printf("%-44s %7.0f s %7.0f MB %7.2f s %7.0f x %9.0f x %6.2f %5.1f MiB\n", r.name, length,
                    static_cast<double>(fs::file_size(file)) / 1e6, best.seconds, length / best.seconds,
                    length / read, read / best.seconds, static_cast<double>(best.peak_kb) / 1024);
        fs::remove(file);
    }
}

void hostile_images(const temp_dir& dir)
{
    std::printf("\n%-56s %10s %8s %8s\n", "hostile input", "size", "status", "peak RSS");
    std::mt19937 rng(5);
    // 64 headers, each claiming 65535 records and sending none.
    std::string cas;
    for (int k = 0; k < 64; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "FILE%04dBAS", k);
        abc_name name{};
        std::memcpy(name.data(), text, abc_name_length);
        const cas_block b = frame_header(name, max_records);
        cas.append(reinterpret_cast<const char*>(&b), sizeof b);
    }
    std::string random_bytes(774 * 1024, '\0'), random_blocks(774 * 1024, '\0');
    for (char& c : random_bytes)
        c = static_cast<char>(rng());
    // Data blocks of any number: a file of 65536 records for each.
    for (std::size_t i = 0; i < random_blocks.size(); ++i)
        random_blocks[i] = i % 256 == 0 ? '\0' : static_cast<char>(rng());
    const std::pair<const char*, std::string> inputs[] = {
        {"cas image, 64 headers claiming 65535 records each", cas},
        {"random bytes", random_bytes},
        {"blk image of random data blocks", random_blocks},
    };
    for (const auto& [name, bytes] : inputs) {
        write_file(dir.path / "hostile", bytes);
        const measured r = run_measured({DECODE_BIN, "-l", (dir.path / "hostile").string()});
        std::printf("%-56s %7zu KB %8d %5.1f MiB\n", name, bytes.size() / 1024, r.status,
                    static_cast<double>(r.peak_kb) / 1024);
    }
}

void pipe_latency(const temp_dir& dir)
{
    std::printf("\nFed down a pipe at the pace it plays: when each file was listed, against when\n"
                "the end of its last block had come (seconds from the start of the feed)\n");
    std::printf("%-36s %-10s %12s %12s %9s\n", "recording", "file", "last block", "listed", "after");
    constexpr std::pair<second_channel, const char*> feeds[] = {
        {second_channel::none, "44100 Hz mono 16-bit"},
        {second_channel::noise, "44100 Hz stereo, one channel noise"},
        {second_channel::own_hiss, "44100 Hz stereo, own hiss"},
    };
    for (const auto& [other, name] : feeds) {
        const tape t = make_tape(dir, 44100, 3);
        const int channels = other == second_channel::none ? 1 : 2;
        std::vector<float> x;
        std::mt19937 rng(9);
        for (const float v : t.frames)
            push_frame(x, v, other, rng);
        x.resize(x.size() + 2 * static_cast<std::size_t>(channels * t.samplerate), 0.0f); // and two seconds more
        const std::vector<double> ends = file_ends(t.frames, t.samplerate);
        const double rate = 2.0 * channels * t.samplerate;
        const measured r = run_measured({DECODE_BIN, "-l", "-"}, streamed_wav(x, t.samplerate, channels), rate);
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const double arrived = (streamed_wav_header + 2.0 * channels * ends[k]) / rate;
            const double listed = k < r.line_times.size() ? r.line_times[k] : NAN;
            std::printf("%-36s %-10s %10.2f s %10.2f s %7.2f s\n", k == 0 ? name : "",
                        ("file " + std::to_string(k + 1)).c_str(), arrived, listed, listed - arrived);
        }
        std::printf("%-36s %-10s %12s %10.2f s\n", "", "(pipe ends)", "", r.input_end);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return measure_child(argv + 2);
    self = fs::canonical("/proc/self/exe").string();
    const bool short_run = argc > 1 && std::strcmp(argv[1], "short") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // One core: the decoder is timed as it runs alone on one.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(std::max(sched_getcpu(), 0)), &one);
    sched_setaffinity(0, sizeof one, &one);
    const temp_dir dir;
    memory_and_speed(dir, short_run);
    hostile_images(dir);
    pipe_latency(dir);
    std::printf("\nratio: the decoder's speed over reading the file alone (libsndfile, sf_readf_float,\n"
                "16384 frames a call, as the decoder reads a file)\n"
                "goals: peak RSS at most 32 MiB; a ratio of 0.35 or more (0.6 at 96000 Hz, 0.25 at\n"
                "192000 Hz float); each file listed within a second of its last block\n");
    return 0;
}
