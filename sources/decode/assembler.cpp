#include "decode/assembler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace {

constexpr double block_bits = 8.0 * sizeof(cas_block);

// The encoder's rhythm: each block is followed by silence, longer after the
// header. Files lie five seconds apart, with a header of their own between,
// so a block of a later file lies far beyond any place of an earlier one.
constexpr double header_silence = 1.5, data_silence = 0.5; // seconds

// The silences as played back are these times u: the inverse of the tape's
// speed against the recording's, within the widest deck speed error and its
// slow drift from block to block.
constexpr double min_scale = 0.8, max_scale = 1.25;
constexpr double scale_drift = 0.03;

// A block's start is measured to within a few bit cells; the lengths of
// lost blocks are taken from their neighbours', which wow and flutter leave
// this far out.
constexpr double time_slack = 0.05;   // seconds
constexpr double length_slack = 0.02; // of the lost blocks' length

// Tape speed wanders by a few per cent; a block measured further than this
// from its neighbour's rate was not sent with it.
constexpr double rate_tolerance = 0.10;

// A record shows two copies are of one file only when it holds this many
// different byte values: fill, padding and a text file's closing record are
// the same in many files.
constexpr int distinctive_bytes = 8;

constexpr std::int64_t max_number = 0xFFFF; // a block number is 16 bits
constexpr std::size_t name_length = 11;

bool is_data(const tape_block& tb)
{
    return is_block_intact(tb.blk) && tb.blk.blktype == cas_data_blktype;
}

// A header of no records whose name holds bytes no ABC name can is no
// file: stray bytes that passed for one.
bool is_header(const tape_block& tb)
{
    return is_block_intact(tb.blk) && tb.blk.blktype == cas_header_blktype &&
           (cas_header_records(tb.blk) > 0 || is_abc_text(std::span(tb.blk.data).first<name_length>()));
}

