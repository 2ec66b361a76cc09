// How much impairment the demodulator takes: the encoder's own recordings,
// spoiled by one impairment at a time, and the files that still come back.
#include "corpus.h"
#include "impair.h"
#include "decode/demodulator.h"

#include <cstdio>
#include <functional>
#include <random>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

struct setup {
    const char* name;
    int samplerate;
    std::uint32_t baudrate;
    double goal_db; // lowest SNR at which every file must come back
};

constexpr setup setups[] = {
    {"44100 Hz, 727 baud", 44100, 727, -3},
    {"11025 Hz, 727 baud", 11025, 727, 3},
    {"44100 Hz, 2679 baud data", 44100, 2679, 2},
};

constexpr int corpus_files = 8;
constexpr int noise_trials = 4;

score decode(const corpus& c, const samples& x)
{
    return score_decoder(c, demodulate(x, c.samplerate));
}

// From well above the goal down in half-dB steps; the lowest SNR before the
// first loss of a file, over several noise seeds: a file's blocks all found
// intact, and the file joined and called complete by the decoder (which
// leaves a file partial rather than trust a block in doubt).
void noise_sweep(const setup& s, const corpus& c)
{
    std::printf("\nWhite noise, %s: %d files, %zu blocks, %d noise seeds per step\n", s.name,
                corpus_files, c.blocks, noise_trials);
    std::printf("%8s  %14s  %14s  %14s  %s\n", "SNR dB", "files", "blocks", "complete", "wrong");
    double lowest = 99, lowest_complete = 99;
    bool intact = true, whole = true;
    int wrong = 0;
    for (double snr = s.goal_db + 4; snr >= s.goal_db - 3 - 1e-9; snr -= 0.5) {
        score sum;
        for (int t = 0; t < noise_trials; ++t) {
            const score r = decode(c, add_noise(c.signal, snr, static_cast<std::uint32_t>(1000 * t + 7)));
            sum.files += r.files;
            sum.blocks += r.blocks;
            sum.complete += r.complete;
            sum.wrong += r.wrong;
        }
        const int all_files = noise_trials * corpus_files;
        const int all_blocks = noise_trials * static_cast<int>(c.blocks);
        std::printf("%8.1f  %6d / %-5d  %6d / %-5d  %6d / %-5d  %d\n", snr, sum.files, all_files, sum.blocks,
                    all_blocks, sum.complete, all_files, sum.wrong);
        intact = intact && sum.files == all_files;
        whole = whole && sum.complete == all_files;
        lowest = intact ? snr : lowest;
        lowest_complete = whole ? snr : lowest_complete;
        wrong += sum.wrong;
    }
    std::printf("lowest SNR with every file back in every trial: %.1f dB (goal %.1f dB): %s\n",
                lowest, s.goal_db, lowest <= s.goal_db ? "met" : "MISSED");
    std::printf("lowest SNR with every file complete in every trial: %.1f dB; files complete with "
                "wrong bytes: %d\n", lowest_complete, wrong);
}

// Total dropouts of 5 ms at random places, `per_second` of them on average.
samples dropouts(const samples& x, int samplerate, double per_second)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::size_t> where(0, x.size());
    std::vector<std::size_t> at(static_cast<std::size_t>(per_second * static_cast<double>(x.size()) / samplerate));
    for (std::size_t& a : at)
        a = where(rng);
    return drop_out(x, samplerate, at, 0.005);
}

struct impairment {
    const char* name;
    const char* level;
    std::function<samples(const samples&, const setup&)> apply;
};

