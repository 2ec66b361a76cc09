#include "decode/assemble/assembler.h"

#include "decode/demod/copy_vote.h"
#include "decode/demod/median.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>

namespace tarnwik::decode {

namespace {

constexpr double block_bits = cas_block_bits;

// A block's start is measured to within a few bit cells, a deck's speed
// drifts along the tape, and one writer's silences of a kind vary this much
// from each other before a longer one can mean anything.
constexpr double time_slack = 0.05;     // seconds
constexpr double length_slack = 0.05;   // of a block's length
constexpr double silence_spread = 0.2;  // of the silences measured
constexpr double outlier_factor = 3;    // of their median
constexpr std::size_t trusted_samples = 3;

// Tape speed wanders by a few per cent; a block measured further than this
// from its file's rate was not sent with it.
constexpr double rate_tolerance = 0.10;

// A record shows two copies are of one file only when it holds this many
// different byte values: fill, padding and a text file's closing record are
// the same in many files.
constexpr int distinctive_bytes = 8;

constexpr std::int64_t max_number = 0xFFFF; // a block number is 16 bits

// A header of no records whose name holds bytes no ABC name can is no
// file: stray bytes that passed for one.
bool is_header(const tape_block& tb)
{
    return is_block_intact(tb.blk) && tb.blk.blktype == cas_header_blktype &&
           (cas_header_records(tb.blk) > 0 || is_abc_text(std::span(tb.blk.data).first<abc_name_length>()));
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

// ---- the silences this tape shows ----

double length_of(const tape_block& b)
{
    return b.baudrate > 0 ? block_bits / b.baudrate : 0;
}

bool is_sure(const tape_block& b)
{
    return is_block_intact(b.blk) && !b.doubtful;
}

// The silences of one kind measured between blocks known to be in sequence.
// The longest counts only within a few times the median: the pair measured
// may itself be a lost file's header and the next file's first block.
struct spread {
    double lo = std::numeric_limits<double>::infinity(), hi = 0;
    std::vector<double> seen;
    bool known() const { return !seen.empty(); }
    // Enough measured that the pairs between which a file was lost cannot
    // make up the median.
    bool trusted() const { return seen.size() >= trusted_samples; }
    void add(double s) { seen.push_back(s); }
    void settle()
    {
        if (seen.empty())
            return;
        const double m = median(seen);
        for (double s : seen) {
            lo = std::min(lo, s);
            if (s <= outlier_factor * m)
                hi = std::max(hi, s);
        }
    }
    // The least and most this silence can be anywhere on the tape: what was
    // measured, widened for the deck's drift and the error of a block's start.
    double least() const { return known() ? std::max(0.0, lo * (1 - silence_spread) - time_slack) : 0; }
    double most() const { return hi * (1 + silence_spread) + time_slack; }
};

// How this writer spaces its blocks, learned from the tape itself: after a
// header, between the data blocks of a file, and from a file's last block
// to the next header. Nothing of any writer's own timing is assumed.
struct tape_silences {
    spread after_header, data, between_files;
    bool losses = false; // damaged or doubtful blocks: others may have gone without a trace
};

tape_silences measure_silences(const recording& rec)
{
    tape_silences s;
    s.losses = !std::all_of(rec.blocks.begin(), rec.blocks.end(), is_sure);
    if (!rec.timed)
        return s;
    std::optional<std::uint32_t> count; // of the last intact header
    for (std::size_t i = 0; i < rec.blocks.size(); ++i) {
        const tape_block& b = rec.blocks[i];
        if (!is_sure(b))
            continue;
        const bool header = b.blk.blktype == cas_header_blktype;
        if (i > 0 && is_sure(rec.blocks[i - 1])) {
            const tape_block& a = rec.blocks[i - 1];
            const double gap = b.seconds - a.seconds - length_of(a);
            const bool a_header = a.blk.blktype == cas_header_blktype;
            const std::uint32_t k = cas_block_number(b.blk);
            if (a_header && !header && k == 0)
                s.after_header.add(gap);
            else if (!a_header && !header && k == cas_block_number(a.blk) + 1)
                s.data.add(gap);
            else if (!a_header && header && count && cas_block_number(a.blk) + 1 == *count)
                s.between_files.add(gap);
        }
        if (header)
            count = cas_header_records(b.blk);
    }
    for (spread* k : {&s.after_header, &s.data, &s.between_files})
        k->settle();
    return s;
}

// A damaged block that still reads as a header: another file begins there.
bool reads_as_header(const tape_block& b)
{
    return !is_block_intact(b.blk) && b.blk.blktype == cas_header_blktype && b.blk.blkno[0] == 0xFF &&
           b.blk.blkno[1] == 0xFF;
}

// ---- copies of files, as one stretch of one input gave them ----

struct taken_block {
    const tape_block* tb;
    bool doubtful;          // its own checks leave it in doubt
    bool misplaced = false; // its place does: it may be a later file's
    bool sure() const { return !doubtful && !misplaced; }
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
    std::vector<const tape_block*> failed; // those blocks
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

// The last block placed surely in a copy (at first its header, number -1),
// and the blocks since that were not.
struct anchor {
    std::size_t place = 0;
    std::int64_t number = -1;
    std::vector<std::size_t> since;
};

enum class verdict : std::uint8_t {
    sure,
    doubtful,     // the copy's record k or a later file's: this block and all after it in doubt
    early,        // sooner than its number allows: this block alone in doubt
    out_of_place, // the next block reads a number it should have come after
    other_file,
};

// Whether intact block b at `place`, numbered k above every number the copy
// holds, is the copy's record k. Its number says so; where numbers are
// skipped or other blocks lie between, the next file's block could stand
// there too, behind a header lost with it: only the time can rule that out,
// when it leaves no room for a header and the blocks before k. A block that
// comes with nothing between at the next number is the copy's, unless the
// tape shows losses and its silence is longer than any this tape keeps
// within a file (blocks, a header among them, may have gone without a
// trace; and then its number may be wrong too). A block that comes sooner
// than its number allows is in doubt (its number is wrong, or a cut came
// before it); one whose next block goes on from the anchor is out of place.
verdict judge(const recording& rec, const tape_silences& sil, const anchor& a, std::size_t place,
              std::size_t end, std::int64_t k, double header_rate, double data_rate)
{
    const tape_block& b = rec.blocks[place];
    const auto skipped = static_cast<std::size_t>(k - a.number - 1);
    const std::size_t between = a.since.size();
    if (skipped == 0 && between == 0 && !(rec.timed && sil.losses))
        return verdict::sure;
    if (skipped > 0) // the next block, damaged or not, reads a number it should have come after
        for (std::size_t next = place + 1; next < end && !reads_as_header(rec.blocks[next]); ++next) {
            const tape_block& n = rec.blocks[next];
            const std::int64_t m = cas_block_number(n.blk);
            if (n.blk.blktype == cas_data_blktype && m > a.number && m <= k)
                return verdict::out_of_place;
            if (is_sure(n))
                break;
        }
    // An image that holds damaged blocks keeps every block in its place;
    // one without (as written with its good blocks only) may skip numbers.
    if (!rec.timed)
        return between > skipped                          ? verdict::doubtful
               : between == skipped || !sil.losses ? verdict::sure
                                                          : verdict::out_of_place;
    const tape_block& from = rec.blocks[a.place];
    const double elapsed = b.seconds - from.seconds - length_of(from);
    const double length = length_of(b) * (1 - length_slack);
    const spread& first = a.number < 0 ? sil.after_header : sil.data;
    const double header_length = block_bits / ((header_rate > 0 ? header_rate : b.baudrate) * (1 + length_slack));
    const double boundary = sil.between_files.least() + header_length + sil.after_header.least() +
                            static_cast<double>(k) * (length + sil.data.least());
    if (skipped == 0 && between == 0) {
        if (first.trusted())
            return elapsed > first.most() ? verdict::doubtful : verdict::sure;
        // Too few of its kind measured, and those may be the very pairs a
        // file was lost between: in doubt wherever a file boundary could
        // lie, reckoned from the silences that are trusted alone.
        auto least = [](const spread& s) { return s.trusted() ? s.least() : 0.0; };
        return elapsed >= least(sil.between_files) + header_length + least(sil.after_header) +
                              static_cast<double>(k) * (length + least(sil.data))
                   ? verdict::doubtful
                   : verdict::sure;
    }
    if (data_rate > 0 && std::abs(b.baudrate - data_rate) > rate_tolerance * std::max(b.baudrate, data_rate))
        return verdict::other_file;
    const double soonest = static_cast<double>(skipped) * (length + sil.data.least()) + first.least();
    if (elapsed < soonest - time_slack) // a cut, or a number the checksum missed
        return between == skipped ? verdict::sure : verdict::early;
    // Later than the silences this tape keeps allow: a pause, or a file
    // boundary whose block has a number the checksum missed.
    const std::size_t lost = std::max(skipped, between);
    const bool too_late = first.known() && (lost == 0 || sil.data.known()) &&
                          elapsed > static_cast<double>(lost) * (length_of(b) * (1 + length_slack) + sil.data.most()) +
                                        first.most();
    return elapsed < boundary && !too_late ? verdict::sure : verdict::doubtful;
}

// The sure version of record k the copy holds, if any.
const taken_block* held_copy(const file_copy& c, std::uint32_t k)
{
    for (const taken_block& t : c.data)
        if (cas_block_number(t.tb->blk) == k && t.sure())
            return &t;
    return nullptr;
}

// Blocks since the anchor that did not count, when block k was placed
// after them: in the places of the skipped numbers when they are as many;
// else a damaged one at the number it reads, where that lies between and
// after the last so placed; else, or where the copy holds a version of that
// record already, a stray.
void place_damage(const recording& rec, std::size_t ri, const anchor& a, std::int64_t k, file_copy& c,
                  findings& out)
{
    const bool fits = static_cast<std::int64_t>(a.since.size()) == k - a.number - 1;
    auto held = [&c](std::int64_t n) {
        return std::any_of(c.data.begin(), c.data.end(),
                           [n](const taken_block& t) { return cas_block_number(t.tb->blk) == n; });
    };
    std::int64_t n = a.number;
    for (std::size_t i : a.since) {
        const tape_block& b = rec.blocks[i];
        const std::int64_t own = cas_block_number(b.blk);
        if (fits)
            ++n;
        if (is_block_intact(b.blk)) // taken in doubt, or a stray already
            continue;
        if (fits && !held(n))
            c.bad.push_back(static_cast<std::uint32_t>(n));
        else if (!fits && b.blk.blktype == cas_data_blktype && own > n && own < k && !held(own))
            c.bad.push_back(static_cast<std::uint32_t>(n = own));
        else {
            out.strays.push_back({ri, i});
            continue;
        }
        c.failed.push_back(&b);
    }
}

// The header at h and the blocks after it, up to `end`, that are its
// file's by number: intact data blocks numbered below its record count,
// each above the last (or an agreeing copy of one held), placed surely or in
// doubt as `judge` finds. A block numbered again that does not agree begins
// another file: it and the rest of the stretch are left in `loose` for files
// without a header, as is a block numbered beyond the count, or at another
// rate.
void take_named(const recording& rec, const tape_silences& sil, std::size_t ri, std::size_t h,
                std::size_t end, findings& out, std::vector<std::size_t>& loose)
{
    const tape_block& header = rec.blocks[h];
    file_copy c = copy_at(rec, ri, h);
    c.header = &header;
    c.header_doubtful = header.doubtful;
    std::copy_n(header.blk.data.begin(), abc_name_length, c.name.begin());
    c.records = cas_header_records(header.blk);
    c.header_rate = header.baudrate;
    anchor a{h, -1, {}};
    std::int64_t top = -1; // the highest number held
    bool in_doubt = false; // a block was placed that time could not pin: so are all after it
    bool by_number = false; // the stretch ended where a number began another file
    std::size_t i = h + 1;
    for (; i < end; ++i) {
        const tape_block& b = rec.blocks[i];
        if (!is_block_intact(b.blk)) {
            if (reads_as_header(b))
                break;
            a.since.push_back(i);
            continue;
        }
        const std::int64_t k = cas_block_number(b.blk);
        if (b.blk.blktype != cas_data_blktype || k >= c.records) {
            loose.push_back(i);
            continue;
        }
        if (k <= top) {
            const auto held = held_copy(c, static_cast<std::uint32_t>(k));
            if (held && held->tb->blk.data == b.blk.data) {
                c.data.push_back({&b, b.doubtful, in_doubt});
                if (!b.doubtful) { // another copy goes on from here
                    place_damage(rec, ri, a, c.records, c, out);
                    a = anchor{i, k, {}};
                }
                continue;
            }
            if (b.doubtful) {
                loose.push_back(i);
                continue;
            }
            by_number = true;
            break; // another file
        }
        const double rate = a.number >= 0 ? rec.blocks[a.place].baudrate : 0; // of the file's last block
        const verdict v = judge(rec, sil, a, i, end, k, c.header_rate, rate);
        if (v == verdict::other_file) {
            loose.push_back(i);
            continue;
        }
        if (v == verdict::out_of_place) { // listed, and counted as a place
            out.strays.push_back({ri, i});
            a.since.push_back(i);
            continue;
        }
        if (b.doubtful || v == verdict::early) { // taken, but nothing is judged from it
            c.data.push_back({&b, b.doubtful, in_doubt || v != verdict::sure});
            a.since.push_back(i);
            continue;
        }
        in_doubt = in_doubt || v == verdict::doubtful;
        place_damage(rec, ri, a, k, c, out);
        c.data.push_back({&b, false, in_doubt});
        a = anchor{i, k, {}};
        top = k;
    }
    // What came after the last block placed: the file's next records, where
    // the stretch or a block that reads as a header ends them; where a
    // number began another file, its lost header and records as likely, so
    // they go with it.
    if (!by_number)
        place_damage(rec, ri, a, c.records, c, out);
    else
        for (std::size_t s : a.since)
            if (!is_block_intact(rec.blocks[s].blk))
                loose.push_back(s);
    for (; i < end; ++i)
        loose.push_back(i);
    std::sort(c.data.begin(), c.data.end(), [](const taken_block& x, const taken_block& y) {
        return cas_block_number(x.tb->blk) < cas_block_number(y.tb->blk);
    });
    out.copies.push_back(std::move(c));
}

// The highest number a block can carry when its file's header lies after
// `from` seconds: every block before it lies between. A block numbered
// beyond that is no file's, whatever its checksum says.
std::int64_t room_after(const recording& rec, std::optional<double> from, const tape_block& b)
{
    if (!rec.timed || !from || !(b.baudrate > 0))
        return max_number;
    const double each = block_bits / (b.baudrate * (1 + rate_tolerance));
    return static_cast<std::int64_t>(std::max(0.0, b.seconds - *from) / each) + 1;
}

// Files without a header from the blocks at `places`: each intact data
// block numbered above the last of the file before, at its rate, joins it;
// any other begins a file of its own. Damaged blocks just before a file's
// first block are its lost header and records; those between two of its
// blocks fill the numbers skipped when they are as many; any other is a stray.
void take_unnamed(const recording& rec, const tape_silences& sil, std::size_t ri, std::span<const std::size_t> places,
                  std::optional<double> from,
                  findings& out)
{
    std::optional<file_copy> c;
    std::int64_t top = -1;
    std::size_t last = 0; // the place of its last block
    std::vector<std::size_t> damaged;
    auto finish = [&] {
        for (std::size_t d : damaged)
            out.strays.push_back({ri, d});
        damaged.clear();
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
        if (!is_block_intact(b.blk) || b.blk.blktype != cas_data_blktype) {
            if (is_block_intact(b.blk)) // an intact header in a stretch: none such
                out.strays.push_back({ri, i});
            else
                damaged.push_back(i);
            continue;
        }
        const std::int64_t k = cas_block_number(b.blk);
        // It goes on from the file before only where it is surely that
        // file's next block: a file without a header is never complete, but
        // may join a named copy.
        const bool joins = c && k > top &&
                           std::none_of(damaged.begin(), damaged.end(),
                                        [&](std::size_t d) { return reads_as_header(rec.blocks[d]); }) &&
                           judge(rec, sil, anchor{last, top, damaged}, i, rec.blocks.size(), k, 0,
                                 c->data.back().tb->baudrate) == verdict::sure;
        if (joins) {
            const bool fits = static_cast<std::int64_t>(damaged.size()) == k - top - 1;
            std::int64_t n = top;
            for (std::size_t d : damaged) {
                if (fits) {
                    c->bad.push_back(static_cast<std::uint32_t>(++n));
                    c->failed.push_back(&rec.blocks[d]);
                } else {
                    out.strays.push_back({ri, d});
                }
            }
            damaged.clear();
        } else {
            std::vector<std::size_t> before = std::move(damaged);
            damaged.clear();
            finish();
            if (k > room_after(rec, from, b)) {
                for (std::size_t d : before)
                    out.strays.push_back({ri, d});
                out.strays.push_back({ri, i});
                continue;
            }
            c = copy_at(rec, ri, before.empty() ? i : before.front());
            // Counting back from k: its lost records, and one that reads as
            // a header its lost header.
            std::int64_t n = k;
            bool header_seen = false;
            for (auto d = before.rbegin(); d != before.rend(); ++d) {
                if (!header_seen && (reads_as_header(rec.blocks[*d]) || n == 0))
                    header_seen = true;
                else if (!header_seen && n > 0) {
                    c->bad.push_back(static_cast<std::uint32_t>(--n));
                    c->failed.push_back(&rec.blocks[*d]);
                } else
                    out.strays.push_back({ri, *d});
            }
            if (c->place != i)
                c->seconds = rec.blocks[c->place].seconds;
        }
        c->data.push_back({&b, b.doubtful});
        top = k;
        last = i;
    }
    finish();
}

// Each intact header with its stretch, up to the next; blocks before the
// first header, and those that are no header's, to files without one.
void take_recording(const recording& rec, std::size_t ri, findings& out)
{
    const tape_silences sil = measure_silences(rec);
    const std::vector<tape_block>& blocks = rec.blocks;
    for (std::size_t start = 0; start < blocks.size();) {
        const bool named = is_header(blocks[start]);
        std::size_t end = start + (named ? 1 : 0);
        while (end < blocks.size() && !is_header(blocks[end]))
            ++end;
        std::vector<std::size_t> loose;
        if (named) {
            take_named(rec, sil, ri, start, end, out, loose);
            std::sort(loose.begin(), loose.end());
        }
        else
            for (std::size_t i = start; i < end; ++i)
                loose.push_back(i);
        take_unnamed(rec, sil, ri, loose, named ? std::optional(blocks[start].seconds) : std::nullopt, out);
        start = end;
    }
}

// ---- merging copies ----

struct version {
    const cas_block* blk;
    bool doubtful, misplaced;
    bool sure() const { return !doubtful && !misplaced; }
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
        m.records[cas_block_number(t.tb->blk)].versions.push_back({&t.tb->blk, t.doubtful, t.misplaced});
        if (t.tb->baudrate > 0) // raw images measure nothing
            m.rates.push_back(t.tb->baudrate);
    }
    for (std::uint32_t k : c.bad)
        if (k < f.records)
            m.records[k].bad = true;
    f.failed.insert(f.failed.end(), c.failed.begin(), c.failed.end());
}

// A copy without a header is of the file in m when its numbers lie within
// the file's count (if it has a header), its rate is the file's, and every
// record both hold intact is the same in both, one of them at least
// distinctive and sure in both (a record placed in doubt may be this very
// copy's, behind a lost header).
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
            proof = proof || (v.sure() && t.sure() && is_distinctive(*v.blk));
        }
    }
    return proof;
}

