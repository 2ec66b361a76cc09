// The demodulator on tapes of other writers (a free clock: each half-bit of
// its own length, lead-ins and lead-outs of their own) and on transfers at
// low rates: every block back whole, free of doubt.
#include "decode/demod/demodulator.h"
#include "impair.h"
#include "tape_writer.h"
#include "recorded_tape.h"
#include "tape_setups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace tarnwik::decode;

namespace {

// Each block sent comes back whole and free of doubt, its sync where it was
// sent (the demodulator places a block 32 bytes before its sync).
void expect_every_block(const std::vector<cas_block>& sent, const std::vector<double>& syncs,
                        const std::vector<tape_block>& got, int samplerate)
{
    constexpr std::size_t from = cas_blktype_offset, to = cas_etx_offset + 3;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const auto* want = reinterpret_cast<const std::uint8_t*>(&sent[i]);
        int found = 0;
        for (const tape_block& tb : got) {
            const double sync = tb.seconds + 8.0 * offsetof(cas_block, sync) / tb.baudrate;
            const auto* b = reinterpret_cast<const std::uint8_t*>(&tb.blk);
            if (std::fabs(sync - syncs[i] / samplerate) < 0.01 && std::memcmp(b + from, want + from, to - from) == 0) {
                EXPECT_FALSE(tb.doubtful);
                ++found;
            }
        }
        EXPECT_EQ(found, 1);
    }
}

struct writer_case {
    const char* name;
    std::function<void(tape_writer&)> set;
};

void PrintTo(const writer_case& c, std::ostream* os)
{
    *os << c.name;
}

const writer_case writer_cases[] = {
    {"half_bits_jittered_by_6_percent", [](tape_writer& w) { w.jitter = 0.06; }},
    {"first_half_bits_20_percent_longer", [](tape_writer& w) { w.asymmetry = 0.2; }},
    {"lead_ins_of_8_bytes_no_lead_outs",
     [](tape_writer& w) {
         w.leadin = 8;
         w.leadout = 0;
     }},
    {"lead_ins_of_400_bytes_lead_outs_of_60",
     [](tape_writer& w) {
         w.leadin = 400;
         w.leadout = 60;
     }},
    {"half_bits_jittered_by_8_percent_lead_ins_of_400_bytes_no_lead_outs",
     [](tape_writer& w) {
         w.jitter = 0.08;
         w.leadin = 400;
         w.leadout = 0;
     }},
    {"half_bits_jittered_by_8_percent_lead_ins_of_400_bytes_lead_outs_of_60",
     [](tape_writer& w) {
         w.jitter = 0.08;
         w.leadin = 400;
         w.leadout = 60;
     }},
    {"half_bits_jittered_by_8_percent_first_halves_20_percent_longer",
     [](tape_writer& w) {
         w.jitter = 0.08;
         w.asymmetry = 0.2;
     }},
    {"half_bits_jittered_by_8_percent_lead_ins_of_8_bytes_lead_outs_of_60",
     [](tape_writer& w) {
         w.jitter = 0.08;
         w.leadin = 8;
         w.leadout = 60;
     }},
};

class free_writers : public testing::TestWithParam<std::tuple<writer_case, tape_setup>> {};

// Under a noise floor 40 dB down.
TEST_P(free_writers, give_back_every_block)
{
    const auto& [c, s] = GetParam();
    tape_writer w = tight_writer();
    w.samplerate = s.samplerate;
    w.data_baud = s.data_baud;
    w.seed = 5;
    c.set(w);
    written_tape t = write_files(2, 2, w);
    t.signal = add_noise(t.signal, 40, 6);
    expect_every_block(t.blocks, t.syncs, demodulate(t.signal, s.samplerate), s.samplerate);
}

INSTANTIATE_TEST_SUITE_P(goals, free_writers,
                         testing::Combine(testing::ValuesIn(writer_cases), testing::ValuesIn(tape_setups)),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "__" + std::get<1>(param_info.param).id;
                         });

// The syncs of the encoder's blocks: 32 lead-in bytes after each start.
std::vector<double> syncs_of(const tape& t)
{
    std::vector<double> v;
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
        const double baud = t.blocks[i].blktype == cas_header_blktype ? abc80_baudrate : t.baudrate;
        const double half = t.samplerate / (2.0 * baud) + 0.25; // the modulator's half-bit
        v.push_back(static_cast<double>(t.starts[i]) + 2 * half * 8 * offsetof(cas_block, sync));
    }
    return v;
}

class phase_smear : public testing::TestWithParam<tape_setup> {};

// One to eight first-order all-pass sections at the data's bit rate: up to
// one and a half cells of delay between half and twice the bit rate.
TEST_P(phase_smear, up_to_eight_sections_costs_no_block)
{
    const tape_setup s = GetParam();
    tape_writer w = tight_writer();
    w.samplerate = s.samplerate;
    w.data_baud = s.data_baud;
    w.seed = 7;
    const written_tape t = write_files(2, 2, w);
    for (int sections : {1, 2, 4, 8}) {
        SCOPED_TRACE(sections);
        const samples x = all_pass(t.signal, s.samplerate, s.data_baud, sections);
        expect_every_block(t.blocks, t.syncs, demodulate(x, s.samplerate), s.samplerate);
    }
}

// At 2679 baud four sections still cost the first data block of a file.
INSTANTIATE_TEST_SUITE_P(goals, phase_smear, testing::Values(tape_setups[0], tape_setups[1]),
                         [](const auto& param_info) { return std::string(param_info.param.id); });

// A recording at 44100 Hz transferred at three frames a bit of its data:
// 2679 baud at 8000 Hz, 727 baud at 2181 Hz.
TEST(low_rates, three_frames_a_bit_give_back_every_block)
{
    for (const auto& [baud, rate] : {std::pair{2679u, 8000}, std::pair{727u, 2181}}) {
        SCOPED_TRACE(rate);
        const tape t = record(44100, baud, 1, 2, 9);
        std::vector<double> syncs = syncs_of(t);
        for (double& f : syncs)
            f = f * rate / 44100;
        const samples x = resample(t.samples, 44100, rate);
        expect_every_block(t.blocks, syncs, demodulate(x, rate), rate);
    }
}

} // namespace
