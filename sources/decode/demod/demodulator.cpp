#include "decode/demod/demodulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tarnwik::decode {

namespace {

// Frames dropped from the front of what is held, at a time at least.
constexpr std::size_t held_dropped = 1 << 16;

// Storage for more than this many seconds of frames is given back when it
// is far more than is held: the longest ordinary waits (a block read at the
// slowest rate, and the search after it) grow less.
constexpr double held_given_back_seconds = 16;

// Frame times beyond this are no place in any signal.
constexpr double frame_limit = 9007199254740992.0; // 2^53

// The earliest place the search can start again at after the block that
// follows this lead-in: not before the lead-in.
double earliest_resume(const demod::leadin& li)
{
    return li.boundary;
}

// Appends the piece to what is held, dropping what is no longer needed when
// that is twice what is: so each frame is moved at most half a time on
// average, and no more than three times what is needed is held. Storage a
// rare long wait grew (seconds of a lead-in, or of noise taken for one) is
// given back once it is mostly dead, so that the most memory is what the
// demodulators hold at once, not the sum of the most each ever held, which
// grows with the recording's length.
void hold(demodulator& d, std::span<const float> piece)
{
    const std::size_t dead = std::min(d.kept, d.origin + d.held.size()) - d.origin;
    if (dead >= held_dropped && dead >= 2 * (d.held.size() - dead)) {
        d.held.erase(d.held.begin(), d.held.begin() + static_cast<std::ptrdiff_t>(dead));
        d.origin += dead;
        const auto long_wait = static_cast<std::size_t>(held_given_back_seconds * d.samplerate);
        if (d.held.capacity() >= long_wait && d.held.capacity() > 4 * (d.held.size() + held_dropped))
            d.held.shrink_to_fit();
    }
    d.held.insert(d.held.end(), piece.begin(), piece.end());
}

// Searches and reads as far as the window allows.
void advance(demodulator& d, const demod::signal_window& w, std::vector<tape_block>& found)
{
    for (;;) {
        if (!d.reading) {
            const std::optional<demod::leadin> li = demod::continue_search(d.search, w);
            d.kept = std::max(d.kept, demod::search_keeps(d.search));
            if (!li)
                return;
            demod::start_reading(d.block, d.samplerate, *li, d.kept);
            d.reading = true;
        }
        const std::optional<demod::block_result> r = demod::continue_reading(d.block, w);
        if (!r) {
            const double resume = earliest_resume(d.block.li);
            const std::size_t restart = resume > 0 && resume < frame_limit
                                            ? demod::search_keeps(static_cast<std::size_t>(resume))
                                            : 0;
            d.kept = std::max(d.kept, std::min({demod::reading_keeps(d.block), demod::search_keeps(d.search), restart}));
            return;
        }
        d.reading = false;
        if (r->block)
            found.push_back(*r->block);
        // Without a resume the scan goes on with the runs it has seen.
        if (!r->resume)
            continue;
        if (!(*r->resume < frame_limit)) {
            d.pos = SIZE_MAX; // never: as at the end of the signal
            return;
        }
        d.pos = std::max(d.pos + 1, static_cast<std::size_t>(std::max(0.0, *r->resume)));
        demod::start_search(d.search, d.pos);
    }
}

// Below this rate the signal is read at twice its rate: 2679 baud has
// four frames a bit and more above it.
constexpr int upsampled_below = 11025;

// The interpolation filter: a sinc windowed (Blackman) over the taps either
// side, at the half-way points between the input frames.
constexpr int taps = upsampler::taps;
const std::array<float, taps> half_way = [] {
    std::array<float, taps> c{};
    constexpr double pi = std::numbers::pi;
    for (int k = 0; k < taps; ++k) {
        const double t = k + 0.5, r = t / (taps + 0.5);
        const double window = 0.42 + 0.5 * std::cos(pi * r) + 0.08 * std::cos(2 * pi * r);
        c[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(pi * t) / (pi * t) * window);
    }
    return c;
}();

// Two frames for each input frame whose taps have all come: the frame
// itself and the one half-way to the next. The first input frame has zeros
// before it; `ends` adds zeros after the last, so every frame is made.
std::span<const float> upsample(upsampler& u, std::span<const float> piece, bool ends)
{
    u.held.insert(u.held.end(), piece.begin(), piece.end());
    if (ends)
        u.held.insert(u.held.end(), taps, 0.0f);
    u.out.clear();
    // Frame m of held, with taps before and after it.
    std::size_t m = taps - 1;
    for (; m + taps < u.held.size(); ++m) {
        float mid = 0;
        for (std::size_t k = 0; k < taps; ++k)
            mid += half_way[k] * (demod::clean_sample(u.held[m - k]) + demod::clean_sample(u.held[m + 1 + k]));
        u.out.push_back(u.held[m]);
        u.out.push_back(mid);
    }
    u.held.erase(u.held.begin(), u.held.begin() + static_cast<std::ptrdiff_t>(m - (taps - 1)));
    return u.out;
}

} // namespace

demodulator start_demodulator(int samplerate, std::size_t first)
{
    demodulator d;
    d.factor = samplerate > 0 && samplerate < upsampled_below ? 2 : 1;
    d.samplerate = samplerate * d.factor;
    first *= static_cast<std::size_t>(d.factor);
    d.origin = d.kept = d.pos = first;
    d.up.held.assign(taps - 1, 0.0f);
    demod::start_search(d.search, first);
    if (samplerate <= 0)
        d.pos = SIZE_MAX;
    return d;
}

void feed(demodulator& d, std::span<const float> piece, std::vector<tape_block>& found)
{
    if (d.pos == SIZE_MAX)
        return;
    hold(d, d.factor == 1 ? piece : upsample(d.up, piece, false));
    advance(d, {d.held, d.origin, false}, found);
}

void finish(demodulator& d, std::vector<tape_block>& found)
{
    if (d.pos == SIZE_MAX)
        return;
    if (d.factor != 1)
        hold(d, upsample(d.up, {}, true));
    advance(d, {d.held, d.origin, true}, found);
    d.pos = SIZE_MAX;
    d.held.clear();
}

double settled(const demodulator& d)
{
    if (d.pos == SIZE_MAX)
        return frame_limit;
    const double scan = demod::search_settled(d.search);
    return (d.reading ? std::min(earliest_resume(d.block.li), scan) : scan) / d.factor;
}

std::vector<tape_block> demodulate(std::span<const float> signal, int samplerate)
{
    std::vector<tape_block> found;
    demodulator d = start_demodulator(samplerate);
    if (d.pos == SIZE_MAX)
        return found;
    if (d.factor != 1) {
        feed(d, signal, found);
        finish(d, found);
        return found;
    }
    // The whole signal is there to read: nothing need be held.
    advance(d, {signal, 0, true}, found);
    return found;
}

} // namespace tarnwik::decode