std::vector<impairment> impairments()
{
    return {
        {"none", "-", [](const samples& x, const setup&) { return x; }},
        {"speed", "-10%", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 0.90); }},
        {"speed", "-5%", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 0.95); }},
        {"speed", "+5%", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 1.05); }},
        {"speed", "+10%", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 1.10); }},
        {"wow", "2% 0.5 Hz", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 1, 0.02, 0.5); }},
        {"wow", "2% 1 Hz", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 1, 0.02, 1); }},
        {"wow", "2% 4 Hz", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 1, 0.02, 4); }},
        {"speed+wow", "+10%, 2% 1 Hz", [](const samples& x, const setup& s) { return change_speed(x, s.samplerate, 1.1, 0.02, 1); }},
        {"low-pass", "2 x bit rate", [](const samples& x, const setup& s) { return low_pass(x, s.samplerate, 2.0 * s.baudrate); }},
        {"low-pass", "1 x bit rate", [](const samples& x, const setup& s) { return low_pass(x, s.samplerate, 1.0 * s.baudrate); }},
        {"DC offset", "+0.5", [](const samples& x, const setup&) { return scale(x, 1, 0.5); }},
        {"DC offset", "-2.0", [](const samples& x, const setup&) { return scale(x, 1, -2.0); }},
        {"hum", "50 Hz, 30%", [](const samples& x, const setup& s) { return add_tone(x, s.samplerate, 50, 0.3); }},
        {"dropouts", "5 ms, 1 in 10 s", [](const samples& x, const setup& s) { return dropouts(x, s.samplerate, 0.1); }},
        {"dropouts", "5 ms, 1 in 3 s", [](const samples& x, const setup& s) { return dropouts(x, s.samplerate, 1.0 / 3); }},
        {"amplitude", "1%", [](const samples& x, const setup&) { return scale(x, 0.01); }},
        {"amplitude", "0.01%", [](const samples& x, const setup&) { return scale(x, 0.0001); }},
        {"polarity", "inverted", [](const samples& x, const setup&) { return scale(x, -1); }},
        {"8-bit WAV", "full scale", [](const samples& x, const setup& s) { return through_file(x, s.samplerate, SF_FORMAT_WAV | SF_FORMAT_PCM_U8); }},
        {"8-bit WAV", "1% amplitude", [](const samples& x, const setup& s) { return through_file(scale(x, 0.01), s.samplerate, SF_FORMAT_WAV | SF_FORMAT_PCM_U8); }},
        {"u-law WAV", "full scale", [](const samples& x, const setup& s) { return through_file(x, s.samplerate, SF_FORMAT_WAV | SF_FORMAT_ULAW); }},
        {"u-law WAV", "1% amplitude", [](const samples& x, const setup& s) { return through_file(scale(x, 0.01), s.samplerate, SF_FORMAT_WAV | SF_FORMAT_ULAW); }},
        {"Ogg Vorbis", "quality 0.0", [](const samples& x, const setup& s) { return through_file(x, s.samplerate, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.0); }},
        {"Ogg Vorbis", "quality 0.3", [](const samples& x, const setup& s) { return through_file(x, s.samplerate, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.3); }},
    };
}

// Each impairment alone, and again on a recording with white noise 4 dB above
// the goal, as a noisy tape would meet the impairment after it: files whose
// blocks all came back, and files the decoder calls complete (WRONG when it
// calls one complete with other bytes).
void impairment_table(const setup& s, const corpus& c)
{
    const double snr = s.goal_db + 4;
    std::printf("\nImpairments, %s: files recovered out of %d (blocks back, complete)\n", s.name,
                corpus_files);
    std::printf("%-11s %-15s %13s   %s %+.0f dB\n", "impairment", "level", "alone", "with noise", snr);
    const samples noisy = add_noise(c.signal, snr, 99);
    auto cell = [](const score& r) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d, %d%s", r.files, r.complete, r.wrong ? " WRONG" : "");
        return std::string(buf);
    };
    for (const impairment& imp : impairments()) {
        const score alone = decode(c, imp.apply(c.signal, s));
        const score with_noise = decode(c, imp.apply(noisy, s));
        std::printf("%-11s %-15s %13s   %s\n", imp.name, imp.level, cell(alone).c_str(), cell(with_noise).c_str());
    }
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (const setup& s : setups) {
        const corpus c = make_corpus(TARNWIK_BIN, s.samplerate, s.baudrate, corpus_files, 3, 2026);
        std::printf("\n== %s: %.1f s recording, %zu blocks in %d files ==\n", s.name,
                    static_cast<double>(c.signal.size()) / c.samplerate, c.blocks, corpus_files);
        noise_sweep(s, c);
        impairment_table(s, c);
    }
    return 0;
}
