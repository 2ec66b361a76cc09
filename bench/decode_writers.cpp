// How much of other writers' timing, and of what transfers do to it, the
// demodulator takes: tapes from a free-running writer (its own half-bit
// lengths, lead-ins and lead-outs), read in process. For each row and
// set-up the table shows the first level at which a block is lost (not
// found whole and free of doubt), sweeping from mild to harsh.
//   decode_writers [-j jobs] [-r row] [-s set-up] [-n seeds]
#include "decode/demod/demodulator.h"
#include "impair.h"
#include "in_parallel.h"
#include "tape_setups.h"
#include "tape_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tarnwik::decode;

namespace {

// The rate travels with the tape because a row may change it: the transfer row resamples, so the
// set-up's own rate would no longer fit the signal.
struct made_tape {
    written_tape tape;
    int samplerate;
};

struct row {
    const char* name;
    const char* unit;
    // The order carries the meaning, not the size of the numbers: main takes the lowest index with
    // a loss as the first. Lead-in runs from 400 down to 8 for that reason.
    std::vector<double> levels; // from mild to harsh
    // Builds the tape from its arguments alone. Jobs may run side by side, so it must not change
    // anything they share.
    std::function<made_tape(const tape_setup&, double level, std::uint32_t seed)> make;
};

// Common start for the rows: the set-up gives the two rates, and whatever neither it nor the row
// sets stays as tight_writer has it.
tape_writer writer(const tape_setup& s, std::uint32_t seed)
{
    tape_writer w = tight_writer();
    w.samplerate = s.samplerate;
    w.data_baud = s.data_baud;
    w.seed = seed;
    return w;
}

// Four files of two records, 40 dB of white noise under them.
made_tape quiet_floor(const tape_writer& w, int files = 4, int records = 2)
{
    made_tape m{write_files(files, records, w), w.samplerate};
    // The offset gives the noise a different seed from the one the writer uses for the same tape.
    m.tape.signal = add_noise(m.tape.signal, 40, w.seed + 1000);
    return m;
}

std::vector<row> rows()
{
    return {
        {"half-bit jitter, floor -40 dB", "sigma %", {2, 4, 5, 6, 7, 8, 9, 10, 12, 14},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             tape_writer w = writer(s, seed);
             // Levels are in percent and the writer takes a fraction, so level 8 becomes 0.08.
             w.jitter = level / 100;
             return quiet_floor(w);
         }},
        {"jitter 8 % and asymmetry", "%", {0, 10, 20, 25, 30, 40},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             tape_writer w = writer(s, seed);
             w.jitter = 0.08;
             w.asymmetry = level / 100;
             return quiet_floor(w);
         }},
        {"jitter 8 %, lead-in", "bytes", {400, 100, 32, 16, 8},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             tape_writer w = writer(s, seed);
             w.jitter = 0.08;
             w.leadin = static_cast<int>(level);
             // The lead-out varies from 0 to 60 with the seed, so a loss does not hang on one
             // fixed gap: seeds 1 to 4 give 7, 14, 21 and 28.
             w.leadout = static_cast<int>(seed * 7 % 61);
             return quiet_floor(w);
         }},
        {"jitter 8 %, lead-out", "bytes", {60, 30, 10, 1, 0},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             tape_writer w = writer(s, seed);
             w.jitter = 0.08;
             w.leadout = static_cast<int>(level);
             // Here the lead-in varies instead, within 8 to 400: seeds 1 to 4 give 45, 82, 119 and
             // 156.
             w.leadin = 8 + static_cast<int>(seed * 37 % 393);
             return quiet_floor(w);
         }},
        {"phase smear at the bit rate", "sections", {1, 2, 4, 6, 8, 12, 16},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             made_tape m{write_files(4, 2, writer(s, seed)), s.samplerate};
             m.tape.signal = all_pass(m.tape.signal, s.samplerate, s.data_baud, static_cast<int>(level));
             return m;
         }},
        {"transfer from 44100 Hz", "frames a bit", {5, 4, 3.5, 3.2, 3, 2.8, 2.6},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             tape_writer w = writer(s, seed);
             w.samplerate = 44100;
             // The level counts frames for each data bit, so the new rate depends on the baud
             // rate: at 727 baud, level 4 gives 2908 Hz.
             made_tape m{write_files(4, 2, w), static_cast<int>(std::lround(level * s.data_baud))};
             m.tape.signal = resample(m.tape.signal, 44100, m.samplerate);
             // Sync positions are counted in frames and must follow the resampling, since judge
             // divides them by the new rate. At 2908 Hz a sync at frame 44100 moves to frame 2908,
             // still one second in.
             for (double& f : m.tape.syncs)
                 f = f * m.samplerate / 44100;
             return m;
         }},
        {"white noise, 6 files of 3", "SNR dB", {3, 2, 1.5, 1, 0.5, 0, -0.5, -1, -1.5, -2, -2.5, -3, -3.5, -4, -4.5, -5, -5.5, -6},
         [](const tape_setup& s, double level, std::uint32_t seed) {
             tape_writer w = writer(s, seed);
             w.polarity = block_polarity::same;
             w.amplitude = 1;
             made_tape m{write_files(6, 3, w), s.samplerate};
             m.tape.signal = add_noise(m.tape.signal, level, seed + 2000);
             return m;
         }},
    };
}

struct outcome {
    int lost = 0, wrong = 0;
};