constexpr std::size_t none = SIZE_MAX, several = SIZE_MAX - 1;

// Two saves of one name and count are two files when a record intact and
// sure in both differs; copies when none does.
bool agrees_with(const merge_state& m, const file_copy& c)
{
    for (const taken_block& t : c.data) {
        if (!t.sure())
            continue;
        const auto held = m.records.find(cas_block_number(t.tb->blk));
        if (held == m.records.end())
            continue;
        for (const version& v : held->second.versions)
            if (v.sure() && v.blk->data != t.tb->blk.data)
                return false;
    }
    return true;
}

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
        // A record whose sure copies agree is good, whatever copies in doubt
        // say; without a sure one, copies that the demodulator doubted (its
        // errors never agree) but all in their places make it good when
        // they agree: copies whose place is in doubt may all be a later
        // file's block, behind its lost header each time.
        // Where the sure copies disagree it is never passed as good. The
        // version most copies agree on (sure ones first) is written.
        const version& best = most_agreed(
            std::span(v), [](const version& a, const version& b) { return a.blk->data == b.blk->data; },
            [](const version& a, const version& b) { return a.sure() && !b.sure(); });
        bool sure_same = true, any_misplaced = false;
        const bool all_same = std::all_of(v.begin(), v.end(),
                                          [&v](const version& a) { return a.blk->data == v.front().blk->data; });
        const version* sure = nullptr;
        for (const version& a : v) {
            any_misplaced = any_misplaced || a.misplaced;
            if (a.sure()) {
                sure_same = sure_same && (!sure || sure->blk->data == a.blk->data);
                sure = sure ? sure : &a;
            }
        }
        if (sure && sure_same)
            f.held.push_back({k, record_state::good, sure->blk});
        else
            f.held.push_back({k, all_same && !any_misplaced && v.size() > 1 ? record_state::good : record_state::doubtful,
                              best.blk});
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
    std::map<std::pair<abc_name, std::uint32_t>, std::vector<std::size_t>> by_key;
    for (const file_copy& c : found.copies)
        if (c.header) {
            std::vector<std::size_t>& same = by_key[{c.name, c.records}];
            std::size_t target = none;
            for (std::size_t i : same)
                if (agrees_with(merges[i], c))
                    target = target == none ? i : several;
            if (target >= merges.size()) {
                target = merges.size();
                same.push_back(target);
                merges.emplace_back();
            }
            add_copy(merges[target], c);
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
        m.file.samplerate = recordings[m.file.recording].samplerate;
        out.files.push_back(std::move(m.file));
    }
    out.strays = std::move(found.strays);
    std::sort(out.strays.begin(), out.strays.end(), [](const stray_block& a, const stray_block& b) {
        return std::pair(a.recording, a.index) < std::pair(b.recording, b.index);
    });
    return out;
}

} // namespace tarnwik::decode