bool is_distinctive(const cas_block& b)
{
    std::array<bool, 256> seen{};
    int n = 0;
    for (std::uint8_t v : b.data)
        if (!seen[v]) {
            seen[v] = true;
            ++n;
        }
    return n >= distinctive_bytes;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// ---- the rhythm of one file ----

struct scale {
    double lo = min_scale, hi = max_scale;
};

// Where a file stands: the last block taken into it, at first its header
// (number -1), and what its silences have measured so far. In a raw image
// places are counted in blocks, and every block lies in its place.
struct rhythm {
    bool timed = false;
    bool at_header = false;
    std::int64_t number = -1;
    std::size_t place = 0;
    double seconds = 0;
    double length = 0; // of the block at the anchor, in seconds
    double rate = 0;   // of the data blocks taken; 0 before the first
    scale u;
};

// The file's rhythm anchored at the block at `place`, taken as `number`
// (-1: the header).
rhythm anchor_at(const recording& rec, std::size_t place, std::int64_t number, scale u = {})
{
    const tape_block& tb = rec.blocks[place];
    rhythm r;
    r.timed = rec.timed;
    r.at_header = number < 0;
    r.number = number;
    r.place = place;
    r.seconds = tb.seconds;
    r.length = tb.baudrate > 0 ? block_bits / tb.baudrate : 0;
    r.rate = number < 0 ? 0 : tb.baudrate;
    r.u = u;
    return r;
}

// The speeds at which block b would be number k of the file in a
// recording, from its time alone: the silences between the anchor and b,
// once the blocks between (lost ones too) are taken away.
std::optional<scale> speeds_from_time(const rhythm& r, const tape_block& b, std::int64_t k)
{
    const std::int64_t d = k - r.number;
    const double rate = r.rate > 0 ? r.rate : b.baudrate;
    if (d < 1 || !(rate > 0) || !(r.length > 0))
        return std::nullopt;
    const double length = block_bits / rate;
    const double lost = static_cast<double>(d - 1) * (r.at_header ? length : (r.length + length) / 2);
    const double silences = static_cast<double>(d) * data_silence +
                            (r.at_header ? header_silence - data_silence : 0);
    const double silent = b.seconds - r.seconds - r.length - lost;
    const double slack = time_slack + length_slack * lost;
    return scale{(silent - slack) / silences, (silent + slack) / silences};
}

// The speeds the file's rhythm allows at its next block.
scale speeds_allowed(const rhythm& r)
{
    const double drift = r.at_header ? 0 : scale_drift;
    return {std::max(min_scale, r.u.lo - drift), std::min(max_scale, r.u.hi + drift)};
}

// The speeds within `allowed` at which block b, lying at `place`, would be
// number k of the file: in a recording from its time, in a raw image none
// but at its own place.
std::optional<scale> fit_in(const rhythm& r, std::size_t place, const tape_block& b, std::int64_t k,
                            scale allowed)
{
    if (!r.timed)
        return k > r.number && place - r.place == static_cast<std::size_t>(k - r.number)
                   ? std::optional(r.u)
                   : std::nullopt;
    const std::optional<scale> seen = speeds_from_time(r, b, k);
    if (!seen)
        return std::nullopt;
    const scale s{std::max(allowed.lo, seen->lo), std::min(allowed.hi, seen->hi)};
    if (!(s.lo <= s.hi))
        return std::nullopt;
    return s;
}

// Block b as number k: at the speeds the file's blocks so far have shown,
// or else at any speed, for those blocks may have been read wrong (a cut
// just after the header passes for a fast tape).
std::optional<scale> fit(const rhythm& r, std::size_t place, const tape_block& b, std::int64_t k)
{
    if (const std::optional<scale> s = fit_in(r, place, b, k, speeds_allowed(r)))
        return s;
    return fit_in(r, place, b, k, scale{});
}

// Whether the block at `place`, numbered k, comes earlier than any speed
// puts number k, yet after the anchor ended: the tape was cut (a splice, a
// gap in the transfer) and the blocks after the cut come early. A block of
// a later file comes late, never early; a block whose number is wrong may
// come early too. Its number is pinned when the blocks found since the
// anchor account for every number between, or when the next intact data
// block before `end` keeps the rhythm from it on, numbered after it; the
// file's last block may have nothing to check it by.
enum class early : std::uint8_t { no, pinned, unchecked };

early after_a_cut(const recording& rec, const rhythm& r, std::size_t place, std::size_t end, std::int64_t k)
{
    const tape_block& b = rec.blocks[place];
    if (!r.timed || b.seconds < r.seconds + r.length - time_slack)
        return early::no;
    const std::optional<scale> seen = speeds_from_time(r, b, k);
    if (!seen || !(seen->hi < min_scale))
        return early::no;
    // Every number skipped since the anchor a block found between: places
    // pin it as they do in an image.
    if (static_cast<std::int64_t>(place - r.place) == k - r.number)
        return early::pinned;
    auto next = place + 1;
    while (next < end && !is_data(rec.blocks[next]))
        ++next;
    if (next == end)
        return early::unchecked;
    const tape_block& n = rec.blocks[next];
    return fit(anchor_at(rec, place, k), next, n, cas_block_number(n.blk)) ? early::pinned : early::no;
}

// Number k fits, and neither number beside it does.
bool pinned(const rhythm& r, std::size_t place, const tape_block& b, std::int64_t k)
{
    const scale band = fit_in(r, place, b, k, speeds_allowed(r)) ? speeds_allowed(r) : scale{};
    return !fit_in(r, place, b, k - 1, band) && !fit_in(r, place, b, k + 1, band);
}

// The number the place of block b in the rhythm comes nearest to; the
// anchor's own when it lies nowhere after it.
std::int64_t place_number(const rhythm& r, std::size_t place, const tape_block& b)
{
    if (!r.timed)
        return r.number + static_cast<std::int64_t>(place - r.place);
    const double rate = r.rate > 0 ? r.rate : b.baudrate;
    if (!(rate > 0) || !(r.length > 0))
        return r.number;
    const double length = block_bits / rate;
    const double each = r.at_header ? length : (r.length + length) / 2;
    const double u = (r.u.lo + r.u.hi) / 2;
    const double extra = r.at_header ? (header_silence - data_silence) * u : 0;
    // b.seconds - r.seconds = r.length + (d - 1) * each + extra + d * data_silence * u
    const double d = (b.seconds - r.seconds - r.length + each - extra) / (each + data_silence * u);
    if (!(d >= 0.5 && d < 1e6))
        return r.number;
    return r.number + std::llround(d);
}

bool same_rate(const rhythm& r, const tape_block& b)
{
    if (!r.timed || r.rate <= 0)
        return true;
    return std::abs(b.baudrate - r.rate) <= rate_tolerance * std::max(r.rate, b.baudrate);
}

// ---- copies of files, as one stretch of one input gave them ----

struct taken_block {
    const tape_block* tb;
    bool doubtful; // its own checks, or its place, leave it in doubt
};

struct file_copy {
    const tape_block* header = nullptr; // none: a copy whose header was lost
    bool header_doubtful = false;
    abc_name name{};
    std::uint32_t records = 0;
    std::size_t recording = 0;
    std::size_t place = 0; // of its first block
    double seconds = 0;
    double header_rate = 0;
    bool timed = false;
    std::vector<taken_block> data;  // in order of number
    std::vector<std::uint32_t> bad; // records where a block came but could not count
};

file_copy copy_at(const recording& rec, std::size_t ri, std::size_t place)
{
    file_copy c;
    c.recording = ri;
    c.place = place;
    c.seconds = rec.blocks[place].seconds;
    c.timed = rec.timed;
    return c;
}

struct findings {
    std::vector<file_copy> copies;
    std::vector<stray_block> strays;
};

// The highest number a block at `place` can carry if its file began after
// the header at h: its own header and its blocks before it lie between. A
// block numbered beyond that is no file's, whatever its checksum says.
std::int64_t room_after(const recording& rec, std::size_t h, std::size_t place, const tape_block& b)
{
    if (!rec.timed)
        return static_cast<std::int64_t>(place - h) - 2;
    const tape_block& header = rec.blocks[h];
    if (!(header.baudrate > 0) || !(b.baudrate > 0))
        return max_number;
    const double header_length = block_bits / header.baudrate;
    const double first = 2 * header_length + header_silence * min_scale; // its own header between
    const double each = block_bits / b.baudrate + data_silence * min_scale;
    const double room = (b.seconds - header.seconds - first) / each;
    return room < 0 ? -1 : static_cast<std::int64_t>(std::min(room + 1, static_cast<double>(max_number)));
}

// The header at h and the blocks after it, up to `end`, that keep its
// file's rhythm. A block at one of the file's places that cannot count
// (damaged, or another number) makes that record bad; intact data blocks
// elsewhere are left in `loose` for files without a header.
void take_named(const recording& rec, std::size_t ri, std::size_t h, std::size_t end,
                findings& out, std::vector<std::size_t>& loose)
{
    const tape_block& header = rec.blocks[h];
    file_copy c = copy_at(rec, ri, h);
    c.header = &header;
    c.header_doubtful = header.doubtful;
    std::copy_n(header.blk.data.begin(), name_length, c.name.begin());
    c.records = cas_header_records(header.blk);
    c.header_rate = header.baudrate;
    rhythm r = anchor_at(rec, h, -1);
    for (std::size_t i = h + 1; i < end; ++i) {
        const tape_block& b = rec.blocks[i];
        if (is_data(b)) {
            const std::int64_t k = cas_block_number(b.blk);
            if (k < c.records && same_rate(r, b)) {
                if (const std::optional<scale> u = fit(r, i, b, k)) {
                    c.data.push_back({&b, b.doubtful || !pinned(r, i, b, k)});
                    r = anchor_at(rec, i, k, *u);
                    continue;
                }
                if (const early e = after_a_cut(rec, r, i, end, k); e != early::no) {
                    c.data.push_back({&b, b.doubtful || e == early::unchecked});
                    r = anchor_at(rec, i, k);
                    continue;
                }
            }
        }
        const std::int64_t n = place_number(r, i, b);
        if (n > r.number && n < c.records && fit(r, i, b, n))
            c.bad.push_back(static_cast<std::uint32_t>(n));
        else if (is_data(b) && (fit(r, i, b, cas_block_number(b.blk)) ||
                                cas_block_number(b.blk) <= room_after(rec, h, i, b)))
            loose.push_back(i); // beyond the count, or of a file whose header was lost
        else
            out.strays.push_back({ri, i});
    }
    out.copies.push_back(std::move(c));
}

// Damaged blocks before the first block of a file without a header (at
// `place`, numbered k) that lie at its places are its own: its records
// before that block, and its lost header.
void take_damage_before(const recording& rec, std::size_t ri, std::size_t place, std::int64_t k,
                        file_copy& c, std::vector<stray_block>& strays)
{
    const tape_block& b = rec.blocks[place];
    for (std::size_t before = place;;) {
        auto s = std::find_if(strays.rbegin(), strays.rend(), [&](const stray_block& x) {
            return x.recording == ri && x.index < before;
        });
        if (s == strays.rend())
            return;
        const std::size_t at = s->index;
        if (fit(anchor_at(rec, at, -1), place, b, k)) {
            strays.erase(std::next(s).base());
            return;
        }
        const std::int64_t n = k - place_number(anchor_at(rec, at, 0), place, b);
        if (n < 0 || n >= k || !fit(anchor_at(rec, at, n), place, b, k))
            return;
        c.bad.push_back(static_cast<std::uint32_t>(n));
        strays.erase(std::next(s).base());
        before = at;
    }
}

// Files without a header from the blocks at `places`: each intact data
// block that keeps the rhythm of the one before (closely enough that its
// number is sure) joins it, any other begins a file of its own.
void take_unnamed(const recording& rec, std::size_t ri, std::span<const std::size_t> places,
                  findings& out)
{
    std::optional<file_copy> c;
    rhythm r;
    auto finish = [&] {
        if (!c)
            return;
        for (const taken_block& t : c->data)
            c->records = std::max(c->records, cas_block_number(t.tb->blk) + 1);
        for (std::uint32_t k : c->bad)
            c->records = std::max(c->records, k + 1);
        out.copies.push_back(std::move(*c));
        c.reset();
    };
    for (std::size_t i : places) {
        const tape_block& b = rec.blocks[i];
        if (is_data(b)) {
            const std::int64_t k = cas_block_number(b.blk);
            if (c && same_rate(r, b))
                if (const std::optional<scale> u = fit(r, i, b, k); u && pinned(r, i, b, k)) {
                    c->data.push_back({&b, b.doubtful});
                    r = anchor_at(rec, i, k, *u);
                    continue;
                }
            finish();
            c = copy_at(rec, ri, i);
            c->data.push_back({&b, b.doubtful});
            take_damage_before(rec, ri, i, k, *c, out.strays);
            r = anchor_at(rec, i, k);
            continue;
        }
        if (c) {
            const std::int64_t n = place_number(r, i, b);
            if (n > r.number && n <= max_number && fit(r, i, b, n) && pinned(r, i, b, n)) {
                c->bad.push_back(static_cast<std::uint32_t>(n));
                continue;
            }
        }
        out.strays.push_back({ri, i});
    }
    finish();
}

// Each intact header with its stretch, up to the next; blocks before the
// first header, and those that fit no header, to files without one.
void take_recording(const recording& rec, std::size_t ri, findings& out)
{
    const std::vector<tape_block>& blocks = rec.blocks;
    for (std::size_t start = 0; start < blocks.size();) {
        const bool named = is_header(blocks[start]);
        std::size_t end = start + (named ? 1 : 0);
        while (end < blocks.size() && !is_header(blocks[end]))
            ++end;
        std::vector<std::size_t> loose;
        if (named)
            take_named(rec, ri, start, end, out, loose);
        else
            for (std::size_t i = start; i < end; ++i)
                loose.push_back(i);
        take_unnamed(rec, ri, loose, out);
        start = end;
    }
}

// ---- merging copies ----

struct version {
    const cas_block* blk;
    bool doubtful;
};

// What the copies of one file hold, record by record: only the records
// blocks came for, whatever count a header claims.
struct record_copies {
    std::vector<version> versions;
    bool bad = false;
};

struct merge_state {
    recovered_file file;
    std::pair<std::size_t, std::size_t> first{}; // recording and place of the first copy
    std::map<std::uint32_t, record_copies> records;
    std::vector<double> rates;
    double header_rate = 0;
    unsigned headers = 0, sure_headers = 0;
};

void add_copy(merge_state& m, const file_copy& c)
{
    recovered_file& f = m.file;
    const std::pair<std::size_t, std::size_t> at{c.recording, c.place};
    if (f.copies++ == 0) {
        f.has_header = c.header != nullptr;
        f.name = c.name;
        f.records = c.records;
        f.timed = c.timed;
        m.header_rate = c.header_rate;
        m.first = at;
        f.recording = c.recording;
        f.seconds = c.seconds;
    } else if (at < m.first) {
        m.first = at;
        f.recording = c.recording;
        f.seconds = c.seconds;
    }
    if (!f.has_header) // copies without a header: as far as either goes
        f.records = std::max(f.records, c.records);
    if (c.header) {
        ++m.headers;
        m.sure_headers += c.header_doubtful ? 0 : 1;
        f.blocks.push_back(c.header);
    }
    for (const taken_block& t : c.data) {
        f.blocks.push_back(t.tb);
        m.records[cas_block_number(t.tb->blk)].versions.push_back({&t.tb->blk, t.doubtful});
        if (t.tb->baudrate > 0) // raw images measure nothing
            m.rates.push_back(t.tb->baudrate);
    }
    for (std::uint32_t k : c.bad)
        if (k < f.records)
            m.records[k].bad = true;
}

// A copy without a header is of the file in m when its numbers lie within
// the file's count (if it has a header), its rate is the file's, and every
// record both hold intact is the same in both, one of them at least
// distinctive.
bool is_copy_of(const merge_state& m, const file_copy& c)
{
    if (m.file.has_header && c.records > m.file.records)
        return false;
    std::vector<double> rates;
    for (const taken_block& t : c.data)
        if (t.tb->baudrate > 0)
            rates.push_back(t.tb->baudrate);
    if (!rates.empty() && !m.rates.empty()) {
        const double a = median(rates), b = median(m.rates);
        if (std::abs(a - b) > rate_tolerance * std::max(a, b))
            return false;
    }
    bool proof = false;
    for (const taken_block& t : c.data) {
        const auto held = m.records.find(cas_block_number(t.tb->blk));
        if (held == m.records.end())
            continue;
        for (const version& v : held->second.versions) {
            if (v.blk->data != t.tb->blk.data)
                return false;
            proof = proof || is_distinctive(*v.blk);
        }
    }
    return proof;
}

constexpr std::size_t none = SIZE_MAX, several = SIZE_MAX - 1;

// The one file in merges[from, to) that c is a copy of: `none`, or
// `several` when it could be more than one.
std::size_t copy_target(std::span<const merge_state> merges, std::size_t from, std::size_t to,
                        const file_copy& c)
{
    std::size_t found = none;
    for (std::size_t i = from; i < to; ++i)
        if (is_copy_of(merges[i], c)) {
            if (found != none)
                return several;
            found = i;
        }
    return found;
}

void settle(merge_state& m)
{
    recovered_file& f = m.file;
    f.held.clear();
    for (const auto& [k, r] : m.records) {
        const std::vector<version>& v = r.versions;
        if (v.empty()) {
            f.held.push_back({k, record_state::bad, nullptr});
            continue;
        }
        // The version most copies agree on is written, but a record on which
        // intact copies disagree is never passed as good, nor one whose only
        // copy is in doubt.
        const version* best = &v.front();
        std::size_t best_votes = 0;
        bool all_same = true, any_sure = false;
        for (const version& a : v) {
            const auto votes = static_cast<std::size_t>(std::count_if(
                v.begin(), v.end(), [&a](const version& b) { return a.blk->data == b.blk->data; }));
            all_same = all_same && votes == v.size();
            any_sure = any_sure || !a.doubtful;
            if (votes > best_votes || (votes == best_votes && best->doubtful && !a.doubtful)) {
                best = &a;
                best_votes = votes;
            }
        }
        f.held.push_back({k, all_same && (any_sure || v.size() > 1) ? record_state::good : record_state::doubtful,
                          best->blk});
    }
    // One header copy in doubt could have given the wrong name or count.
    f.header_doubtful = f.has_header && m.sure_headers == 0 && m.headers < 2;
    if (f.timed)
        f.baudrate = m.rates.empty() ? m.header_rate : median(m.rates);
}

const held_record* find_held(const recovered_file& f, std::uint32_t k)
{
    const auto it = std::lower_bound(f.held.begin(), f.held.end(), k,
                                     [](const held_record& h, std::uint32_t n) { return h.number < n; });
    return it != f.held.end() && it->number == k ? &*it : nullptr;
}

} // namespace

