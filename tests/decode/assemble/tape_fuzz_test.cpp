// Fuzzed tapes: many small files, recorded with the encoder's rhythm and then
// robbed of blocks, headers and whole stretches, blocks damaged, renumbered
// by errors the checksum cannot see, played at a drifting speed; and tapes
// of one-record files in noise at the edge of what the demodulator reads.
// On none may a file be complete with wrong bytes, a record be good with
// wrong bytes, or a block that came be missing from the account.
#include "decode/assemble/assembler.h"
#include "decode/demod/demodulator.h"
#include "abc/cas_block.h"
#include "encode/modulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tarnwik::decode;
using namespace tarnwik::encode;

namespace {

struct original {
    abc_name name{};
    std::vector<cas_block> blocks; // header, then data blocks
};

std::vector<original> make_files(std::mt19937& rng, int files, std::uint32_t max_records)
{
    std::vector<original> out;
    for (int f = 0; f < files; ++f) {
        original o;
        char name[32];
        std::snprintf(name, sizeof name, "F%04d   BIN", f % 10000);
        std::memcpy(o.name.data(), name, abc_name_length);
        const auto records = 1 + static_cast<std::uint32_t>(rng() % max_records);
        o.blocks.push_back(frame_header(o.name, records));
        for (std::uint32_t k = 0; k < records; ++k) {
            std::array<std::uint8_t, abc_record_size> data;
            for (auto& b : data)
                b = static_cast<std::uint8_t>(rng());
            o.blocks.push_back(frame_block(static_cast<std::int32_t>(k), data));
        }
        out.push_back(o);
    }
    return out;
}

// Moves byte `at` of the block by `delta` and a data byte by -delta, so that
// the checksum still passes: two errors it cannot see.
void shift_unseen(cas_block& b, std::uint8_t& at, int delta)
{
    if (at + delta > 255 || at + delta < 0)
        delta = -delta;
    at = static_cast<std::uint8_t>(at + delta);
    for (std::uint8_t& d : b.data)
        if (&d != &at && d - delta >= 0 && d - delta <= 255) {
            d = static_cast<std::uint8_t>(d - delta);
            return;
        }
}

// What the checks need to know of a block handed to the assembler.
struct sent {
    bool intact;         // passes its checks as handed on
    bool renumbered;     // intact, but its number and a data byte are wrong
    bool data_block;
};

struct fuzzed_tape {
    recording rec;
    std::vector<sent> truth;
};

// Losses of one tape, as probabilities per block (or per tape, for the
// stretch).
struct losses {
    double lose, damage, renumber, doubt, stretch;
};

fuzzed_tape fuzz(const std::vector<original>& files, bool timed, double data_rate, const losses& p,
                 std::mt19937& rng)
{
    std::uniform_real_distribution<double> uni(0, 1);
    fuzzed_tape t;
    t.rec.name = "fuzz";
    t.rec.timed = timed;
    double speed = 0.9 + 0.2 * uni(rng);
    const double drift = (uni(rng) - 0.5) * 2e-4;
    double clock = 3 * uni(rng);
    // A stretch of the tape that is lost whole: of time, or of places.
    const bool stretch = uni(rng) < p.stretch;
    const double stretch_from = uni(rng), stretch_length = 0.02 + 0.1 * uni(rng);
    std::size_t total = 0;
    for (const original& o : files)
        total += o.blocks.size();
    std::size_t place = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (f > 0)
            clock += 5 / speed;
        for (std::size_t i = 0; i < files[f].blocks.size(); ++i, ++place) {
            const bool header = i == 0;
            const double rate = (header ? abc80_baudrate : data_rate) * speed * (1 + 0.01 * (uni(rng) - 0.5));
            tape_block tb;
            tb.blk = files[f].blocks[i];
            tb.seconds = timed ? clock + 0.004 * (uni(rng) - 0.5) : 0;
            tb.baudrate = timed ? rate : 0;
            clock += 2368.0 / rate + (header ? 1.5 : 0.5) / speed;
            speed += drift;
            const double where = static_cast<double>(place) / static_cast<double>(total);
            const bool in_stretch = stretch && where >= stretch_from && where < stretch_from + stretch_length;
            if (in_stretch || uni(rng) < p.lose) {
                if (timed)
                    continue; // nothing came off the tape
                tb.blk.data[5] ^= 0x20; // an image keeps every block in its place
            } else if (uni(rng) < p.damage) {
                tb.blk.data[9] ^= 0x04;
            } else if (!header && uni(rng) < p.renumber) {
                // Opposite errors in the number and a data byte.
                shift_unseen(tb.blk, tb.blk.blkno[0], 1 + static_cast<int>(rng() % 3));
                t.truth.push_back({true, true, !header});
                EXPECT_TRUE(is_block_intact(tb.blk));
                t.rec.blocks.push_back(tb);
                continue;
            } else if (uni(rng) < p.doubt) {
                // The demodulator's doubt, once with cause: data bytes wrong
                // (at random: two reads never err alike) and the checksum
                // passing.
                tb.doubtful = true;
                if (!header && rng() % 2) {
                    shift_unseen(tb.blk, tb.blk.data[rng() % abc_record_size], 1 + static_cast<int>(rng() % 60));
                    t.truth.push_back({true, true, true});
                    EXPECT_TRUE(is_block_intact(tb.blk));
                    t.rec.blocks.push_back(tb);
                    continue;
                }
            }
            t.truth.push_back({is_block_intact(tb.blk), false, !header});
            t.rec.blocks.push_back(tb);
        }
    }
    return t;
}