// Blocks sent that came whole and free of doubt within a tenth of a second
// of their place (the demodulator places a block 32 bytes before its sync,
// whatever its lead-in); wrong: whole, free of doubt, never sent.
outcome judge(const made_tape& m)
{
    // Compares from the block type up to the two bytes after the ETX. What comes before the type,
    // the sync included, is left out.
    constexpr std::size_t from = cas_blktype_offset, to = cas_etx_offset + 3;
    const std::vector<tape_block> got = demodulate(m.tape.signal, m.samplerate);
    outcome o;
    for (std::size_t i = 0; i < m.tape.blocks.size(); ++i) {
        const double at = m.tape.syncs[i] / m.samplerate;
        const auto* want = reinterpret_cast<const std::uint8_t*>(&m.tape.blocks[i]);
        const bool found = std::any_of(got.begin(), got.end(), [&](const tape_block& tb) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&tb.blk);
            // Moves from the block's start to its sync, eight bits a byte: 32 bytes at 727 baud
            // last 256 / 727, about 0.35 s.
            const double sync = tb.seconds + 8.0 * offsetof(cas_block, sync) / tb.baudrate;
            return !tb.doubtful && std::fabs(sync - at) < 0.1 && std::memcmp(b + from, want + from, to - from) == 0;
        });
        o.lost += found ? 0 : 1;
    }
    // This count ignores time: a sent block reported at the wrong place is lost above but not
    // wrong here. Intactness needs its own test, as no match with a sent block vouches for it.
    for (const tape_block& tb : got) {
        if (tb.doubtful || !is_block_intact(tb.blk))
            continue;
        const auto* b = reinterpret_cast<const std::uint8_t*>(&tb.blk);
        o.wrong += std::none_of(m.tape.blocks.begin(), m.tape.blocks.end(), [&](const cas_block& s) {
            return std::memcmp(b + from, reinterpret_cast<const std::uint8_t*>(&s) + from, to - from) == 0;
        });
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned jobs = 4;
    int seeds = 4;
    std::string only_row, only_setup;
    // Options come in pairs. A last option without a value is ignored, and an unknown one is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "-j")
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (opt == "-r")
            only_row = argv[i + 1];
        else if (opt == "-s")
            only_setup = argv[i + 1];
        else if (opt == "-n")
            seeds = std::max(1, std::atoi(argv[i + 1]));
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<row> kept;
    // The vector from rows() lives until the loop ends, so its rows can be moved out. The filter
    // matches any part of a name: "jitter 8 %" keeps three rows.
    for (row& r : rows())
        if (only_row.empty() || std::string(r.name).find(only_row) != std::string::npos)
            kept.push_back(std::move(r));
    std::vector<const tape_setup*> sets;
    for (const tape_setup& s : tape_setups)
        if (only_setup.empty() || std::string(s.name).find(only_setup) != std::string::npos)
            sets.push_back(&s);

    // Every level and seed is a job of its own; a row's first loss is the
    // mildest level with a loss.
    struct job {
        // Indices into kept, sets and the row's levels.
        std::size_t row, set, level;
        std::uint32_t seed;
    };
    std::vector<job> work;
    for (std::size_t r = 0; r < kept.size(); ++r)
        for (std::size_t s = 0; s < sets.size(); ++s)
            for (std::size_t l = 0; l < kept[r].levels.size(); ++l)
                for (int k = 1; k <= seeds; ++k)
                    work.push_back({r, s, l, static_cast<std::uint32_t>(k)});
    // Sized beforehand so that each job writes only its own slot and needs no lock; kept and sets
    // are only read meanwhile.
    std::vector<outcome> results(work.size());
    in_parallel(work.size(), jobs, [&](std::size_t i) {
        const job& w = work[i];
        results[i] = judge(kept[w.row].make(*sets[w.set], kept[w.row].levels[w.level], w.seed));
    });

    std::printf("First level at which a block is lost, %d seeds (none: not in the range; "
                "!n@x: n whole blocks free of doubt never sent, the first at x; (n): blocks lost there)\n", seeds);
    std::printf("%-32s %-12s", "row", "unit");
    for (const tape_setup* s : sets)
        std::printf(" %20s", s->name);
    std::printf("\n");
    for (std::size_t r = 0; r < kept.size(); ++r) {
        std::printf("%-32s %-12s", kept[r].name, kept[r].unit);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            // One past the last level stands for no loss, and must not be used as an index.
            std::size_t first = kept[r].levels.size(), first_wrong = first;
            int lost = 0, wrong = 0;
            for (std::size_t i = 0; i < work.size(); ++i)
                if (work[i].row == r && work[i].set == s) {
                    // Summed over all levels, even those beyond the first loss, whereas lost
                    // covers a single level.
                    wrong += results[i].wrong;
                    if (results[i].wrong > 0)
                        first_wrong = std::min(first_wrong, work[i].level);
                    if (results[i].lost > 0 && work[i].level <= first) {
                        // A milder level drops the count gathered at a harsher one, and an equal
                        // level adds its seed's losses. This must compare with the old first, so
                        // it comes before the update. With losses of 2 and 1 at level index 3 and
                        // 5 at index 4, the result is index 3 with 3 lost.
                        lost = work[i].level < first ? 0 : lost;
                        first = work[i].level;
                        lost += results[i].lost;
                    }
                }
            std::string cell = "none";
            if (first < kept[r].levels.size()) {
                char buf[48];
                std::snprintf(buf, sizeof buf, "%g (%d)", kept[r].levels[first], lost);
                cell = buf;
            }
            // Added even after "none", as wrong blocks can turn up without a loss. A cell may read
            // "8 (3) !2@12": three blocks lost at 8, two wrong ones in all, the first at 12.
            if (wrong > 0) {
                char buf[48];
                std::snprintf(buf, sizeof buf, " !%d@%g", wrong, kept[r].levels[first_wrong]);
                cell += buf;
            }
            std::printf(" %20s", cell.c_str());
        }
        std::printf("\n");
    }
}
