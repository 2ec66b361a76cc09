/*
 * Builds a recording on one track whose position is a fraction of a frame, so block timing need
 * not line up with the sample rate. Each file is cut into records, each record framed as a block,
 * the block's bytes turned into alternating levels, and those averaged into frames. Half a second
 * of silence opens and closes the tape. Starting levels, drawn silences and jitter share one
 * generator, so adding or reordering a draw changes everything after it for the same seed.
 */
#include "other_writer.h"

#include "abc/abc_file.h"
#include "abc/abc_name.h"
#include "abc/cas_block.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

namespace {

// The signal as it is laid down: levels held for spans of time, each frame
// the mean of the signal over it.
struct track {
    samples x;
    double t = 0; // in frames

    void hold(double frames, float level)
    {
        // A frame split between two holds collects a share from each. From t = 0.25, holding 1.5
        // frames at level 1 adds 0.75 to frame 0 and 0.75 to frame 1, leaving t at 1.75. Silence
        // adds nothing but must still lengthen x.
        const double end = t + frames;
        const auto need = static_cast<std::size_t>(std::ceil(end)) + 1;
        if (x.size() < need)
            x.resize(need, 0.0f);
        if (level == 0.0f) {
            t = end;
            return;
        }
        while (t < end) {
            const double frame = std::floor(t);
            const double next = std::min(end, frame + 1);
            x[static_cast<std::size_t>(frame)] += static_cast<float>(level * (next - t));
            t = next;
        }
    }
};

// One block in biphase-mark code: every cell begins with a change of
// level, a one changes again half-way.
void send_block(track& tr, const other_writer& w, std::span<const std::uint8_t> bytes, double baud,
                float& level, std::mt19937& rng)
{
    std::normal_distribution<double> jitter(0, w.jitter);
    // Length of half a cell in frames, about 30.3 at the default rates.
    const double half = w.samplerate / (2 * baud);
    for (std::uint8_t byte : bytes)
        for (int bit = 0; bit < 8; ++bit) {
            // Bits go out lowest first. From level +1, byte 0x01 sends -1, +1 for its one, then
            // -1, -1 for the first zero.
            const bool one = (byte >> bit) & 1;
            for (int h = 0; h < 2; ++h) {
                if (h == 0 || one)
                    level = -level;
                // What the first half gains the second loses, so the cell length and the baud rate
                // hold.
                const double skew = h == 0 ? 1 + w.asymmetry : 1 - w.asymmetry;
                tr.hold(half * skew * (1 + (w.jitter > 0 ? jitter(rng) : 0)), level * static_cast<float>(w.amplitude));
            }
        }
}

// The bytes a block sends: its lead-in, sync through checksum, its lead-out.
std::vector<std::uint8_t> block_bytes_sent(const cas_block& b, const other_writer& w)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w.leadin), 0x00);
    const std::span<const std::uint8_t, sizeof(cas_block)> all = block_bytes(b);
    // The block's first 32 bytes are replaced by this writer's own lead-in; 263 bytes are taken
    // from it.
    out.insert(out.end(), all.begin() + 32, all.begin() + 295);
    out.resize(out.size() + static_cast<std::size_t>(w.leadout), 0x00);
    return out;
}

} // namespace

samples write_tape(const other_writer& w, const std::vector<tape_file>& files)
{
    std::mt19937 rng(w.seed);
    std::uniform_real_distribution<double> uni(0, 1);
    auto silence = [&](double s) {
        return w.random_to > w.random_from ? w.random_from + (w.random_to - w.random_from) * uni(rng) : s;
    };
    track tr;
    tr.hold(0.5 * w.samplerate, 0.0f);
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
        const tape_file& f = files[fi];
        const std::span<const std::uint8_t> contents(reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                                                     f.bytes.size());
        const std::optional<abc_file> image = make_abcfile(contents);
        if (!image)
            throw std::runtime_error("file too large");
        abc_name name{};
        if (mangle_name(name, f.name) != 0)
            throw std::runtime_error("no ABC name for " + f.name);
        const auto records = static_cast<std::uint32_t>(image->image.size() / abc_record_size);
        if (fi > 0)
            tr.hold(silence(w.between_files) * w.samplerate, 0.0f);
        float level = uni(rng) < 0.5 ? 1.0f : -1.0f;
        send_block(tr, w, block_bytes_sent(frame_header(name, records), w), w.header_baud, level, rng);
        for (std::uint32_t k = 0; k < records; ++k) {
            double gap = silence(k == 0 ? w.after_header : w.between_blocks);
            // The ordinary gap is drawn even when replaced, so a long pause does not shift later
            // random draws.
            if (w.long_pause && w.long_pause->file == fi && w.long_pause->record == k)
                gap = w.long_pause->seconds;
            tr.hold(gap * w.samplerate, 0.0f);
            const cas_block blk = frame_block(static_cast<std::int32_t>(k),
                                              std::span(image->image).subspan(k * abc_record_size).first<abc_record_size>());
            level = uni(rng) < 0.5 ? 1.0f : -1.0f;
            send_block(tr, w, block_bytes_sent(blk, w), w.data_baud * w.data_factor, level, rng);
        }
    }
    tr.hold(0.5 * w.samplerate, 0.0f);
    // The noise covers the silences too, though its level is reckoned from the nonzero frames.
    return w.snr_db > 0 ? add_noise(tr.x, w.snr_db, w.seed + 1) : tr.x;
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
    // Closing comes first in the test so that it happens even after a short write.
    return sf_close(sf) == 0 && ok;
}
