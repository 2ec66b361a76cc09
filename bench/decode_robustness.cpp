// How much impairment the decoder takes: the encoder's own recordings,
// spoiled one impairment at a time the way real tapes and transfers spoil
// them, decoded by the decoder program as a user runs it. For each impairment
// and set-up the table shows the level at which the first file is lost (not
// written byte for byte under its own name), sweeping from mild to harsh;
// for white noise also the level before it, where every file of every seed
// came back (the figure the goals name).
//   decode_robustness [-j jobs] [-b baseline-decoder] [-r row] [-s set-up] [-n seeds] [-t files]
//                     [-k folder]
// -b adds a column for another build of tarnwik-decode (the one before a
// change); -r and -s keep the rows and set-ups whose names contain the word;
// -n tries that many seeds at each level of the rows that take several;
// -t records that many files of three records on the plain tape in place of
// five of one or two; -k keeps the recordings that lost a file in the folder.
#include "corpus.h"
#include "impair.h"
#include "in_parallel.h"
#include "run_program.h"
#include "tape_setups.h"

#include <algorithm>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What an impairment works on: a tape of files, or one where each file is
// recorded twice, and the noise it has made before (the same for every level).
struct trial {
    const corpus& tape;
    const tape_setup& set;
    double power; // of the clean signal
    double level;
    std::uint32_t seed;
    std::map<std::uint32_t, samples>& made;
};

using impair_fn = std::function<samples(const trial&)>;

struct impairment {
    const char* name;
    const char* unit;
    std::vector<double> levels; // from mild to harsh
    impair_fn apply;
    bool copies = false; // on the tape of copies
    int seeds = 3;
    // The rate of the recording it makes, where it is not the tape's own.
    std::function<int(const trial&)> rate_of = nullptr;
};

// The rate of a transfer at `level` frames a bit of the data.
int transfer_rate(const trial& t)
{
    return static_cast<int>(std::lround(t.level * t.set.data_baud));
}

std::vector<double> steps(double from, double to, double step)
{
    std::vector<double> v;
    const double dir = to < from ? -1 : 1;
    for (double x = from; dir * (to - x) >= -1e-9; x += dir * step)
        v.push_back(x);
    return v;
}

std::uint32_t pick(std::uint32_t seed, std::uint32_t salt, std::uint32_t range)
{
    std::mt19937 rng(seed * 7919u + salt);
    return static_cast<std::uint32_t>(rng() % range);
}

// Once per seed, kept for every level of the sweep. Used where it is passed
// on, not bound to a name: GCC 14 takes such a reference for a dangling one.
const samples& made_once(const trial& t, const std::function<samples()>& make)
{
    auto it = t.made.find(t.seed);
    if (it == t.made.end())
        it = t.made.emplace(t.seed, make()).first;
    return it->second;
}

impair_fn added(std::function<samples(const trial&)> unit_noise, double sign = 1)
{
    return [unit_noise, sign](const trial& t) {
        return mix(t.tape.signal, made_once(t, [&] { return unit_noise(t); }), sign * t.level, t.power);
    };
}

samples hiss(const trial& t, double exponent)
{
    return shaped_noise(t.tape.signal.size(), t.tape.samplerate, exponent, 20, t.seed);
}

samples hum(const trial& t, int mains_hz)
{
    return mains_hum(t.tape.signal.size(), t.tape.samplerate, mains_hz, t.seed);
}

// Print-through 1.5 to 2 s before and after.
samples echoes(const trial& t, const samples& x)
{
    const auto sr = static_cast<std::uint32_t>(t.tape.samplerate);
    const std::size_t pre = 3 * sr / 2 + pick(t.seed, 1, sr / 2);
    const std::size_t post = 3 * sr / 2 + pick(t.seed, 2, sr / 2);
    return add_echoes(x, pre, post, t.level);
}

// Five samples of `value` 0.5 to 3 s before every header but the first.
samples burst_before_headers(const trial& t, float value)
{
    samples y = t.tape.signal;
    const auto sr = static_cast<std::size_t>(t.tape.samplerate);
    for (std::size_t i = 1; i < t.tape.spans.size(); ++i)
        if (t.tape.spans[i].header) {
            const std::size_t at = t.tape.spans[i].begin - sr / 2 - pick(t.seed, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(5 * sr / 2));
            const float v = t.seed % 2 ? -value : value;
            for (std::size_t k = 0; k < 5; ++k)
                y[at + 3 * k] = t.seed % 3 == 2 && k % 2 ? -v : v;
        }
    return y;
}

