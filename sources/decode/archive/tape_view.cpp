/*
 * Places each input's blocks in time and settles what became of them. view_tape first walks the
 * files, noting which blocks were used, which lie in a file and their nominal rates; it then walks
 * the recordings and turns those notes into roles and speeds. The notes are keyed by block
 * address, so the files must point into the block arrays of recs itself. The lanes keep pointers
 * into levels, which must outlive them.
 */
#include "decode/archive/tape_view.h"

#include "decode/assemble/best_copy.h"
#include "decode/assemble/nominal_rate.h"
#include "decode/release/safe_name.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace tarnwik::decode {

namespace {

constexpr double block_bits = cas_block_bits;

// The input a block lies in.
std::size_t lane_of(std::span<const recording> recs, const tape_block* tb)
{
    for (std::size_t i = 0; i < recs.size(); ++i) {
        const auto& b = recs[i].blocks;
        // Pointers into different arrays compare only through std::less.
        const std::less<const tape_block*> before;
        if (!b.empty() && !before(tb, b.data()) && before(tb, b.data() + b.size()))
            return i;
    }
    // Stands for no input; view_tape then gives the block no part in a file's span.
    return recs.size();
}

// A raw image has no time: its blocks are laid out in order, as a tape at
// the ABC80's rate spaces data blocks.
constexpr double image_block_seconds = block_bits / abc80_baudrate;
constexpr double image_pitch = image_block_seconds + 0.5;

struct span_in_time {
    double start, end;
};

span_in_time block_span(const recording& r, const tape_block& tb)
{
    if (!r.timed) {
        // The block's index, taken from its address: tb must be an element of r.blocks, not a
        // copy.
        const auto i = static_cast<double>(&tb - r.blocks.data());
        return {i * image_pitch, i * image_pitch + image_block_seconds};
    }
    // Without a measured rate the length is unknown, and the span ends where it starts.
    return {tb.seconds, tb.baudrate > 0 ? tb.seconds + block_bits / tb.baudrate : tb.seconds};
}

} // namespace

std::vector<tape_lane> view_tape(std::span<const recording> recs, std::span<const level_envelope> levels,
                                 std::span<const recovered_file> files, std::span<const std::string> names,
                                 std::span<const std::uint32_t> rates)
{
    std::vector<tape_lane> lanes(recs.size());
    std::set<const tape_block*> used, in_files;
    std::map<const tape_block*, std::uint32_t> nominal; // of the blocks in files
    for (std::size_t i = 0; i < files.size(); ++i) {
        const recovered_file& f = files[i];
        const best_copies best = choose_best_copies(f);
        if (best.header)
            used.insert(best.header);
        for (const tape_block* tb : best.records)
            if (tb)
                used.insert(tb);
        // Each copy begins with its header, or is the file's only stretch.
        viewed_file* span = nullptr;
        std::size_t span_lane = recs.size();
        for (const tape_block* tb : f.blocks) {
            in_files.insert(tb);
            // A header is held to the ABC80's rate even when the file's data goes at another.
            nominal[tb] = tb->blk.blktype == cas_header_blktype ? abc80_baudrate : rates[i];
            const std::size_t lane = lane_of(recs, tb);
            if (lane == recs.size())
                continue;
            const span_in_time t = block_span(recs[lane], *tb);
            if (!span || tb->blk.blktype == cas_header_blktype || lane != span_lane) {
                lanes[lane].files.push_back({utf8_from_locale(names[i]), t.start, t.end});
                // Taken anew after each push_back, which may have moved the lane's files.
                span = &lanes[lane].files.back();
                span_lane = lane;
            }
            span->start = std::min(span->start, t.start);
            span->end = std::max(span->end, t.end);
        }
    }

    for (std::size_t l = 0; l < recs.size(); ++l) {
        const recording& r = recs[l];
        tape_lane& lane = lanes[l];
        lane.title = utf8_from_locale(r.name);
        if (!r.timed)
            lane.title += " (a raw image: its blocks in order, spaced as on a 727-baud tape)";
        lane.seconds = r.timed ? r.seconds : static_cast<double>(r.blocks.size()) * image_pitch;
        lane.level = r.timed ? &levels[l] : nullptr;
        for (const tape_block& tb : r.blocks) {
            viewed_block v;
            const span_in_time t = block_span(r, tb);
            v.start = t.start;
            v.end = t.end;
            v.snr_db = tb.snr_db;
            // The order matters: damage outranks membership of a file, and a used block is also in
            // in_files, so asking for spare first would hide it.
            v.role = !is_block_intact(tb.blk) ? block_role::damaged
                     : used.count(&tb)        ? block_role::used
                     : in_files.count(&tb)    ? block_role::spare
                                              : block_role::dropped;
            // A block in no file, or in one whose rate is 0, is compared with the rate
            // nominal_rate picks from its own measurement.
            const auto n = nominal.find(&tb);
            const std::uint32_t rate = n != nominal.end() && n->second > 0 ? n->second
                                                                           : nominal_rate(0, tb.baudrate, 0).rate;
            v.speed_percent = speed_percent(tb.baudrate, rate);
            lane.blocks.push_back(v);
        }
        // Spans were added file by file, while draw_names needs them by start time.
        std::sort(lane.files.begin(), lane.files.end(),
                  [](const viewed_file& a, const viewed_file& b) { return a.start < b.start; });
    }
    return lanes;
}

} // namespace tarnwik::decode
