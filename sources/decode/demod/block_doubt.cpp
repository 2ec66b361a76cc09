#include "decode/demod/block_doubt.h"

#include "abc/cas_block.h"
#include "decode/demod/median.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwik::decode {

namespace {

// The bits after the STX: blktype, number and data (in the sum), ETX, the
// checksum low byte first, the lead-out (checked by nothing).
constexpr std::size_t summed_bytes = cas_etx_offset - cas_blktype_offset; // before ETX
constexpr int etx_bit = 8 * static_cast<int>(summed_bytes);
constexpr int csum_bit = etx_bit + 8, leadout_bit = csum_bit + 16, block_bits = leadout_bit + 8;

// Odds against the reading taken above which a block is doubtful: one in a
// thousand. The odds come out high rather than low (hundreds of passing
// blocks at the noise edge with odds up to a hundred times this were all
// right), and every wrong one measured had odds far above it.
constexpr double doubt_limit = 1e-3;
// Decisions surer than this are taken as they are. Of the others, the most
// doubtful are weighed in every combination; the rest in pairs, and in
// larger sets only by a bound from above.
constexpr double weak_odds = 1e-7;
constexpr float min_shape = 0.05f; // a pattern's changes at nothing tell no shape
// A margin this many times the noise has odds below weak_odds however the
// amplitude faded: most decisions need no more than this test.
constexpr double sure_margin = 5.5;
constexpr std::size_t weighed = 20;
// A mend of a block that fails: the weakest decisions it is sought among,
// the least odds of the set it turns over, and the most sets it may try
// (one block in 4096 whose errors lie elsewhere passes by chance).
constexpr std::size_t mend_candidates = 32;
constexpr double mend_odds = 1e-4;
constexpr std::size_t most_mend_sets = 16;
// The least part of decisions taken to lie in a fade, found or not: a
// decision at nothing in an otherwise clean block is a guess, not a 20-sigma
// certainty.
constexpr double min_fade = 1e-6;
// Noise no smaller than this part of the amplitude: a clean recording's
// decisions all lie at one size, and one that lay at nothing is a guess.
constexpr double min_noise = 0.02;
// The median spread of Gaussian noise about the median of seven values that
// hold the value itself is 0.551 of its deviation (about the true mean,
// 1 / 1.4826 = 0.674: the median of seven moves with the value).
constexpr double spread_to_deviation = 1 / 0.551;
// A count of faded decisions that noise alone makes at least this often is
// taken for noise.
constexpr double noise_fade_chance = 1e-4;
// Decisions either side that the amplitude at a boundary is taken from.
constexpr std::size_t local_span = 3;
// What shapes a level change besides the amplitude: the bits around it. A
// worn head or a low-pass filter softens some patterns far more than
// others, and further out than the cells beside the change: each pattern of
// the three cells either side has its own shape where the block holds
// enough of it, else the pattern of the two either side.
struct pattern_context {
    int before, after; // cells
    std::size_t min_count; // decisions a pattern's shape is taken from
};
constexpr pattern_context wide_patterns{3, 3, 8}, narrow_patterns{2, 2, 16};

bool passes(std::span<const std::uint8_t> r)
{
    std::array<std::uint8_t, sizeof(cas_block)> raw{};
    if (r.size() != raw.size() - offsetof(cas_block, stx))
        return false;
    std::copy(r.begin(), r.end(), raw.begin() + offsetof(cas_block, stx));
    return is_block_intact(std::bit_cast<cas_block>(raw));
}

// What turning bit j over does to the sum of the summed bytes less the
// checksum; nothing for ETX, which no passing reading changes.
std::optional<int> turn_over(std::span<const std::uint8_t> r, int j)
{
    const int p = j % 8;
    const int sign = (r[1 + static_cast<std::size_t>(j / 8)] >> p & 1) ? -1 : 1;
    if (j < etx_bit)
        return sign << p;
    if (j < csum_bit)
        return std::nullopt;
    if (j < leadout_bit)
        return -sign * (1 << (j - csum_bit));
    return 0;
}

double tail(double z) // the Gaussian tail beyond z
{
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

double density(double z)
{
    return std::exp(-z * z / 2) / std::sqrt(2 * 3.14159265358979323846);
}

// Whether noise alone, making `expected` faded decisions a block, makes
// `count` or more of them at least noise_fade_chance of the time.
bool noise_makes(std::size_t count, double expected)
{
    double term = std::exp(-expected), below = 0; // Poisson
    for (std::size_t k = 0; k < count; ++k) {
        below += term;
        term *= expected / static_cast<double>(k + 1);
    }
    return 1 - below >= noise_fade_chance;
}

// The odds that a level decision of margin x went the other way, with the
// block's amplitude and noise. Most decisions see the full amplitude; a
// `fade` part of them (a dropout, a worn spot) see any amplitude down to
// nothing. There a margin at the noise tells nothing, however sure it
// would be at the full amplitude.
double odds_against(double x, double amp, double noise, double fade)
{
    if (!(amp > 0))
        return 1; // no signal around it: a guess
    const double full = std::exp(-2 * amp * x / (noise * noise));
    if (fade <= 0 || x >= amp)
        return full;
    const double z = x / noise, a = amp / noise;
    const double other = (1 - fade) * density(z + a) + fade / a * (tail(z) - tail(z + a));
    const double taken = (1 - fade) * density(z - a) + fade / a * (1 - tail(a - z) - tail(z));
    return std::max(full, other / taken);
}

bool bit_at(std::span<const std::uint8_t> r, int bit) // 0 past the block
{
    return bit >= 0 && bit < block_bits && (r[1 + static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1);
}

// The bits of the cells around boundary j, as a number.
std::size_t pattern_at(std::span<const std::uint8_t> r, int j, const pattern_context& c)
{
    std::size_t p = 0;
    for (int bit = j - c.before; bit < j + c.after; ++bit)
        p = p << 1 | (bit_at(r, bit) ? 1u : 0u);
    return p;
}

// Sizes (floats not below +0, NaN not among them) order as their bits do,
// as unsigned numbers: they are ordered by the bits, without comparisons
// whose branches a block's own values would make hard to foretell.
constexpr std::uint32_t infinity_bits = 0x7F800000u; // above it: NaN, or the sign set

// The median of sizes, as median() takes it, by a histogram of the span of
// their bits, narrowed to the bin that holds the middle rank until few are
// left; of other values, median() itself.
double median_of_sizes(std::span<const float> v)
{
    std::vector<std::uint32_t> x(v.size());
    std::uint32_t worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = std::bit_cast<std::uint32_t>(v[i]);
        worst = std::max(worst, x[i]);
    }
    if (x.empty() || worst > infinity_bits)
        return median(std::vector<float>(v.begin(), v.end()));
    constexpr int bin_bits = 10;
    constexpr std::size_t few = 32;
    std::size_t n = x.size(), k = n / 2;
    while (n > few) {
        std::uint32_t lo = x[0], hi = x[0];
        for (std::size_t i = 1; i < n; ++i) {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        if (lo == hi)
            return std::bit_cast<float>(lo);
        const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - bin_bits);
        std::array<std::uint32_t, std::size_t{1} << bin_bits> count{};
        for (std::size_t i = 0; i < n; ++i)
            ++count[(x[i] - lo) >> shift];
        std::uint32_t bin = 0;
        std::size_t below = 0;
        while (below + count[bin] <= k)
            below += count[bin++];
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t b = x[i];
            x[kept] = b;
            kept += ((b - lo) >> shift) == bin ? 1u : 0u;
        }
        n = kept;
        k -= below;
    }
    const auto first = x.begin(), mid = first + static_cast<std::ptrdiff_t>(k);
    std::nth_element(first, mid, first + static_cast<std::ptrdiff_t>(n));
    return std::bit_cast<float>(*mid);
}

// The decisions whose ratio is above 0, in order of it: a radix sort on its
// bits, with the decision's place below them.
std::vector<std::uint16_t> in_order(std::span<const float> ratio)
{
    std::vector<std::uint64_t> keys, moved;
    keys.reserve(ratio.size());
    for (std::size_t j = 0; j < ratio.size(); ++j)
        if (ratio[j] > 0)
            keys.push_back(std::uint64_t{std::bit_cast<std::uint32_t>(ratio[j])} << 32 | j);
    moved.resize(keys.size());
    constexpr int digit_bits = 11;
    constexpr std::size_t digits = std::size_t{1} << digit_bits;
    for (int shift = 32; shift < 64; shift += digit_bits) {
        std::array<std::uint32_t, digits> count{};
        for (const std::uint64_t key : keys)
            ++count[key >> shift & (digits - 1)];
        // A digit that all share orders nothing.
        if (count[keys.empty() ? 0 : keys[0] >> shift & (digits - 1)] == keys.size())
            continue;
        std::uint32_t at = 0;
        for (std::uint32_t& c : count)
            at += std::exchange(c, at);
        for (const std::uint64_t key : keys)
            moved[count[key >> shift & (digits - 1)]++] = key;
        keys.swap(moved);
    }
    std::vector<std::uint16_t> order(keys.size());
    static_assert(block_bits < 0xFFFF);
    for (std::size_t i = 0; i < keys.size(); ++i)
        order[i] = static_cast<std::uint16_t>(keys[i]);
    return order;
}

constexpr int max_pattern_cells = 6;
static_assert(wide_patterns.before + wide_patterns.after <= max_pattern_cells &&
              narrow_patterns.before + narrow_patterns.after <= max_pattern_cells);

// Each decision's shape in these patterns: the median of its pattern's
// changes against those around them, where the block holds enough of it
// (else 0). `order`: the decisions with a ratio above 0, in order of it.
std::vector<float> pattern_shapes(std::span<const std::uint8_t> r, std::span<const float> ratio,
                                  std::span<const std::uint16_t> order, const pattern_context& c)
{
    const std::size_t n = ratio.size();
    const std::size_t patterns = std::size_t{1} << (c.before + c.after);
    // Boundary by boundary, the pattern slides on by a cell.
    std::vector<std::uint8_t> pattern(n);
    std::size_t p = pattern_at(r, 0, c);
    for (std::size_t j = 0; j < n; ++j) {
        pattern[j] = static_cast<std::uint8_t>(p);
        p = (p << 1 | (bit_at(r, static_cast<int>(j) + c.after) ? 1u : 0u)) & (patterns - 1);
    }
    constexpr std::size_t most_patterns = std::size_t{1} << max_pattern_cells;
    std::array<std::size_t, most_patterns> count{}, seen{};
    for (const std::uint16_t j : order)
        ++count[pattern[j]];
    // Each pattern's middle one, as median() takes it, where it comes in order.
    std::array<float, most_patterns> shape_of{};
    for (const std::uint16_t j : order) {
        const std::uint8_t q = pattern[j];
        if (seen[q]++ == count[q] / 2 && count[q] >= c.min_count)
            shape_of[q] = ratio[j];
    }
    std::vector<float> out(n);
    for (std::size_t j = 0; j < n; ++j)
        out[j] = shape_of[pattern[j]];
    return out;
}

struct weak_decision {
    int boundary;
    double odds; // that its level went the other way
    bool weighed = false;
};

// What flipping the level at boundary j does to the sum less the checksum.
std::uint16_t flip_change(std::span<const std::uint8_t> r, int j)
{
    return static_cast<std::uint16_t>(*turn_over(r, j - 1) + *turn_over(r, j));
}

// The median of seven by a network of compare-exchanges: no branches, so
// the loop over every decision vectorizes.
float median_of_seven(std::array<float, 7> a)
{
    static_assert(2 * local_span + 1 == 7);
    auto order = [&a](std::size_t i, std::size_t j) {
        const float lo = std::min(a[i], a[j]), hi = std::max(a[i], a[j]);
        a[i] = lo;
        a[j] = hi;
    };
    order(0, 5), order(0, 3), order(1, 6), order(2, 4), order(0, 1), order(3, 5), order(2, 6);
    order(2, 3), order(3, 6), order(4, 5), order(1, 4), order(1, 3), order(3, 4);
    return a[3];
}

// The median of each value with the local_span either side (fewer at the
// ends).
std::vector<float> local_medians(std::span<const float> x)
{
    std::vector<float> m(x.size());
    const float* p = x.data();
    for (std::size_t j = local_span; j + local_span < x.size(); ++j)
        m[j] = median_of_seven({p[j - 3], p[j - 2], p[j - 1], p[j], p[j + 1], p[j + 2], p[j + 3]});
    std::array<float, 2 * local_span + 1> around;
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (j == local_span && x.size() > 2 * local_span)
            j = x.size() - local_span; // the middle is done
        const std::size_t from = j < local_span ? 0 : j - local_span;
        const std::size_t to = std::min(x.size(), j + local_span + 1);
        const auto n = static_cast<std::ptrdiff_t>(to - from);
        std::copy(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(to),
                  around.begin());
        std::nth_element(around.begin(), around.begin() + n / 2, around.begin() + n);
        m[j] = around[static_cast<std::size_t>(n / 2)];
    }
    return m;
}