// In a tape of copies: inside data block 0 of every first copy, and inside
// data block 1 of every second, `ms` milliseconds (at most four fifths of the
// block) cut out or silenced. Each record then survives in one copy, when a
// damaged block costs no other.
samples damage_blocks(const trial& t, bool splice)
{
    std::vector<block_span> hit;
    int copy = 0;
    for (std::size_t i = 0; i < t.tape.spans.size(); ++i)
        if (t.tape.spans[i].header) {
            const std::size_t target = i + 1 + static_cast<std::size_t>(copy % 2);
            if (target < t.tape.spans.size() && !t.tape.spans[target].header)
                hit.push_back(t.tape.spans[target]);
            ++copy;
        }
    samples y = t.tape.signal;
    // From the last, so that a splice leaves the places before it as they were.
    for (std::size_t k = hit.size(); k-- > 0;) {
        const block_span& b = hit[k];
        const std::size_t room = b.end - b.begin;
        const std::size_t count =
            std::min(static_cast<std::size_t>(t.level / 1000 * t.tape.samplerate), room * 4 / 5);
        const std::size_t at = b.begin + room / 10 +
                               pick(t.seed, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(room * 4 / 5 - count + 1));
        y = splice ? cut(y, at, count) : overwrite(y, at, count, 0.0f);
    }
    return y;
}

std::vector<impairment> impairments()
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {
        // Flat over the whole band, its power against the signal's where
        // the clean recording sounds.
        {"white noise", "SNR dB", steps(10, -10, 0.5),
         added([](const trial& t) { return shaped_noise(t.tape.signal.size(), t.tape.samplerate, 0, 0, t.seed); }, -1)},
        {"hum 50 Hz", "dB", steps(-30, 12, 1), added([](const trial& t) { return hum(t, 50); })},
        {"hum 60 Hz", "dB", steps(-30, 12, 1), added([](const trial& t) { return hum(t, 60); })},
        {"brown noise", "SNR dB", steps(20, -10, 1), added([](const trial& t) { return hiss(t, 2); }, -1)},
        {"pink noise", "SNR dB", steps(20, -10, 1), added([](const trial& t) { return hiss(t, 1); }, -1)},
        {"print-through", "dB", steps(-90, -4, 2), [](const trial& t) { return echoes(t, t.tape.signal); }},
        {"print-through, pink +12 dB", "dB", steps(-90, -4, 2),
         [](const trial& t) {
             return echoes(t, mix(t.tape.signal, made_once(t, [&] { return hiss(t, 1); }), -12, t.power));
         }},
        {"asym. clipping, 20 Hz coupling", "dB FS", steps(0, -40, 2),
         [](const trial& t) {
             const auto top = static_cast<float>(std::pow(10.0, t.level / 20));
             return high_pass(clip(t.tape.signal, -1.0f, top), t.tape.samplerate, 20, 1);
         }},
        {"asym. clipping, hum -6 dB", "dB FS", steps(0, -40, 2),
         [](const trial& t) {
             const auto top = static_cast<float>(std::pow(10.0, t.level / 20));
             return clip(mix(t.tape.signal, made_once(t, [&] { return hum(t, 50); }), -6, t.power), -1.5f, top);
         }},
        {"extreme samples", "log10 |x|", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 38, inf},
         [](const trial& t) { return burst_before_headers(t, static_cast<float>(std::pow(10.0, t.level))); }},
        {"NaN samples", "-", {0},
         [](const trial& t) { return burst_before_headers(t, std::numeric_limits<float>::quiet_NaN()); }},
        {"splice in a block", "ms", {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000},
         [](const trial& t) { return damage_blocks(t, true); }, true},
        {"dropout in a block", "ms", {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000},
         [](const trial& t) { return damage_blocks(t, false); }, true},
        {"AC coupling, 2nd order", "Hz", {20, 50, 100, 150, 200, 300, 400, 600},
         [](const trial& t) { return high_pass(t.tape.signal, t.tape.samplerate, t.level, 2); }, false, 1},
        {"low-pass", "x bit rate", {3, 2, 1.5, 1.2, 1, 0.8, 0.7, 0.6, 0.5},
         [](const trial& t) { return low_pass(t.tape.signal, t.tape.samplerate, t.level * t.set.data_baud); }, false, 1},
        {"phase smear (all-pass)", "sections", {1, 2, 4, 8, 12, 16},
         [](const trial& t) { return all_pass(t.tape.signal, t.tape.samplerate, t.set.data_baud, static_cast<int>(t.level)); },
         false, 1},
        {"transfer at a low rate", "frames a bit", {4, 3.5, 3.2, 3, 2.8, 2.6},
         [](const trial& t) { return resample(t.tape.signal, t.tape.samplerate, transfer_rate(t)); }, false, 1,
         transfer_rate},
        {"speed slow", "%", steps(0, -15, 1),
         [](const trial& t) { return change_speed(t.tape.signal, t.tape.samplerate, 1 + t.level / 100); }, false, 1},
        {"speed fast", "%", steps(0, 15, 1),
         [](const trial& t) { return change_speed(t.tape.signal, t.tape.samplerate, 1 + t.level / 100); }, false, 1},
        {"flutter 10 Hz", "%", {0.3, 0.5, 1, 2, 3, 5},
         [](const trial& t) { return change_speed(t.tape.signal, t.tape.samplerate, 1, t.level / 100, 10); }, false, 1},
        {"amplitude", "dB FS", steps(0, -100, 20),
         [](const trial& t) { return scale(t.tape.signal, std::pow(10.0, t.level / 20)); }, false, 1},
        {"8-bit WAV, 1% amplitude", "-", {0},
         [](const trial& t) {
             return through_file(scale(t.tape.signal, 0.01), t.tape.samplerate, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
         }, false, 1},
        {"Ogg Vorbis", "quality", {0.3, 0.0},
         [](const trial& t) { return through_file(t.tape.signal, t.tape.samplerate, SF_FORMAT_OGG | SF_FORMAT_VORBIS, t.level); },
         false, 1},
    };
}

