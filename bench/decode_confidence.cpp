// How often a block that passes its checks is wrong, and how many of those
// the demodulator's doubt catches: tapes of small random files made by the
// modulator in memory, in white noise from well above the edge to far below
// it, and with total dropouts of 5 ms inside the data blocks. Every block
// found is matched to the block sent at its place.
//   decode_confidence [tapes per row]   (default 12)
#include "impair.h"
#include "tape_setups.h"
#include "abc/cas_block.h"
#include "decode/demod/demodulator.h"
#include "encode/encoder.h"
#include "encode/modulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using namespace tarnwik::decode;
using namespace tarnwik::encode;

namespace {

// The noise rows of each set-up, from the level where the first blocks are
// lost down to where most are.
struct noise_rows {
    double top_db, bottom_db;
};

constexpr noise_rows rows_of[] = {{-2, -9}, {4, -3}, {3, -4}};
static_assert(std::size(rows_of) == std::size(tape_setups));

constexpr int files_per_tape = 8;

struct tape {
    samples signal;
    std::vector<cas_block> blocks;
    std::vector<std::size_t> starts; // first frame of each block
};

tape make_tape(const tape_setup& s, std::uint32_t seed)
{
    tape t;
    std::vector<double> kept;
    frame_sink sink = memory_sink(kept);
    std::mt19937 rng(seed);
    for (int f = 0; f < files_per_tape; ++f) {
        if (f > 0)
            write_samples(sink, 0, file_gap(s.samplerate));
        abc_name name = {'F', '0', ' ', ' ', ' ', ' ', ' ', ' ', 'B', 'I', 'N', 0};
        name[1] = static_cast<std::uint8_t>('0' + f);
        std::vector<std::uint8_t> image((1 + rng() % 3) * abc_record_size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(rng());
        encode_file(image, name, s.data_baud, [&](cas_block_info& cbi) {
            flush_frames(sink);
            t.starts.push_back(sink.total);
            t.blocks.push_back(cbi.blk);
            modulate(sink, s.samplerate, cbi);
        });
    }
    flush_frames(sink);
    t.signal.assign(kept.begin(), kept.end());
    return t;
}

struct tally {
    long found = 0, passing = 0, wrong = 0, doubtful = 0, right_doubtful = 0, wrong_sure = 0;

    void add(const tally& o)
    {
        found += o.found;
        passing += o.passing;
        wrong += o.wrong;
        doubtful += o.doubtful;
        right_doubtful += o.right_doubtful;
        wrong_sure += o.wrong_sure;
    }
};

// Each block found, against the block sent nearest its start.
tally score(const tape& t, const std::vector<tape_block>& found, int samplerate)
{
    tally r;
    for (const tape_block& tb : found) {
        const double at = tb.seconds * samplerate;
        const auto it = std::lower_bound(t.starts.begin(), t.starts.end(), static_cast<std::size_t>(std::max(0.0, at)));
        std::size_t best = 0;
        double gap = 1e300;
        for (auto j = it == t.starts.begin() ? it : it - 1; j != t.starts.end() && j <= it; ++j)
            if (std::abs(static_cast<double>(*j) - at) < gap) {
                gap = std::abs(static_cast<double>(*j) - at);
                best = static_cast<std::size_t>(j - t.starts.begin());
            }
        ++r.found;
        if (!is_block_intact(tb.blk))
            continue;
        ++r.passing;
        const cas_block& sent = t.blocks[best];
        const bool right = gap < 0.25 * samplerate &&
                           std::memcmp(&tb.blk.stx, &sent.stx, sizeof(cas_block) - offsetof(cas_block, stx) - 1) == 0;
        r.wrong += right ? 0 : 1;
        r.doubtful += tb.doubtful ? 1 : 0;
        r.right_doubtful += right && tb.doubtful ? 1 : 0;
        r.wrong_sure += !right && !tb.doubtful ? 1 : 0;
    }
    return r;
}

void print_row(const char* label, const tally& r)
{
    auto per = [](long a, long b) { return b ? 1e4 * static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    std::printf("%-14s %8ld %8ld %7ld %9.1f %9ld %9.1f %7ld %9.1f\n", label, r.found, r.passing, r.wrong,
                per(r.wrong, r.passing), r.wrong_sure, per(r.wrong_sure, r.passing - r.doubtful),
                r.right_doubtful, per(r.right_doubtful, r.passing - r.wrong));
}

void header()
{
    std::printf("%-14s %8s %8s %7s %9s %9s %9s %7s %9s\n", "", "found", "passing", "wrong",
                "per 10^4", "wrong", "per 10^4", "right", "per 10^4");
    std::printf("%-14s %8s %8s %7s %9s %9s %9s %7s %9s\n", "", "", "checks", "before", "", "after",
                "", "doubted", "");
}

} // namespace

int main(int argc, char** argv)
{
    const int tapes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Blocks that pass their checks and are wrong: before, every one passed as good; "
                "after, those the\ndemodulator does not doubt. %d tapes of %d files a row.\n",
                tapes, files_per_tape);
    for (std::size_t k = 0; k < std::size(tape_setups); ++k) {
        const tape_setup& s = tape_setups[k];
        const noise_rows rows = rows_of[k];
        std::printf("\n== %s ==\n", s.name);
        header();
        for (double snr = rows.top_db; snr >= rows.bottom_db - 1e-9; snr -= 1) {
            tally row;
            for (int i = 0; i < tapes; ++i) {
                const tape t = make_tape(s, static_cast<std::uint32_t>(100 + i));
                const samples x = add_noise(t.signal, snr, static_cast<std::uint32_t>(7 + i));
                row.add(score(t, demodulate(x, s.samplerate), s.samplerate));
            }
            char label[32];
            std::snprintf(label, sizeof label, "%+.1f dB", snr);
            print_row(label, row);
        }
        // Three total dropouts of 5 ms in each data block, in mild noise.
        tally row;
        for (int i = 0; i < tapes; ++i) {
            const tape t = make_tape(s, static_cast<std::uint32_t>(200 + i));
            std::mt19937 rng(static_cast<std::uint32_t>(300 + i));
            std::uniform_real_distribution<double> where(0.1, 0.95); // of the block, past its lead-in
            samples x = t.signal;
            for (std::size_t b = 0; b < t.blocks.size(); ++b) {
                if (t.blocks[b].blktype != 0x00)
                    continue;
                const double length = double{cas_block_bits} * s.samplerate / s.data_baud;
                for (int d = 0; d < 3; ++d) {
                    const std::size_t at = t.starts[b] + static_cast<std::size_t>(length * where(rng));
                    std::fill_n(x.begin() + static_cast<std::ptrdiff_t>(at), s.samplerate / 200, 0.0f);
                }
            }
            x = add_noise(x, rows.top_db + 10, static_cast<std::uint32_t>(400 + i));
            row.add(score(t, demodulate(x, s.samplerate), s.samplerate));
        }
        print_row("3 x 5 ms out", row);
    }
    return 0;
}
