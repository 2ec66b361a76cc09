#include "decode/demod/takes.h"

#include "abc/cas_block.h"
#include "decode/demod/copy_vote.h"
#include "decode/demod/lanes.h"
#include "decode/demod/signal_window.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace tarnwik::decode {

namespace {

// Frames handled at a time: the unit in which takes part and start, so that
// neither depends on how the recording is cut into pieces.
constexpr std::size_t stretch = 1024;

// Copies of one block from two takes end within this many bit cells of each
// other (two channels a cell apart in time still agree); two blocks of one
// take lie a whole block apart.
constexpr double same_place_cells = 32;

constexpr double block_cells = cas_block_bits;

// The channels' correlation is taken over about this many seconds, and only
// after the first of them. The mix is begun above one figure and ended
// below the other. Two channels of one signal under noise of their own
// correlate at S / (S + N): 0.14 at -8 dB each, where their mix, 3 dB
// better, still reads what neither does; a channel of noise, or of hum,
// against one of signal correlates at a few thousandths.
constexpr double correlation_seconds = 10;
constexpr double mix_begins = 0.08, mix_ends = 0.04;

// The mix of two channels is read alone while they correlate above one
// figure (each then carries 6 dB more signal than noise at least) and the
// power of their difference, over the last tenth of a second, stays below
// a share of the signal's (the noise of both, where their gains agree: the
// mix is then 10 dB over its noise at least). So a channel that fails all
// at once is read again within a stretch or two. Blocks are handed on a
// little later meanwhile, so that a block the failure spoils waits for the
// copies read again, which reach back over a block and its lead-in at 300
// baud.
constexpr double alone_begins = 0.9, alone_ends = 0.8;
constexpr double apart_seconds = 0.1;
constexpr double apart_begins = 0.4, apart_ends = 0.6;
constexpr double hold_seconds = 0.25;
constexpr double replay_seconds = 8;

// Where a block ends, in seconds: its start and its length at its rate.
double block_end(const tape_block& b)
{
    return b.seconds + block_cells / b.baudrate;
}

// What the decaying sums keep of themselves over one stretch.
struct decays {
    double keep;       // the correlation's
    double keep_apart; // the difference's
};

// A take's signal over the present stretch; a channel's over one before.
std::span<float> signal_of(take_set& t, std::size_t take, std::size_t slot)
{
    if (take == t.channels)
        return t.mixed;
    return std::span(t.past).subspan((slot * t.channels + take) * stretch, stretch);
}

std::span<float> signal_of(take_set& t, std::size_t take)
{
    return signal_of(t, take, t.slot);
}

// These run over every frame of every channel.

bool is_same(std::span<const float> a, std::span<const float> b)
{
    return lane_sum<std::uint32_t>(a.size(), [&](std::size_t i) { return a[i] != b[i] ? 1u : 0u; }) == 0;
}

// Over one stretch, float lanes are exact enough for a correlation.
double dot(std::span<const float> a, std::span<const float> b)
{
    return lane_sum<float>(a.size(), [&](std::size_t i) { return a[i] * b[i]; });
}

// Whether a sample sounds: -0 is silence too, and so is NaN, as everywhere
// samples are read.
std::uint32_t sounds(float v)
{
    const std::uint32_t mag = std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu;
    return mag != 0 && mag <= 0x7F800000u ? 1u : 0u;
}

bool is_silent(std::span<const float> x)
{
    return lane_sum<std::uint32_t>(x.size(), [&](std::size_t i) { return sounds(x[i]); }) == 0;
}

// A channel against the first, alone, and whether it is silent.
struct channel_sums {
    float cross = 0, power = 0;
    bool silent = true;
};

// Of the first of two channels and the second, cleaned, in one pass: each
// sum as dot() and is_silent() take it (a cleaned sample is never NaN, so it
// sounds where it is not zero, which costs less to tell).
std::array<channel_sums, 2> sums_of_pair(std::span<const float> a, std::span<const float> b)
{
    std::array<float, lane_width> aa{}, ab{}, bb{};
    std::array<std::uint32_t, lane_width> a_sounds{}, b_sounds{};
    for_each_lane(a.size(), [&](std::size_t i, std::size_t j) {
        aa[j] += a[i] * a[i];
        ab[j] += a[i] * b[i];
        bb[j] += b[i] * b[i];
        a_sounds[j] += a[i] != 0 ? 1u : 0u;
        b_sounds[j] += b[i] != 0 ? 1u : 0u;
    });
    auto total = [](const auto& acc) {
        auto s = acc[0];
        for (std::size_t j = 1; j < lane_width; ++j)
            s += acc[j];
        return s;
    };
    const float a_power = total(aa);
    return {channel_sums{a_power, a_power, total(a_sounds) == 0}, channel_sums{total(ab), total(bb), total(b_sounds) == 0}};
}

// Each channel's signal, its correlation with the first, and its weight in
// the mix: the channels that sound, each turned to agree with the first in
// polarity (a deck wired the wrong way round would otherwise cancel the
// signal), at equal weight. A silent channel is left out, so the mix of one
// live channel is that channel, frame for frame, and the two share a
// demodulator. Samples are cleaned as the demodulator cleans them (NaN is
// silence, the sums stay finite), so that a channel is always the same as
// itself.
void split_channels(take_set& t, std::span<const float> x, std::size_t n, const decays& d)
{
    const std::size_t ch = t.channels;
    using demod::clean_sample;
    if (ch == 2) { // read in order, which vectorizes
        float* left = signal_of(t, 0).data();
        float* right = signal_of(t, 1).data();
        for (std::size_t i = 0; i < n; ++i) {
            left[i] = clean_sample(x[2 * i]);
            right[i] = clean_sample(x[2 * i + 1]);
        }
    } else {
        for (std::size_t c = 0; c < ch; ++c) {
            float* to = signal_of(t, c).data();
            for_each_lane(n, [&](std::size_t i, std::size_t) { to[i] = clean_sample(x[i * ch + c]); });
        }
    }
    const std::span<const float> first = signal_of(t, 0).first(n);
    std::vector<float>& gain = t.gains; // of each channel in the mix
    gain.assign(ch, 0.0f);
    std::size_t live = 0;
    // Each channel against the first and alone, and whether it sounds: of
    // two channels in one pass, with the same sums lane by lane.
    std::array<channel_sums, 2> pair{};
    if (ch == 2)
        pair = sums_of_pair(first, signal_of(t, 1).first(n));
    const double p0 = ch == 2 ? pair[0].power : dot(first, first);
    for (std::size_t c = 0; c < ch; ++c) {
        const std::span<const float> s = signal_of(t, c).first(n);
        const double cross = c == 0 ? p0 : ch == 2 ? pair[1].cross : dot(first, s);
        const double p = c == 0 ? p0 : ch == 2 ? pair[1].power : dot(s, s);
        t.agreement[c] += cross;
        t.cross[c] = t.cross[c] * d.keep + cross;
        t.power[c] = t.power[c] * d.keep + p;
        if (c == 1) {
            // The power of this channel less the first, turned to agree with it.
            const double difference = p0 + p - 2 * (t.agreement[c] < 0 ? -cross : cross);
            t.apart = t.apart * d.keep_apart + std::max(difference, 0.0);
        }
        if (!(ch == 2 ? pair[c].silent : is_silent(s))) {
            gain[c] = t.agreement[c] < 0 ? -1.0f : 1.0f;
            ++live;
        }
    }
    for (float& g : gain)
        g /= static_cast<float>(std::max<std::size_t>(live, 1));
}

void mix_channels(take_set& t, std::size_t n)
{
    float* mix = signal_of(t, t.channels).data();
    if (t.channels == 2 && t.gains[0] != 0 && t.gains[1] != 0) {
        // Both at once, in the same steps as one after the other below.
        const float g0 = t.gains[0], g1 = t.gains[1];
        const float* s0 = signal_of(t, 0).data();
        const float* s1 = signal_of(t, 1).data();
        for_each_lane(n, [&](std::size_t i, std::size_t) {
            const float first = 0.0f + g0 * s0[i];
            mix[i] = first + g1 * s1[i];
        });
        return;
    }
    std::fill_n(mix, n, 0.0f);
    for (std::size_t c = 0; c < t.channels; ++c) {
        const float g = t.gains[c];
        if (g == 0)
            continue;
        const float* s = signal_of(t, c).data();
        for_each_lane(n, [&](std::size_t i, std::size_t) { mix[i] += g * s[i]; });
    }
}

// A take is no longer read: its group, left without takes, finishes the
// blocks under way, and goes once they are merged.
void drop_take(take_set& t, std::size_t take)
{
    for (take_group& g : t.groups) {
        const auto it = std::find(g.takes.begin(), g.takes.end(), take);
        if (it == g.takes.end())
            continue;
        g.takes.erase(it);
        if (g.takes.empty() && g.started)
            finish(g.demod, g.found);
    }
}

void feed_group(take_group& g, std::span<const float> x, int samplerate, std::uint64_t at)
{
    if (!g.started) {
        if (is_silent(x))
            return;
        g.started = true;
        g.demod = start_demodulator(samplerate, at);
    }
    feed(g.demod, x, g.found);
}

// Each channel a take again, read from as far back as the ring reaches.
void read_channels_again(take_set& t)
{
    t.mix_alone = false;
    for (std::size_t c = 0; c < t.channels; ++c) {
        take_group g;
        g.takes.push_back(c);
        for (std::size_t k = t.filled; k > 0; --k) {
            const std::size_t slot = (t.slot + t.slots - k) % t.slots;
            feed_group(g, signal_of(t, c, slot), t.samplerate, t.frames - k * stretch);
        }
        t.groups.push_back(std::move(g));
    }
}

// Begins or ends the mix as a take, by how well the channels correlate;
// and reads the mix alone while they agree closely.
void judge_takes(take_set& t, const decays& d)
{
    if (t.frames < static_cast<std::uint64_t>(t.samplerate))
        return;
    double best = 0;
    for (std::size_t c = 1; c < t.channels; ++c)
        if (t.power[0] > 0 && t.power[c] > 0)
            best = std::max(best, std::fabs(t.cross[c]) / std::sqrt(t.power[0] * t.power[c]));
    // The difference's power a frame, against the signal's (their sums decay
    // at different rates).
    double apart = std::numeric_limits<double>::infinity();
    if (t.slots > 1 && t.cross[1] != 0)
        apart = t.apart * (1 - d.keep_apart) / (std::fabs(t.cross[1]) * (1 - d.keep));
    if (t.mix_alone && (best < alone_ends || apart >= apart_ends))
        read_channels_again(t);
    const std::size_t mix = t.channels;
    if (t.mixing && best < mix_ends) {
        t.mixing = false;
        drop_take(t, mix);
    } else if (!t.mixing && best >= mix_begins) {
        t.mixing = true;
        take_group g;
        g.takes.push_back(mix);
        t.groups.push_back(std::move(g));
    }
    if (!t.mix_alone && t.mixing && best >= alone_begins && apart < apart_begins) {
        t.mix_alone = true;
        for (std::size_t c = 0; c < t.channels; ++c)
            drop_take(t, c);
    }
}

// Takes of a group whose signal left the first one's in this stretch go on
// in groups of their own, from the state the group had before it.
void part_groups(take_set& t, std::size_t n)
{
    const std::size_t count = t.groups.size();
    for (std::size_t gi = 0; gi < count; ++gi) {
        std::vector<std::size_t> left;
        {
            take_group& g = t.groups[gi];
            if (g.takes.empty())
                continue;
            const std::span<const float> lead = signal_of(t, g.takes[0]).first(n);
            auto same = [&](std::size_t take) { return is_same(signal_of(t, take).first(n), lead); };
            const auto parted = std::stable_partition(g.takes.begin() + 1, g.takes.end(), same);
            left.assign(parted, g.takes.end());
            g.takes.erase(parted, g.takes.end());
        }
        while (!left.empty()) {
            take_group split;
            split.started = t.groups[gi].started;
            split.demod = t.groups[gi].demod;
            // The first take leads its group whatever its samples compare as.
            const std::span<const float> lead = signal_of(t, left[0]).first(n);
            split.takes.push_back(left[0]);
            left.erase(left.begin());
            for (auto it = left.begin(); it != left.end();) {
                if (is_same(signal_of(t, *it).first(n), lead)) {
                    split.takes.push_back(*it);
                    it = left.erase(it);
                } else {
                    ++it;
                }
            }
            t.groups.push_back(std::move(split));
        }
    }
}

// The ring holds the present stretch: it grows as the signal comes, so that
// memory follows what is read and not the rate a header claims, and never
// beyond its whole size.
void grow_ring(take_set& t)
{
    const std::size_t need = (t.slot + 1) * t.channels * stretch;
    if (need <= t.past.size())
        return;
    if (need > t.past.capacity())
        t.past.reserve(std::min(t.slots * t.channels * stretch, 2 * need));
    t.past.resize(need);
}

void take_stretch(take_set& t, std::span<const float> x)
{
    const std::size_t n = x.size() / t.channels;
    if (t.channels == 1) {
        feed_group(t.groups[0], x, t.samplerate, t.frames);
    } else {
        const decays d{std::exp(-static_cast<double>(n) / (correlation_seconds * t.samplerate)),
                       std::exp(-static_cast<double>(n) / (apart_seconds * t.samplerate))};
        grow_ring(t);
        split_channels(t, x, n, d);
        judge_takes(t, d);
        if (t.mixing)
            mix_channels(t, n);
        part_groups(t, n);
        for (take_group& g : t.groups)
            if (!g.takes.empty())
                feed_group(g, signal_of(t, g.takes[0]).first(n), t.samplerate, t.frames);
        t.slot = (t.slot + 1) % t.slots;
        t.filled = std::min(t.filled + 1, t.slots - 1);
    }
    t.frames += n;
}

// Of copies of one block, an intact one, of those the one most agree with,
// and of those the one that sounded best.
tape_block best_copy(std::span<const tape_block> copies)
{
    return most_agreed(
        copies,
        [](const tape_block& a, const tape_block& b) {
            return is_block_intact(a.blk) && is_block_intact(b.blk) &&
                   std::memcmp(&a.blk, &b.blk, sizeof(cas_block)) == 0;
        },
        sounds_better);
}

// Hands on, in order of time, each block that no take can add a copy to any
// more, merged with the copies the other takes found.
void merge(take_set& t, bool ended, std::vector<tape_block>& out)
{
    if (t.groups.size() == 1 && !t.mix_alone) {
        take_group& g = t.groups[0];
        for (const tape_block& b : g.found)
            t.handed_until = std::max(t.handed_until, block_end(b));
        out.insert(out.end(), g.found.begin(), g.found.end());
        g.found.clear();
        return;
    }
    // Every block a take still finds ends after this frame time.
    double settled_at = std::numeric_limits<double>::infinity();
    if (!ended)
        for (const take_group& g : t.groups)
            if (!g.takes.empty())
                settled_at = std::min(settled_at, g.started ? settled(g.demod) : static_cast<double>(t.frames));
    if (t.mix_alone)
        settled_at -= hold_seconds * t.samplerate;
    std::vector<std::size_t> heads(t.groups.size(), 0);
    std::vector<tape_block> copies;
    for (;;) {
        const tape_block* first = nullptr;
        for (std::size_t gi = 0; gi < t.groups.size(); ++gi) {
            const auto& found = t.groups[gi].found;
            if (heads[gi] < found.size() && (!first || block_end(found[heads[gi]]) < block_end(*first)))
                first = &found[heads[gi]];
        }
        if (!first)
            break;
        const double end = block_end(*first), room = same_place_cells / first->baudrate;
        if ((end + room) * t.samplerate >= settled_at)
            break;
        copies.clear();
        for (std::size_t gi = 0; gi < t.groups.size(); ++gi) {
            const auto& found = t.groups[gi].found;
            if (heads[gi] < found.size() && block_end(found[heads[gi]]) <= end + room)
                copies.push_back(found[heads[gi]++]);
        }
        // Copies read again of a block handed on already are late.
        if (end <= t.handed_until + room)
            continue;
        t.handed_until = end;
        out.push_back(best_copy(copies));
    }
    for (std::size_t gi = 0; gi < t.groups.size(); ++gi) {
        auto& found = t.groups[gi].found;
        found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(heads[gi]));
    }
    std::erase_if(t.groups, [](const take_group& g) { return g.takes.empty() && g.found.empty(); });
}