void write_wav(const fs::path& p, const samples& x, int samplerate)
{
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
    if (!sf)
        throw std::runtime_error(sf_strerror(nullptr));
    const auto n = static_cast<sf_count_t>(x.size());
    const bool whole = sf_writef_float(sf, x.data(), n) == n;
    sf_close(sf);
    if (!whole)
        throw std::runtime_error("cannot write " + p.string());
}

struct outcome {
    int lost = 0;  // files not written byte for byte under their names
    int wrong = 0; // of those, files written under their names with other bytes
};

fs::path keep_folder; // from -k
int seeds_wanted = 0;  // from -n
int files_wanted = 0;  // from -t

outcome decode(const std::string& decoder, const corpus& tape, const samples& x, int samplerate,
               const std::string& name)
{
    temp_dir dir;
    write_wav(dir / "tape.wav", x, samplerate);
    fs::create_directory(dir / "out");
    run_options in_dir;
    in_dir.cwd = dir.path;
    run_program({decoder, "-q", "-o", "out", "tape.wav"}, in_dir);
    outcome o;
    for (const tape_file& f : tape.files) {
        const fs::path p = dir.path / "out" / f.name;
        if (!fs::exists(p)) {
            ++o.lost;
        } else if (read_file(p) != f.expected) {
            ++o.lost;
            ++o.wrong;
            if (!keep_folder.empty()) {
                fs::copy_file(p, keep_folder / (name + " " + f.name + ".got"), fs::copy_options::overwrite_existing);
                write_file(keep_folder / (name + " " + f.name + ".want"), f.expected);
            }
        }
    }
    if (o.lost > 0 && !keep_folder.empty())
        fs::copy_file(dir.path / "tape.wav", keep_folder / (name + ".wav"), fs::copy_options::overwrite_existing);
    return o;
}

struct sweep_result {
    double first_loss = std::numeric_limits<double>::quiet_NaN(); // NaN: none in the range
    int wrong = 0;
};

sweep_result sweep(const impairment& imp, const tape_setup& s, const corpus& tape, const std::string& decoder)
{
    sweep_result r;
    std::map<std::uint32_t, samples> made;
    const double power = signal_power(tape.signal);
    for (double level : imp.levels) {
        const int seeds = imp.seeds > 1 && seeds_wanted > 0 ? seeds_wanted : imp.seeds;
        for (int k = 0; k < seeds; ++k) {
            const trial t{tape, s, power, level, static_cast<std::uint32_t>(k + 1), made};
            char name[200];
            std::snprintf(name, sizeof name, "%s, %s, %g, seed %d%s", imp.name, s.name, level, k + 1,
                          decoder == DECODE_BIN ? "" : ", before");
            const outcome o = decode(decoder, tape, imp.apply(t), imp.rate_of ? imp.rate_of(t) : tape.samplerate, name);
            r.wrong += o.wrong;
            if (o.lost > 0)
                r.first_loss = level;
        }
        if (!std::isnan(r.first_loss))
            break;
    }
    return r;
}

