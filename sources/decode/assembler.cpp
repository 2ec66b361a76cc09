#include "decode/assembler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

namespace {

constexpr std::uint8_t header_blktype = 0xFF, data_blktype = 0x00;

// Tape speed wanders by a few per cent; a block measured further than this
// from its neighbour's rate was not sent with it.
constexpr double rate_tolerance = 0.10;

// Blocks cannot overlap: consecutive numbers lie at least one block's length
// apart (less a margin for the speed wander).
constexpr double block_bits = 8.0 * sizeof(cas_block);
constexpr double min_spacing = 0.9;

constexpr std::size_t record_count_offset = 251;
constexpr std::size_t name_length = 11;

std::uint32_t block_number(const cas_block& b)
{
    return static_cast<std::uint32_t>(b.blkno[0] | b.blkno[1] << 8);
}

std::uint32_t header_records(const cas_block& b)
{
    return static_cast<std::uint32_t>(b.data[record_count_offset] |
                                      b.data[record_count_offset + 1] << 8);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The blocks of one file as one stretch of one input gave them.
struct file_copy {
    bool has_header = false;
    abc_name name{};
    std::uint32_t records = 0;
    std::size_t recording = 0;
    double seconds = 0;
    double header_rate = 0;
    bool timed = false;
    const tape_block* header = nullptr;
    std::vector<const tape_block*> data;  // intact blocks that fit, in order
    std::vector<std::uint32_t> damaged;   // numbers of blocks that failed their checks
};

bool is_data(const tape_block& tb)
{
    return is_block_intact(tb.blk) && tb.blk.blktype == data_blktype;
}

bool is_header(const tape_block& tb)
{
    return is_block_intact(tb.blk) && tb.blk.blktype == header_blktype;
}

// Whether b can be the next intact data block after a in the same file, b
// lying `places` blocks (of any kind) after a. A raw image holds every block,
// damaged ones too, so there the numbers must step with the places; in a
// recording a block may be lost without trace, and the time between them
// tells how many can lie there.
bool in_sequence(const tape_block& a, const tape_block& b, bool timed, std::size_t places)
{
    const std::int64_t dk = std::int64_t{block_number(b.blk)} - block_number(a.blk);
    if (dk < 1)
        return false;
    if (!timed)
        return dk == static_cast<std::int64_t>(places);
    const double rate = std::max(a.baudrate, b.baudrate);
    if (rate <= 0 || std::abs(a.baudrate - b.baudrate) > rate_tolerance * rate)
        return false;
    return b.seconds - a.seconds >= static_cast<double>(dk) * min_spacing * block_bits / rate;
}

bool same_rate(const tape_block& a, const tape_block& b)
{
    const double rate = std::max(a.baudrate, b.baudrate);
    return std::abs(a.baudrate - b.baudrate) <= rate_tolerance * rate;
}

// The blocks after one header (or before the first), up to the next header.
// Where the numbers start again, another file's header was lost: what
// follows becomes a file of its own without a header.
void take_stretch(file_copy c, std::span<const tape_block> blocks, std::vector<file_copy>& out)
{
    for (;;) {
        std::vector<std::size_t> cand;
        for (std::size_t i = 0; i < blocks.size(); ++i)
            if (is_data(blocks[i]))
                cand.push_back(i);

        // A block that fits neither neighbour, where those neighbours fit
        // each other or their own neighbours, is the odd one out. Two
        // blocks that disagree with nothing else to go by both stay.
        const std::size_t n = cand.size();
        auto agree = [&](std::size_t a, std::size_t b) {
            return in_sequence(blocks[cand[a]], blocks[cand[b]], c.timed, cand[b] - cand[a]);
        };
        std::vector<bool> fits(n);
        for (std::size_t j = 0; j < n; ++j) {
            if ((j > 0 && agree(j - 1, j)) || (j + 1 < n && agree(j, j + 1))) {
                fits[j] = true;
                continue;
            }
            const bool others_agree = (j > 0 && j + 1 < n && agree(j - 1, j + 1)) ||
                                      (j > 1 && agree(j - 2, j - 1)) ||
                                      (j + 2 < n && agree(j + 1, j + 2));
            fits[j] = !others_agree;
        }

        std::size_t end = blocks.size();
        const tape_block* last = nullptr;
        for (std::size_t j = 0; j < cand.size(); ++j) {
            if (!fits[j])
                continue;
            const tape_block& tb = blocks[cand[j]];
            if (last && (block_number(tb.blk) < block_number(last->blk) ||
                         (c.timed && !same_rate(*last, tb)))) {
                end = cand[j];
                break;
            }
            last = &tb;
            if (!c.has_header || block_number(tb.blk) < c.records)
                c.data.push_back(&tb);
        }
        for (std::size_t i = 0; i < end; ++i)
            if (!is_block_intact(blocks[i].blk))
                c.damaged.push_back(block_number(blocks[i].blk));
        if (!c.has_header)
            for (const tape_block* tb : c.data)
                c.records = std::max(c.records, block_number(tb->blk) + 1);
        const std::size_t recording = c.recording;
        const bool timed = c.timed;
        if (c.has_header || !c.data.empty())
            out.push_back(std::move(c));
        if (end == blocks.size())
            return;

        blocks = blocks.subspan(end);
        c = file_copy{};
        c.recording = recording;
        c.timed = timed;
        c.seconds = blocks.front().seconds;
    }
}

std::vector<file_copy> find_copies(std::span<const recording> recordings)
{
    std::vector<file_copy> copies;
    for (std::size_t r = 0; r < recordings.size(); ++r) {
        std::span<const tape_block> blocks = recordings[r].blocks;
        std::size_t start = 0;
        while (start < blocks.size()) {
            file_copy c;
            c.recording = r;
            c.timed = recordings[r].timed;
            c.seconds = blocks[start].seconds;
            std::size_t first = start;
            if (is_header(blocks[start])) {
                const cas_block& h = blocks[start].blk;
                c.has_header = true;
                c.header = &blocks[start];
                std::copy_n(h.data.begin(), name_length, c.name.begin());
                c.records = header_records(h);
                c.header_rate = blocks[start].baudrate;
                first = start + 1;
            }
            std::size_t next = first;
            while (next < blocks.size() && !is_header(blocks[next]))
                ++next;
            take_stretch(c, blocks.subspan(first, next - first), copies);
            start = next;
        }
    }
    return copies;
}

// What the copies of one file hold, record by record.
struct merge_state {
    std::vector<std::vector<const cas_block*>> versions;
    std::vector<bool> damaged;
    std::vector<double> rates;
    double header_rate = 0;
};

void add_copy(recovered_file& f, merge_state& m, const file_copy& c)
{
    if (f.copies++ == 0) {
        f.has_header = c.has_header;
        f.name = c.name;
        f.records = c.records;
        f.recording = c.recording;
        f.seconds = c.seconds;
        f.timed = c.timed;
        m.versions.resize(c.records);
        m.damaged.resize(c.records);
        m.header_rate = c.header_rate;
    }
    if (c.header)
        f.blocks.push_back(c.header);
    f.blocks.insert(f.blocks.end(), c.data.begin(), c.data.end());
    for (const tape_block* tb : c.data) {
        m.versions[block_number(tb->blk)].push_back(&tb->blk);
        if (tb->baudrate > 0) // raw images measure nothing
            m.rates.push_back(tb->baudrate);
    }
    for (std::uint32_t k : c.damaged)
        if (k < f.records)
            m.damaged[k] = true;
}

void settle(recovered_file& f, const merge_state& m)
{
    f.image.assign(std::size_t{f.records} * abc_record_size, 0);
    f.state.assign(f.records, record_state::missing);
    for (std::uint32_t k = 0; k < f.records; ++k) {
        const auto& v = m.versions[k];
        if (v.empty()) {
            f.state[k] = m.damaged[k] ? record_state::bad : record_state::missing;
            continue;
        }
        // The version most copies agree on is written, but a record on which
        // intact copies disagree is never passed as good.
        const cas_block* best = v.front();
        std::size_t best_votes = 0;
        bool all_same = true;
        for (const cas_block* a : v) {
            const auto votes = static_cast<std::size_t>(
                std::count_if(v.begin(), v.end(), [a](const cas_block* b) { return a->data == b->data; }));
            all_same = all_same && votes == v.size();
            if (votes > best_votes) {
                best = a;
                best_votes = votes;
            }
        }
        f.state[k] = all_same ? record_state::good : record_state::doubtful;
        std::copy(best->data.begin(), best->data.end(),
                  f.image.begin() + static_cast<std::ptrdiff_t>(std::size_t{k} * abc_record_size));
    }
    if (f.timed)
        f.baudrate = m.rates.empty() ? m.header_rate : median(m.rates);
}

} // namespace

bool is_block_intact(const cas_block& blk)
{
    const std::uint16_t sum = cas_checksum(blk);
    return blk.stx == cas_stx && blk.etx == cas_etx &&
           blk.csum[0] == static_cast<std::uint8_t>(sum) &&
           blk.csum[1] == static_cast<std::uint8_t>(sum >> 8);
}

bool is_complete(const recovered_file& f)
{
    return f.has_header &&
           std::all_of(f.state.begin(), f.state.end(),
                       [](record_state s) { return s == record_state::good; });
}

std::vector<recovered_file> assemble(std::span<const recording> recordings)
{
    std::vector<recovered_file> files;
    std::vector<merge_state> merges;
    std::map<std::pair<abc_name, std::uint32_t>, std::size_t> by_key;
    for (const file_copy& c : find_copies(recordings)) {
        std::size_t i = files.size();
        if (c.has_header) {
            auto [it, fresh] = by_key.try_emplace({c.name, c.records}, i);
            i = it->second;
        }
        if (i == files.size()) {
            files.emplace_back();
            merges.emplace_back();
        }
        add_copy(files[i], merges[i], c);
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        settle(files[i], merges[i]);
    return files;
}
