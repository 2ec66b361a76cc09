/*
 * Turns files into framed blocks, and blocks into the samples of a biphase-mark signal. Both
 * write_files overloads build their block list with file_blocks and hand it to write_tape, which
 * drives one square_wave through the gaps and half-bits and notes starts, syncs and level changes
 * on the way. Time is a fractional count of frames, so a cell need not last a whole number of
 * them. The generators used here are seeded from the writer's `seed`.
 */
#include "tape_writer.h"

#include "abc/abc_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

tape_writer tight_writer()
{
    tape_writer w;
    w.header_baud = 727;
    w.data_baud = 727;
    w.after_header = w.between_blocks = 0.05;
    w.between_files = 2;
    w.amplitude = 0.8;
    return w;
}

std::vector<cas_block> file_blocks(const abc_name& name, std::span<const std::uint8_t> image)
{
    // The division rounds down, so bytes after the last whole record are not framed.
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
    // out.size() is the index of the frame being integrated, and `t` stays within it: out.size()
    // <= t < out.size() + 1. Callers must pass times that do not run backwards.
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
        // From t = 2 at level 1 with `acc` 0, hold(3.25) stores frame 2 at full amplitude and
        // leaves 0.25 in `acc`. If the low level then lasts to frame time 4, frame 3 becomes 0.25
        // - 0.75 = -0.5 of the amplitude.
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
        // Silence ends on a whole frame. From t = 10.3 until 10.9, frame 10 is closed and the size
        // is already 11; the max keeps that frame from being cut off again, and `t` becomes 11.
        out.resize(std::max(out.size(), static_cast<std::size_t>(until)), 0.0f);
        t = static_cast<double>(out.size());
    }
};

} // namespace

written_tape write_tape(std::span<const cas_block> blocks, const tape_writer& w)
{
    written_tape tape;
    std::mt19937_64 rng(w.seed);
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> uni(0, 1);
    auto silence = [&](double s) {
        return w.random_to > w.random_from ? w.random_from + (w.random_to - w.random_from) * uni(rng) : s;
    };
    square_wave wave{tape.signal, tape.changes, w.amplitude};
    wave.silence(0.5 * w.samplerate);
    // The first block has no gap before it, so a header there leaves this at 0 and the second
    // header makes it 1.
    std::size_t file = 0;
    for (const cas_block& blk : blocks) {
        const bool header = blk.blktype == cas_header_blktype;
        if (!tape.blocks.empty()) {
            const bool after_header = tape.blocks.back().blktype == cas_header_blktype;
            double gap = silence(header ? w.between_files : after_header ? w.after_header : w.between_blocks);
            // A long pause replaces a gap that has already been drawn, so setting one does not
            // shift the random draws that follow.
            if (header)
                ++file;
            else if (w.long_pause && w.long_pause->file == file && w.long_pause->record == cas_block_number(blk))
                gap = w.long_pause->seconds;
            wave.silence(wave.t + gap * w.samplerate);
        }
        tape.blocks.push_back(blk);
        tape.starts.push_back(static_cast<std::size_t>(std::ceil(wave.t)));
        switch (w.polarity) {
        case block_polarity::same: wave.level = 1; break;
        // This block is already in the list: the first (size 1) starts high, the second low.
        case block_polarity::alternating: wave.level = tape.blocks.size() % 2 ? 1 : -1; break;
        case block_polarity::random: wave.level = rng() % 2 ? 1 : -1; break;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w.leadin), 0);
        const auto b = block_bytes(blk);
        // Only the bytes from the sync up to the lead-out are taken from the block; the zeros
        // around them are counted by the writer's own settings.
        bytes.insert(bytes.end(), b.begin() + offsetof(cas_block, sync), b.begin() + offsetof(cas_block, leadout));
        bytes.insert(bytes.end(), static_cast<std::size_t>(w.leadout), 0);
        const double baud = header ? w.header_baud : w.data_baud * w.data_factor;
        // In frames: at 44100 Hz and 727 baud, 44100 / 1454 is about 30.33.
        const double half = w.samplerate / (2 * baud);
        // The floor of a tenth keeps time moving forward however far the jitter strays, as `hold`
        // needs. The draw is made even when the jitter is 0.
        auto half_bit = [&](double share) { return half * std::max(0.1, share + w.jitter * gauss(rng)); };
        for (std::size_t n = 0; n < bytes.size(); ++n)
            for (int i = 0; i < 8; ++i) {
                const std::uint8_t byte = bytes[n];
                if (n == static_cast<std::size_t>(w.leadin) && i == 0)
                    tape.syncs.push_back(wave.t);
                // A change at every cell's start, another in the middle of a one.
                const double first_half = half_bit(1 + w.asymmetry / 2);
                // An asymmetry of 0.2 gives shares of 1.1 and 0.9, so apart from jitter the cell
                // keeps its length.
                const double second_half = half_bit(1 - w.asymmetry / 2);
                // Bits go out least significant first: the byte 1 gives one split cell and seven
                // whole ones, nine level changes in all.
                if ((byte >> i) & 1) {
                    wave.hold(wave.t + first_half);
                    wave.hold(wave.t + second_half);
                } else {
                    wave.hold(wave.t + first_half + second_half);
                }
            }
    }
    wave.silence(wave.t + 0.5 * w.samplerate);
    // Noise is added last and to the samples alone, so the recorded times remain those of the
    // noiseless wave.
    if (w.snr_db > 0)
        tape.signal = add_noise(tape.signal, w.snr_db, w.seed + 1);
    return tape;
}

written_tape write_files(int files, int records, const tape_writer& w)
{
    // The records have a generator apart from write_tape's, so changing the timing settings leaves
    // their bytes as they were.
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

written_tape write_files(const std::vector<tape_file>& files, const tape_writer& w)
{
    std::vector<cas_block> blocks;
    for (const tape_file& f : files) {
        const std::span<const std::uint8_t> contents(reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                                                     f.bytes.size());
        const std::optional<abc_file> image = make_abcfile(contents);
        if (!image)
            throw std::runtime_error("file too large");
        abc_name name{};
        if (mangle_name(name, f.name) != 0)
            throw std::runtime_error("no ABC name for " + f.name);
        const std::vector<cas_block> v = file_blocks(name, image->image);
        blocks.insert(blocks.end(), v.begin(), v.end());
    }
    return write_tape(blocks, w);
}

bool write_wav(const std::string& path, std::span<const float> x, int samplerate)
{
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf)
        return false;
    const auto n = static_cast<sf_count_t>(x.size());
    const bool ok = sf_writef_float(sf, x.data(), n) == n;
    // The close stands first in the condition so that the file is closed even after a short write.
    return sf_close(sf) == 0 && ok;
}
