// How much faster than real time the demodulator reads a recording, on one
// core: the encoder's own recordings, clean and noisy, and noise alone, where
// the lead-in search has to look at every frame.
#include "corpus.h"
#include "decode/demod/demodulator.h"
#include "impair.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace tarnwik::decode;

namespace {

struct measured {
    double seconds; // best of the repetitions
    std::size_t blocks;
};

measured time_decode(const samples& x, int samplerate)
{
    measured m{1e30, 0};
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto found = demodulate(x, samplerate);
        const auto t1 = std::chrono::steady_clock::now();
        m.seconds = std::min(m.seconds, std::chrono::duration<double>(t1 - t0).count());
        m.blocks = found.size();
    }
    return m;
}

int only_row = 0; // from the command line: measure that row alone (for profiling)
int row_number = 0;

void row(const char* name, const samples& x, int samplerate, std::size_t expected)
{
    if (++row_number != only_row && only_row != 0)
        return;
    const double length = static_cast<double>(x.size()) / samplerate;
    const measured m = time_decode(x, samplerate);
    std::printf("%-34s %8.1f s %9.2f ms %9.0f x %5zu / %zu\n", name, length, m.seconds * 1e3,
                length / m.seconds, m.blocks, expected);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        only_row = std::atoi(argv[1]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%-34s %10s %12s %11s %13s\n", "recording", "length", "decode", "real time",
                "blocks found");
    const corpus c44 = make_corpus(TARNWIK_BIN, {44100, {"-b", "727"}, 8, 1, 3, 1, 7});
    row("44100 Hz, 727 baud", c44.signal, 44100, c44.spans.size());
    row("44100 Hz, 727 baud, SNR 0 dB", add_noise(c44.signal, 0, 1), 44100, c44.spans.size());
    row("44100 Hz, noise alone", add_noise(scale(c44.signal, 0, 1), 0, 1), 44100, 0);
    const corpus c44f = make_corpus(TARNWIK_BIN, {44100, {"-F"}, 8, 1, 3, 1, 7});
    row("44100 Hz, 2679 baud data", c44f.signal, 44100, c44f.spans.size());
    const corpus c11 = make_corpus(TARNWIK_BIN, {11025, {"-b", "727"}, 8, 1, 3, 1, 7});
    row("11025 Hz, 727 baud", c11.signal, 11025, c11.spans.size());
    std::printf("goal: at least 2000 x real time at 44100 Hz\n");
    return 0;
}