// The summed odds of every nonempty set of these decisions whose flips leave
// the block passing. Boundaries side by side share a bit, which two flips
// turn over twice: a flip's right bit is settled with the next boundary.
double passing_odds(std::span<const std::uint8_t> r, std::span<const weak_decision> weak)
{
    constexpr std::size_t sums = 1 << 16;
    // [pending][sum]: pending when the last boundary flipped and its right
    // bit has yet to be turned over.
    std::array<std::vector<double>, 2> odds{std::vector<double>(sums), std::vector<double>(sums)};
    std::array<std::vector<double>, 2> next{std::vector<double>(sums), std::vector<double>(sums)};
    odds[0][0] = 1;
    auto settle = [&](int bit) {
        const auto d = static_cast<std::uint16_t>(*turn_over(r, bit));
        for (std::size_t s = 0; s < sums; ++s)
            odds[0][static_cast<std::uint16_t>(s + d)] += std::exchange(odds[1][s], 0.0);
    };
    int last = -2;
    for (const weak_decision& w : weak) {
        const int left = w.boundary - 1;
        if (left != last && last >= 0)
            settle(last);
        const bool shared = left == last; // bit `left` is last's right bit
        const auto d = static_cast<std::uint16_t>(*turn_over(r, left));
        for (auto& n : next)
            std::fill(n.begin(), n.end(), 0.0);
        for (int pending = 0; pending < 2; ++pending)
            for (std::size_t s = 0; s < sums; ++s) {
                const double o = odds[static_cast<std::size_t>(pending)][s];
                if (o == 0)
                    continue;
                // Not flipped: bit `left` turns over when last flipped.
                const bool turned = shared && pending;
                next[0][static_cast<std::uint16_t>(s + (turned ? d : 0))] += o;
                // Flipped: it turns over unless last flipped too.
                const bool turned_flip = !(shared && pending);
                next[1][static_cast<std::uint16_t>(s + (turned_flip ? d : 0))] += o * w.odds;
            }
        std::swap(odds, next);
        last = w.boundary;
    }
    if (last >= 0)
        settle(last);
    return odds[0][0] - 1;
}

