/*
 * Turns files into framed blocks and the blocks into a sampled signal, and keeps the exact times
 * that lie behind the samples. write_files makes up the records, file_blocks frames each file, and
 * write_tape sends every block bit by bit through one square_wave, which appends straight to the
 * tape's signal and changes. Time runs in fractional frames and is brought to a whole frame only
 * by a silence. All randomness comes from the writer's seed.
 */
#include "free_writer.h"

#include <algorithm>
#include <cmath>
#include <random>

std::vector<cas_block> file_blocks(const abc_name& name, std::span<const std::uint8_t> image)
{
    // A trailing partial record is dropped; an image shorter than one record gives a header alone.
    const auto records = static_cast<std::uint32_t>(image.size() / abc_record_size);
    std::vector<cas_block> v{frame_header(name, records)};
    for (std::uint32_t i = 0; i < records; ++i)
        v.push_back(frame_block(static_cast<std::int32_t>(i),
                                image.subspan(i * abc_record_size).first<abc_record_size>()));
    return v;
}

namespace {

// A square wave by its level changes, sampled as the mean over each frame.
struct square_wave {
    samples& out;
    std::vector<double>& changes;
    double amplitude;
    double t = 0;  // frame time of the latest change
    int level = 1;
    double acc = 0; // the signal's integral over the present frame so far

    // Holds the level until frame time `until`, then changes it: a cell's
    // end is the next one's change.
    void hold(double until)
    {
        // Each pass closes one frame, so t ends up inside the frame still being built. From 0 at
        // level 1 until 15.25, fifteen frames get the full amplitude and acc keeps 0.25; the next
        // hold adds -0.75, and frame 15 becomes -0.5 of the amplitude.
        while (until >= static_cast<double>(out.size()) + 1) {
            const double frame_end = static_cast<double>(out.size()) + 1;
            acc += level * (frame_end - t);
            out.push_back(static_cast<float>(amplitude * acc));
            acc = 0;
            t = frame_end;
        }
        acc += level * (until - t);
        t = until;
        level = -level;
        changes.push_back(t);
    }
    // Silence until `until`: the partial frame is closed first.
    void silence(double until)
    {
        if (t > static_cast<double>(out.size())) {
            out.push_back(static_cast<float>(amplitude * acc));
            acc = 0;
        }
        // The end is cut to a whole frame, and max keeps an end already passed from removing
        // frames.
        out.resize(std::max(out.size(), static_cast<std::size_t>(until)), 0.0f);
        t = static_cast<double>(out.size());
    }
};

} // namespace

written_tape write_tape(std::span<const cas_block> blocks, const free_writer& w)
{
    written_tape tape;
    std::mt19937_64 rng(w.seed);
    std::normal_distribution<double> gauss;
    square_wave wave{tape.signal, tape.changes, w.amplitude};
    // Half a second of silence before the first block, as after the others.
    wave.silence(0.5 * w.samplerate);
    for (const cas_block& blk : blocks) {
        const bool header = blk.blktype == cas_header_blktype;
        if (!tape.blocks.empty())
            wave.silence(wave.t + (header ? w.file_gap : w.block_gap) * w.samplerate);
        tape.blocks.push_back(blk);
        tape.starts.push_back(static_cast<std::size_t>(std::ceil(wave.t)));
        switch (w.polarity) {
        case block_polarity::same: wave.level = 1; break;
        // This block is already counted: the first sees size 1 and starts at 1, the second at -1.
        case block_polarity::alternating: wave.level = tape.blocks.size() % 2 ? 1 : -1; break;
        case block_polarity::random: wave.level = rng() % 2 ? 1 : -1; break;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w.leadin_bytes), 0);
        const auto b = block_bytes(blk);
        // The block's own lead-in and lead-out stay out, which puts the sync at index
        // leadin_bytes, where the loop below looks for it.
        bytes.insert(bytes.end(), b.begin() + offsetof(cas_block, sync), b.begin() + offsetof(cas_block, leadout));
        bytes.insert(bytes.end(), static_cast<std::size_t>(w.leadout_bytes), 0);
        const double half = w.samplerate / (2 * (header ? w.header_baud : w.data_baud));
        // The floor of a tenth keeps time moving forward under heavy jitter. The draw is made even
        // at zero jitter, so changing the jitter leaves a seed's random polarities alone.
        auto half_bit = [&](double share) { return half * std::max(0.1, share + w.jitter * gauss(rng)); };
        for (std::size_t n = 0; n < bytes.size(); ++n)
            for (int i = 0; i < 8; ++i) {
                const std::uint8_t byte = bytes[n];
                if (n == static_cast<std::size_t>(w.leadin_bytes) && i == 0)
                    tape.syncs.push_back(wave.t);
                // A change at every cell's start, another in the middle of a one.
                const double first_half = half_bit(1 + w.asymmetry / 2);
                // The two shares add up to 2, so asymmetry never alters a cell's length: 0.2 gives
                // 1.1 and 0.9.
                const double second_half = half_bit(1 - w.asymmetry / 2);
                if ((byte >> i) & 1) {
                    wave.hold(wave.t + first_half);
                    wave.hold(wave.t + second_half);
                } else {
                    wave.hold(wave.t + first_half + second_half);
                }
            }
    }
    wave.silence(wave.t + 0.5 * w.samplerate);
    return tape;
}

written_tape write_files(int files, int records, const free_writer& w)
{
    // A separate generator keeps the record bytes the same whatever the timing and polarity
    // settings.
    std::mt19937 rng(w.seed * 31u + 7u);
    std::vector<cas_block> blocks;
    for (int f = 0; f < files; ++f) {
        abc_name name = {'F', 'I', 'L', 'E', 'A', ' ', ' ', ' ', 'B', 'I', 'N', 0};
        name[4] = static_cast<std::uint8_t>('A' + f);
        std::vector<std::uint8_t> image(static_cast<std::size_t>(records) * abc_record_size);
        for (auto& b : image)
            b = static_cast<std::uint8_t>(rng());
        const std::vector<cas_block> v = file_blocks(name, image);
        blocks.insert(blocks.end(), v.begin(), v.end());
    }
    return write_tape(blocks, w);
}