// The checks: no wrong complete file, no wrong good record in a named file,
// and every block accounted for: each intact data block as a good record
// with its bytes or a doubtful one, or else a record listed bad; every damaged one as a bad record, a
// stray, or the lost header of a file without one.
// (With copies, a block that could not count may be mended by its record's
// other copy, and so leave no mark: there the account is not kept.)
std::array<std::uint8_t, abc_record_size> record_of(const recovered_file& f, std::uint32_t k)
{
    std::vector<std::uint8_t> r;
    append_records(f, k, 1, r);
    std::array<std::uint8_t, abc_record_size> out{};
    std::copy(r.begin(), r.end(), out.begin());
    return out;
}

void check(const std::vector<original>& files, const fuzzed_tape& t, const assembly& a, bool copies,
           const std::string& what)
{
    std::map<abc_name, const original*> by_name;
    for (const original& o : files)
        by_name[o.name] = &o;
    std::size_t bad = 0, unnamed = 0;
    for (const recovered_file& f : a.files) {
        bad += static_cast<std::size_t>(std::count_if(
            f.held.begin(), f.held.end(), [](const held_record& h) { return h.state == record_state::bad; }));
        unnamed += f.has_header ? 0 : 1;
        if (!f.has_header)
            continue;
        const auto it = by_name.find(f.name);
        ASSERT_NE(it, by_name.end()) << what;
        const original& o = *it->second;
        const bool right_count = f.records + 1 == o.blocks.size();
        EXPECT_TRUE(right_count || !is_complete(f)) << what;
        for (std::uint32_t k = 0; k < f.records && k + 1 < o.blocks.size(); ++k)
            if (state_of(f, k) == record_state::good) {
                EXPECT_EQ(o.blocks[k + 1].data, record_of(f, k))
                    << what << ": " << std::string(f.name.begin(), f.name.begin() + 11) << " record " << k;
            }
    }
    std::size_t unplaced = 0, damaged = 0;
    for (std::size_t i = 0; i < t.rec.blocks.size(); ++i) {
        const cas_block& b = t.rec.blocks[i].blk;
        if (!t.truth[i].intact) {
            ++damaged;
            continue;
        }
        if (!t.truth[i].data_block)
            continue;
        const std::uint32_t k = cas_block_number(b);
        const bool placed = std::any_of(a.files.begin(), a.files.end(), [&](const recovered_file& f) {
            // A doubtful record shows one of the versions that differ.
            // A wrong block (its number or bytes) outvoted by a right one
            // stands for nothing lost: its own record is told apart.
            return k < f.records && (state_of(f, k) == record_state::doubtful ||
                                     (state_of(f, k) == record_state::good &&
                                      (b.data == record_of(f, k) || t.truth[i].renumbered)));
        });
        unplaced += placed ? 0 : 1;
    }
    if (!copies) {
        EXPECT_LE(unplaced + damaged, bad + a.strays.size() + unnamed) << what;
    }
}

