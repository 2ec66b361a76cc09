// Tapes of other writers: the same block bytes from a free-running writer
// of the format with its own silences, lead-ins and lead-outs, data rate
// and cell timing (tests/tape_writer.h), decoded by the decoder
// program as a user runs it. For each row and set-up the table shows how
// many files of all the row's tapes came back complete, byte for byte, with
// status 0; rows marked (info) are beyond what the goal asks.
//   decode_other_writers [-j jobs] [-b baseline-decoder] [-n seeds] [-r row]
#include "in_parallel.h"
#include "run_program.h"
#include "tape_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using setup = writer_setup;
constexpr const auto& setups = writer_setups;

// `change` sets only what its row varies; fields it leaves alone keep what `trial` or the writer
// itself gave them.
struct row {
    const char* name;
    std::function<void(tape_writer&, std::mt19937&)> change;
    bool goal = true;
};

double between(std::mt19937& rng, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

std::vector<row> rows()
{
    // The inner lambda takes `s` by value because it ends up in a row and runs long after `fixed`
    // has returned.
    auto fixed = [](double s) {
        return [s](tape_writer& w, std::mt19937&) { w.after_header = w.between_blocks = w.between_files = s; };
    };
    return {
        {"tarnwik-like silences", [](tape_writer& w, std::mt19937&) {
             w.after_header = 1.5;
             w.between_blocks = 0.5;
             w.between_files = 5;
         }},
        {"silences 0.02 s", fixed(0.02)},
        {"silences 0.3 s", fixed(0.3)},
        {"silences 3 s", fixed(3)},
        {"silences 30 s", fixed(30)},
        {"random silences 0.02-4 s", [](tape_writer& w, std::mt19937&) {
             w.random_from = 0.02;
             w.random_to = 4;
         }},
        {"pause 90 s inside a file", [](tape_writer& w, std::mt19937& rng) {
             // The first value is 1 or 2 depending on the seed, so several seeds place the pause
             // differently; the other two values are the same on every tape.
             w.long_pause = tape_writer::pause{rng() % 2 + 1, 1, 90};
         }},
        {"lead-in 8 bytes", [](tape_writer& w, std::mt19937&) { w.leadin = 8; }},
        {"lead-in 200 bytes", [](tape_writer& w, std::mt19937&) { w.leadin = 200; }},
        {"lead-in 400 bytes", [](tape_writer& w, std::mt19937&) { w.leadin = 400; }},
        {"lead-out 0 bytes", [](tape_writer& w, std::mt19937&) { w.leadout = 0; }},
        {"lead-out 30 bytes", [](tape_writer& w, std::mt19937&) { w.leadout = 30; }},
        {"lead-out 60 bytes", [](tape_writer& w, std::mt19937&) { w.leadout = 60; }},
        {"data 5 % faster", [](tape_writer& w, std::mt19937&) { w.data_factor = 1.05; }},
        {"data 5 % slower", [](tape_writer& w, std::mt19937&) { w.data_factor = 0.95; }},
        {"all at random", [](tape_writer& w, std::mt19937& rng) {
             w.random_from = 0.02;
             w.random_to = between(rng, 0.1, 6);
             // 8 to 400 bytes, the same ends as the fixed lead-in rows; the lead-out below
             // likewise runs from 0 to 60. These draws share one generator, so changing their
             // order changes the tape each seed gives.
             w.leadin = 8 + static_cast<int>(rng() % 393);
             w.leadout = static_cast<int>(rng() % 61);
             w.data_factor = between(rng, 0.95, 1.05);
         }},
        {"jitter 8 %", [](tape_writer& w, std::mt19937&) { w.jitter = 0.08; }},
        {"jitter 8 %, lead-in 400, no lead-out", [](tape_writer& w, std::mt19937&) {
             w.jitter = 0.08;
             w.leadin = 400;
             w.leadout = 0;
         }},
        {"jitter 8 %, lead-in 8, lead-out 60", [](tape_writer& w, std::mt19937&) {
             w.jitter = 0.08;
             w.leadin = 8;
             w.leadout = 60;
         }},
        {"jitter 8 %, asymmetry 20 %", [](tape_writer& w, std::mt19937&) {
             w.jitter = 0.08;
             w.asymmetry = 0.2;
         }},
        {"asymmetry 40 % (info)", [](tape_writer& w, std::mt19937&) { w.asymmetry = 0.4; }, false},
        {"asymmetry 20 % (info)", [](tape_writer& w, std::mt19937&) { w.asymmetry = 0.2; }, false},
        {"jitter 3 % (info)", [](tape_writer& w, std::mt19937&) { w.jitter = 0.03; }, false},
        {"jitter 1 % (info)", [](tape_writer& w, std::mt19937&) { w.jitter = 0.01; }, false},
    };
}

// Four files, text and binary, of one to four records.
std::vector<tape_file> tape_files(std::uint32_t seed)
{
    std::vector<tape_file> files;
    std::mt19937 rng(seed);
    for (int i = 0; i < 4; ++i) {
        const bool text = i % 2 == 0;
        // Text files get 1 to 992 bytes and binary ones 1 to 1011, so no file is empty and none
        // passes 4 * 253 = 1012 bytes, the four records.
        const std::size_t size = 1 + rng() % (4 * 253 - (text ? 20 : 1));
        std::string name = "f"; // in pieces: GCC 12's -Wrestrict misreads the sum at -O3
        name += std::to_string(i);
        name += text ? ".txt" : ".bin";
        // With i below 10 every file of every seed has its own content seed: file 3 of seed 2 gets
        // 23.
        files.push_back(random_file(name, text, size, seed * 10 + static_cast<std::uint32_t>(i)));
    }
    return files;
}

// `back` needs the right bytes and status 0, `wrong` counts files present with other bytes
// whatever the status. A missing file adds to neither, nor does a right one after a failed run.
struct tally {
    int back = 0, files = 0, wrong = 0;
};

// Writes one tape, runs the decoder on it as a separate process and compares what it left in the
// output folder with the expected bytes.
tally trial(const row& r, const setup& s, std::uint32_t seed, const std::string& decoder)
{
    // Seeded from the tape's seed alone, so a row makes the same draws for every set-up and
    // decoder, and before and after are compared on equal terms.
    std::mt19937 rng(seed * 131 + 7);
    tape_writer w;
    w.samplerate = s.samplerate;
    w.data_baud = s.data_baud;
    w.seed = seed;
    w.snr_db = 40;
    // Has to come after the settings above, so that a row can override them, and before
    // `write_files` uses them.
    r.change(w, rng);
    const std::vector<tape_file> files = tape_files(seed);
    temp_dir d;
    write_wav((d / "t.wav").string(), write_files(files, w).signal, w.samplerate);
    const run_result out = run_program({decoder, "-o", (d / "out").string(), (d / "t.wav").string()});
    tally t;
    t.files = static_cast<int>(files.size());
    for (const tape_file& f : files) {
        const fs::path p = d / "out" / f.name;
        const bool there = fs::exists(p);
        const bool right = there && read_file(p) == f.expected;
        // The status belongs to the whole run: if it is not 0, none of the four files counts as
        // back, even those that are right.
        t.back += right && out.status == 0;
        t.wrong += there && !right;
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned jobs = 4;
    int seeds = 3;
    // -b puts its decoder in front, so this build stays last and the columns read before / after.
    std::vector<std::string> decoders = {DECODE_BIN};
    std::string only_row;
    // Options are read in pairs of name and value; an unknown pair is skipped, and so is a last
    // argument without a partner.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "-j")
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (opt == "-b")
            decoders.insert(decoders.begin(), argv[i + 1]);
        else if (opt == "-n")
            seeds = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "-r")
            only_row = argv[i + 1];
    }
    std::vector<row> table;
    // Keeps the rows whose name contains the word, case included: "jitter" keeps six. The
    // temporary vector lives until the loop ends, so its rows can be moved out.
    for (row& r : rows())
        if (only_row.empty() || std::string(r.name).find(only_row) != std::string::npos)
            table.push_back(std::move(r));

    struct job {
        std::size_t row, set, decoder;
        std::uint32_t seed;
    };
    // One job for each row, set-up, decoder and seed, with seeds from 1: by default that is three
    // jobs per row and set-up.
    std::vector<job> work;
    for (std::size_t r = 0; r < table.size(); ++r)
        for (std::size_t s = 0; s < std::size(setups); ++s)
            for (std::size_t d = 0; d < decoders.size(); ++d)
                for (int k = 0; k < seeds; ++k)
                    work.push_back({r, s, d, static_cast<std::uint32_t>(k + 1)});
    // Sized before the jobs start, so that each job writes only its own element and needs no lock;
    // it must not grow while they run.
    std::vector<tally> results(work.size());
    in_parallel(work.size(), jobs, [&](std::size_t i) {
        const job& w = work[i];
        results[i] = trial(table[w.row], setups[w.set], w.seed, decoders[w.decoder]);
    });

    std::printf("Files back complete, of all in %d tapes of four files (%s; !n: n written with wrong bytes)\n", seeds,
                decoders.size() > 1 ? "before / after" : "after");
    std::printf("%-38s", "writer");
    for (const setup& s : setups)
        std::printf(" %20s", s.name);
    std::printf("\n");
    for (std::size_t r = 0; r < table.size(); ++r) {
        std::printf("%-38s", table[r].name);
        for (std::size_t s = 0; s < std::size(setups); ++s) {
            std::string cell;
            for (std::size_t d = 0; d < decoders.size(); ++d) {
                tally t;
                // Sums the seeds of one cell by matching the job's indices, not by computing a
                // position, so the order in which `work` was filled does not matter here.
                for (std::size_t i = 0; i < work.size(); ++i)
                    if (work[i].row == r && work[i].set == s && work[i].decoder == d) {
                        t.back += results[i].back;
                        t.files += results[i].files;
                        t.wrong += results[i].wrong;
                    }
                // With three seeds a cell covers 12 files: "11/12 !1" means eleven came back and
                // one was written with wrong bytes; with -b it may read "9/12 / 12/12".
                cell += (d ? " / " : "") + std::to_string(t.back) + "/" + std::to_string(t.files) +
                        (t.wrong ? " !" + std::to_string(t.wrong) : "");
            }
            std::printf(" %20s", cell.c_str());
        }
        std::printf("\n");
    }
    // The status is 0 whatever the table shows; losses appear only in the printed figures.
    return 0;
}