// The summed odds of the pairs of these decisions (in order of boundary)
// whose flips leave the block passing. Side by side, two flips leave their
// shared bit as it was.
double pair_odds(std::span<const std::uint8_t> r, std::span<const weak_decision> weak)
{
    std::unordered_map<std::uint16_t, double> by_change;
    double odds = 0;
    for (std::size_t i = 0; i < weak.size(); ++i) {
        const weak_decision& w = weak[i];
        const std::uint16_t d = flip_change(r, w.boundary);
        if (const auto it = by_change.find(static_cast<std::uint16_t>(-d)); it != by_change.end())
            odds += it->second * w.odds;
        by_change[d] += w.odds;
        if (i > 0 && weak[i - 1].boundary + 1 == w.boundary) {
            const weak_decision& v = weak[i - 1];
            const auto counted = static_cast<std::uint16_t>(flip_change(r, v.boundary) + d);
            const auto real = static_cast<std::uint16_t>(*turn_over(r, v.boundary - 1) +
                                                         *turn_over(r, w.boundary));
            odds += v.odds * w.odds * ((real == 0 ? 1 : 0) - (counted == 0 ? 1 : 0));
        }
    }
    return odds;
}

// Sums over the sets of three or more of these decisions of their odds:
// from the product of (1 + odds), less the sets of none, one and two.
double odds_of_larger_sets(std::span<const weak_decision> weak)
{
    double product = 1, one = 0, squares = 0;
    for (const weak_decision& w : weak) {
        product *= 1 + w.odds;
        one += w.odds;
        squares += w.odds * w.odds;
    }
    return product - 1 - one - (one * one - squares) / 2;
}