bool is_complete(const recovered_file& f)
{
    return f.has_header && !f.header_doubtful && f.held.size() == f.records &&
           std::all_of(f.held.begin(), f.held.end(),
                       [](const held_record& h) { return h.state == record_state::good; });
}

record_state state_of(const recovered_file& f, std::uint32_t k)
{
    const held_record* h = find_held(f, k);
    return h ? h->state : record_state::missing;
}

void append_records(const recovered_file& f, std::uint32_t first, std::uint32_t count,
                    std::vector<std::uint8_t>& out)
{
    auto h = std::lower_bound(f.held.begin(), f.held.end(), first,
                              [](const held_record& r, std::uint32_t n) { return r.number < n; });
    for (std::uint32_t k = first; k < first + count; ++k) {
        if (h != f.held.end() && h->number == k && h->blk)
            out.insert(out.end(), h->blk->data.begin(), h->blk->data.end());
        else
            out.resize(out.size() + abc_record_size, 0);
        if (h != f.held.end() && h->number == k)
            ++h;
    }
}

std::vector<std::uint8_t> file_image(const recovered_file& f)
{
    std::vector<std::uint8_t> image;
    image.reserve(std::size_t{f.records} * abc_record_size);
    append_records(f, 0, f.records, image);
    return image;
}