TEST(tape_fuzz, no_wrong_complete_file_and_no_silent_loss)
{
    const losses mild{0.05, 0.05, 0.01, 0.02, 0.3}, harsh{0.2, 0.2, 0.03, 0.05, 0.6};
    for (unsigned seed = 1; seed <= 500; ++seed) {
        std::mt19937 rng(seed);
        const bool timed = seed % 4 != 0;
        const bool one_record = seed % 3 == 0;
        const double rate = seed % 2 ? abc800_baudrate : abc80_baudrate;
        std::vector<original> files = make_files(rng, 24, one_record ? 1 : 5);
        const bool copies = seed % 5 == 0;
        if (copies) { // every file twice over
            const std::vector<original> once = files;
            files.insert(files.end(), once.begin(), once.end());
        }
        const fuzzed_tape t = fuzz(files, timed, rate, seed % 2 ? mild : harsh, rng);
        const std::vector<recording> recs{t.rec};
        check(files, t, assemble(recs), copies, "seed " + std::to_string(seed));
        if (HasFailure())
            return;
    }
}

// The encoder's signal for these files, as a recording at `samplerate` Hz:
// header at 727 baud, data at `baudrate`, five seconds between files.
std::vector<float> modulated(const std::vector<original>& files, int samplerate, std::uint32_t baudrate)
{
    std::vector<double> kept;
    frame_sink s = memory_sink(kept);
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (f > 0)
            write_samples(s, 0, file_gap(samplerate));
        cas_block_info cbi{};
        cbi.ms = {-1, 0};
        for (const cas_block& b : files[f].blocks) {
            cbi.blk = b;
            cbi.block_nr = b.blktype == 0xFF ? -1 : static_cast<std::int32_t>(cas_block_number(b));
            cbi.baudrate = b.blktype == 0xFF ? abc80_baudrate : baudrate;
            modulate(s, samplerate, cbi);
        }
    }
    flush_frames(s);
    return {kept.begin(), kept.end()};
}

// One-record files in white noise where the demodulator begins to lose
// blocks: many fail their checks, some pass with the wrong bytes.
TEST(tape_fuzz, one_record_files_at_the_noise_edge)
{
    const struct {
        int samplerate;
        std::uint32_t baudrate;
        double snr_db;
    } setups[] = {{11025, abc80_baudrate, -0.5}, {44100, abc800_baudrate, -1}};
    for (const auto& setup : setups)
        for (unsigned seed = 1; seed <= 2; ++seed) {
            std::mt19937 rng(seed);
            const std::vector<original> files = make_files(rng, 30, 1);
            std::vector<float> x = modulated(files, setup.samplerate, setup.baudrate);
            std::normal_distribution<double> noise(0, std::pow(10, -setup.snr_db / 20));
            for (float& v : x)
                v = static_cast<float>(v + noise(rng));
            fuzzed_tape t;
            t.rec = recording{"noisy", demodulate(x, setup.samplerate), true};
            for (const tape_block& tb : t.rec.blocks)
                t.truth.push_back({is_block_intact(tb.blk), false, tb.blk.blktype == 0x00});
            const std::vector<recording> recs{t.rec};
            check(files, t, assemble(recs), false,
                  std::to_string(setup.samplerate) + " Hz, seed " + std::to_string(seed));
        }
}

} // namespace