// What the decisions of a block say of themselves: the amplitude each saw,
// the noise, and the part of them that faded.
struct decision_model {
    std::vector<float> local;
    double noise = 0, fade = 0;
};

std::optional<decision_model> model_decisions(std::span<const std::uint8_t> received, std::span<const float> margins)
{
    // The amplitude each decision saw: the median of those around it (so
    // that hum, a pumping level or a slow fade is no noise), times what the
    // half-bits around it make of a change (a worn head or a low-pass filter
    // softens some patterns more than others). The noise: the median spread
    // about that; the weak decisions of a dropout move neither.
    const std::vector<float> all(margins.begin(), margins.end());
    const double amp = median_of_sizes(all);
    if (!(amp > 0))
        return std::nullopt;
    // The shape, from the change each decision made against those around it;
    // then the amplitude from the decisions with their shapes taken out, so
    // that a run of softened patterns is not taken for a fade.
    std::vector<float> local = local_medians(all);
    std::vector<float> ratio(all.size());
    for (std::size_t j = 0; j < all.size(); ++j)
        ratio[j] = local[j] > 0 ? all[j] / local[j] : 0.0f;
    const std::vector<std::uint16_t> order = in_order(ratio);
    const std::vector<float> wide = pattern_shapes(received, ratio, order, wide_patterns);
    const std::vector<float> narrow = pattern_shapes(received, ratio, order, narrow_patterns);
    std::vector<float> shape(all.size()), flat(all.size());
    for (std::size_t j = 0; j < all.size(); ++j) {
        shape[j] = std::max(wide[j] > 0 ? wide[j] : narrow[j] > 0 ? narrow[j] : 1.0f, min_shape);
        flat[j] = all[j] / shape[j];
    }
    decision_model m;
    m.local = local_medians(flat);
    std::vector<float> spread(all.size());
    for (std::size_t j = 0; j < all.size(); ++j) {
        m.local[j] *= shape[j];
        spread[j] = std::fabs(all[j] - m.local[j]);
    }
    // The odds take the noise at the scale the doubt's limit was set on
    // (with hum and softened patterns, whose margins wander without being
    // noise, a truer deviation doubts blocks that are right); what noise
    // alone makes of faded decisions is reckoned with the true deviation.
    const double spread_median = median_of_sizes(spread);
    m.noise = std::max(1.4826 * spread_median, min_noise * amp);
    // The part of the decisions that faded: those far below the amplitude
    // beside another below half of it. Noise alone seldom puts two such side
    // by side; a dropout or a worn spot takes several cells at once. Near
    // the noise edge it puts one there now and then: a count that noise
    // alone makes often is no fade.
    std::size_t faded = 0;
    for (std::size_t j = 0; j < all.size(); ++j)
        faded += all[j] < amp / 4 && ((j > 0 && all[j - 1] < amp / 2) ||
                                      (j + 1 < all.size() && all[j + 1] < amp / 2));
    const auto n = static_cast<double>(all.size());
    const double deviation = std::max(spread_to_deviation * spread_median, min_noise * amp);
    const double by_noise = n * tail(0.75 * amp / deviation) * 2 * tail(0.5 * amp / deviation);
    m.fade = noise_makes(faded, by_noise) ? min_fade : std::max(min_fade, static_cast<double>(faded) / n);
    return m;
}