// The last level before the first loss: where every file of every seed came
// back (NaN where the first level lost one already).
double all_back(const impairment& imp, const sweep_result& r)
{
    if (std::isnan(r.first_loss))
        return imp.levels.back();
    for (std::size_t i = 1; i < imp.levels.size(); ++i)
        if (imp.levels[i] == r.first_loss)
            return imp.levels[i - 1];
    return std::numeric_limits<double>::quiet_NaN();
}

std::string shown(const impairment& imp, const sweep_result& r)
{
    std::string s;
    if (std::isnan(r.first_loss))
        s = imp.levels.size() == 1 ? "ok" : "none";
    else if (imp.levels.size() == 1)
        s = "LOST";
    else if (std::isinf(r.first_loss))
        s = "inf";
    else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", r.first_loss);
        s = buf;
    }
    if (r.wrong > 0)
        s += " !" + std::to_string(r.wrong);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned jobs = 4;
    std::vector<std::string> decoders = {DECODE_BIN};
    std::string only_row, only_setup;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "-j")
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (opt == "-b") {
            decoders.insert(decoders.begin(), argv[i + 1]);
        } else if (opt == "-r")
            only_row = argv[i + 1];
        else if (opt == "-s")
            only_setup = argv[i + 1];
        else if (opt == "-k")
            keep_folder = argv[i + 1];
        else if (opt == "-n")
            seeds_wanted = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "-t")
            files_wanted = std::max(1, std::atoi(argv[i + 1]));
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::vector<impairment> rows;
    for (impairment& imp : impairments())
        if (only_row.empty() || std::string(imp.name).find(only_row) != std::string::npos)
            rows.push_back(std::move(imp));
    std::vector<const tape_setup*> sets;
    for (const tape_setup& s : tape_setups)
        if (only_setup.empty() || std::string(s.name).find(only_setup) != std::string::npos)
            sets.push_back(&s);

    // Five files, text and binary, and three recorded twice for the cuts.
    std::vector<corpus> plain, copies;
    for (const tape_setup* s : sets) {
        plain.push_back(make_corpus(TARNWIK_BIN, files_wanted > 0
                                                     ? corpus_recipe{s->samplerate, rate_args(*s), files_wanted, 3, 3, 1, 2026}
                                                     : corpus_recipe{s->samplerate, rate_args(*s), 5, 1, 2, 1, 2026}));
        copies.push_back(make_corpus(TARNWIK_BIN, {s->samplerate, rate_args(*s), 3, 2, 2, 2, 2027}));
        std::printf("%s: %.0f s of %zu blocks; copies %.0f s\n", s->name,
                    static_cast<double>(plain.back().signal.size()) / s->samplerate,
                    plain.back().spans.size(),
                    static_cast<double>(copies.back().signal.size()) / s->samplerate);
    }

    struct job {
        std::size_t row, set, decoder;
    };
    std::vector<job> work;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t s = 0; s < sets.size(); ++s)
            for (std::size_t d = 0; d < decoders.size(); ++d)
                work.push_back({r, s, d});
    std::vector<sweep_result> results(work.size());
    in_parallel(work.size(), jobs, [&](std::size_t i) {
        const job& w = work[i];
        const corpus& tape = rows[w.row].copies ? copies[w.set] : plain[w.set];
        results[i] = sweep(rows[w.row], *sets[w.set], tape, decoders[w.decoder]);
    });

    std::printf("\nFirst level at which a file is lost (%s; none: not in the range; !n: n files "
                "written with wrong bytes)\n", decoders.size() > 1 ? "before / after" : "after");
    std::printf("%-32s %-10s", "impairment", "unit");
    for (const tape_setup* s : sets)
        std::printf(" %22s", s->name);
    std::printf("\n");
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::printf("%-32s %-10s", rows[r].name, rows[r].unit);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            std::string cell;
            for (std::size_t d = 0; d < decoders.size(); ++d)
                cell += (d ? " / " : "") + shown(rows[r], results[(r * sets.size() + s) * decoders.size() + d]);
            std::printf(" %22s", cell.c_str());
        }
        std::printf("\n");
    }
    // The white-noise figure as the goals state it: the level at which every
    // file of every seed still came back.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (std::string(rows[r].name) != "white noise")
            continue;
        std::printf("%-32s %-10s", "white noise, all files back", rows[r].unit);
        for (std::size_t s = 0; s < sets.size(); ++s) {
            std::string cell;
            for (std::size_t d = 0; d < decoders.size(); ++d) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%s%g", d ? " / " : "",
                              all_back(rows[r], results[(r * sets.size() + s) * decoders.size() + d]));
                cell += buf;
            }
            std::printf(" %22s", cell.c_str());
        }
        std::printf("\n");
    }
    return 0;
}