assembly assemble(std::span<const recording> recordings)
{
    findings found;
    for (std::size_t r = 0; r < recordings.size(); ++r)
        take_recording(recordings[r], r, found);

    // Named copies first, by name and count; then each copy without a header
    // joins the one named file it is a copy of, or else the one file without
    // a header it is a copy of, or stands alone.
    std::vector<merge_state> merges;
    std::map<std::pair<abc_name, std::uint32_t>, std::size_t> by_key;
    for (const file_copy& c : found.copies)
        if (c.header) {
            auto [it, fresh] = by_key.try_emplace({c.name, c.records}, merges.size());
            if (fresh)
                merges.emplace_back();
            add_copy(merges[it->second], c);
        }
    const std::size_t named = merges.size();
    for (const file_copy& c : found.copies) {
        if (c.header)
            continue;
        std::size_t target = copy_target(merges, 0, named, c);
        if (target == none)
            target = copy_target(merges, named, merges.size(), c);
        if (target >= merges.size()) {
            target = merges.size();
            merges.emplace_back();
        }
        add_copy(merges[target], c);
    }

    std::sort(merges.begin(), merges.end(),
              [](const merge_state& a, const merge_state& b) { return a.first < b.first; });
    assembly out;
    for (merge_state& m : merges) {
        settle(m);
        out.files.push_back(std::move(m.file));
    }
    out.strays = std::move(found.strays);
    std::sort(out.strays.begin(), out.strays.end(), [](const stray_block& a, const stray_block& b) {
        return std::pair(a.recording, a.index) < std::pair(b.recording, b.index);
    });
    return out;
}