// Boundary 0 decides the STX, which the sync search took whole; a boundary
// at the ETX makes a reading that fails; one past the checksum decides the
// lead-out alone.
constexpr int first_weighed = 1, last_weighed = csum_bit + 16;

bool may_turn(int j)
{
    return j >= first_weighed && j <= last_weighed && (j < etx_bit || j > csum_bit);
}

// The decisions that may have gone the other way, with their odds; those in
// `turned` were taken against their own sign, by a mend. Those at the ETX
// only where it was read wrong.
std::vector<weak_decision> weak_decisions(const decision_model& m, std::span<const float> margins,
                                          std::span<const int> turned = {}, bool etx_wrong = false)
{
    std::vector<weak_decision> weak;
    for (int j = first_weighed; j <= last_weighed; ++j) {
        if (!may_turn(j) && !etx_wrong)
            continue;
        const auto at = static_cast<std::size_t>(j);
        const bool against = std::find(turned.begin(), turned.end(), j) != turned.end();
        if (!against && margins[at] >= sure_margin * m.noise)
            continue;
        const double odds = odds_against(margins[at], std::max<double>(m.local[at], 0), m.noise, m.fade);
        if (against)
            weak.push_back({j, 1 / std::max(odds, std::numeric_limits<double>::min())});
        else if (odds >= weak_odds)
            weak.push_back({j, odds});
    }
    return weak;
}