// Frames short of a whole stretch wait for the rest. (Not vector::insert
// from a span: GCC 14 at -O3 sees an overflow there that cannot happen.)
void wait_for_more(take_set& t, std::span<const float> frames)
{
    const std::size_t had = t.waiting.size();
    t.waiting.resize(had + frames.size());
    std::copy(frames.begin(), frames.end(), t.waiting.begin() + static_cast<std::ptrdiff_t>(had));
}

} // namespace

take_set start_takes(int samplerate, int channels)
{
    take_set t;
    t.samplerate = samplerate;
    t.channels = static_cast<std::size_t>(std::max(channels, 1));
    t.takes = t.channels > 1 ? t.channels + 1 : 1;
    take_group all;
    for (std::size_t k = 0; k < t.takes; ++k)
        all.takes.push_back(k);
    t.groups.push_back(std::move(all));
    t.agreement.assign(t.channels, 0.0);
    t.cross.assign(t.channels, 0.0);
    t.power.assign(t.channels, 0.0);
    if (t.channels > 1) {
        // Two channels keep their last seconds; more are always read apart.
        if (t.channels == 2)
            t.slots = static_cast<std::size_t>(std::ceil(replay_seconds * samplerate / stretch)) + 1;
        t.mixed.assign(stretch, 0.0f);
    }
    return t;
}

void feed_frames(take_set& t, std::span<const float> frames, std::vector<tape_block>& out)
{
    const std::size_t whole = stretch * t.channels;
    std::size_t i = 0;
    if (!t.waiting.empty()) {
        i = std::min(frames.size(), whole - t.waiting.size());
        wait_for_more(t, frames.first(i));
        if (t.waiting.size() < whole)
            return;
        take_stretch(t, t.waiting);
        t.waiting.clear();
    }
    for (; frames.size() - i >= whole; i += whole)
        take_stretch(t, frames.subspan(i, whole));
    wait_for_more(t, frames.subspan(i));
    merge(t, false, out);
}

void finish_takes(take_set& t, std::vector<tape_block>& out)
{
    if (!t.waiting.empty())
        take_stretch(t, t.waiting);
    t.waiting.clear();
    for (take_group& g : t.groups)
        if (g.started && !g.takes.empty())
            finish(g.demod, g.found);
    merge(t, true, out);
}

} // namespace tarnwik::decode