// The summed odds, against the reading taken (which passes), of every other
// reading that passes.
double odds_of_others(std::span<const std::uint8_t> received, std::vector<weak_decision>& weak)
{
    double product = 1, one = 0;
    for (const weak_decision& w : weak) {
        product *= 1 + w.odds;
        one += w.odds;
    }
    // A single flip never leaves the block passing: the sets of two or more
    // are all there is to weigh.
    if (product - 1 - one <= doubt_limit)
        return product - 1 - one;

    std::vector<weak_decision*> by_odds;
    for (weak_decision& w : weak)
        by_odds.push_back(&w);
    const std::size_t n = std::min(weak.size(), weighed);
    std::partial_sort(by_odds.begin(), by_odds.begin() + static_cast<std::ptrdiff_t>(n), by_odds.end(),
                      [](const weak_decision* a, const weak_decision* b) { return a->odds > b->odds; });
    for (std::size_t i = 0; i < n; ++i)
        by_odds[i]->weighed = true;
    std::vector<weak_decision> top;
    std::copy_if(weak.begin(), weak.end(), std::back_inserter(top),
                 [](const weak_decision& w) { return w.weighed; });
    // Every set of the most doubtful exactly; pairs with any other exactly;
    // larger sets with any other bounded.
    return passing_odds(received, top) + pair_odds(received, weak) - pair_odds(received, top) +
           std::max(0.0, odds_of_larger_sets(weak) - odds_of_larger_sets(top));
}

void turn_levels(std::span<std::uint8_t> r, std::span<const int> boundaries)
{
    for (const int j : boundaries)
        for (const int bit : {j - 1, j})
            r[1 + static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

} // namespace

bool is_doubtful(std::span<const std::uint8_t> received, std::span<const float> margins)
{
    if (margins.size() != static_cast<std::size_t>(block_bits) + 1 || !passes(received))
        return false;
    const std::optional<decision_model> m = model_decisions(received, margins);
    if (!m)
        return false;
    std::vector<weak_decision> weak = weak_decisions(*m, margins);
    return odds_of_others(received, weak) > doubt_limit;
}

bool mend(std::span<std::uint8_t> received, std::span<const float> margins)
{
    if (margins.size() != static_cast<std::size_t>(block_bits) + 1 ||
        received.size() != sizeof(cas_block) - offsetof(cas_block, stx) || passes(received))
        return false;
    // A block with decisions in a fade or a dropout is not mended: there
    // the clock may have lost its place, and errors lie where no weak
    // decision shows them.
    const std::optional<decision_model> m = model_decisions(received, margins);
    if (!m || m->fade > min_fade)
        return false;
    std::vector<weak_decision> weak = weak_decisions(*m, margins, {}, received[1 + summed_bytes] != cas_etx);
    std::sort(weak.begin(), weak.end(), [](const weak_decision& a, const weak_decision& b) { return a.odds > b.odds; });
    weak.resize(std::min(weak.size(), mend_candidates));
    // The likeliest set of at most three that makes the block pass, of the
    // sets at least mend_odds likely. A block whose errors lie elsewhere (a
    // slip of the clock, a dropout) has a sum that is as good as random:
    // each set tried makes it pass one time in 65536, so a block is mended
    // only where few sets are tried.
    std::vector<std::uint8_t> mended, trial;
    std::vector<int> best;
    double best_odds = 0;
    std::size_t tried = 0;
    const auto consider = [&](std::initializer_list<std::size_t> picks) {
        double odds = 1;
        std::vector<int> set;
        for (const std::size_t i : picks) {
            odds *= weak[i].odds;
            set.push_back(weak[i].boundary);
        }
        trial.assign(received.begin(), received.end());
        turn_levels(trial, set);
        if (odds > best_odds && passes(trial)) {
            best_odds = odds;
            best = std::move(set);
            std::swap(mended, trial);
        }
        return ++tried <= most_mend_sets;
    };
    for (std::size_t a = 0; a < weak.size() && weak[a].odds >= mend_odds; ++a) {
        if (!consider({a}))
            return false;
        for (std::size_t b = a + 1; b < weak.size() && weak[a].odds * weak[b].odds >= mend_odds; ++b) {
            if (!consider({a, b}))
                return false;
            for (std::size_t c = b + 1; c < weak.size() && weak[a].odds * weak[b].odds * weak[c].odds >= mend_odds; ++c)
                if (!consider({a, b, c}))
                    return false;
        }
    }
    if (best.empty())
        return false;
    const std::optional<decision_model> mm = model_decisions(mended, margins);
    if (!mm)
        return false;
    std::vector<weak_decision> others = weak_decisions(*mm, margins, best);
    if (odds_of_others(mended, others) > doubt_limit)
        return false;
    std::copy(mended.begin(), mended.end(), received.begin());
    return true;
}

} // namespace tarnwik::decode
