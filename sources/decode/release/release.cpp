/*
 * Turns assembled files into output files and listing lines, in two phases that share one
 * release_state. After start_release, release_complete may run again and again on one growing
 * recording, and release_rest comes last with the final set of files. Both go through the local
 * release, which describes a file, writes it when there is a folder, and prints its line. The
 * released map hands the identity and name of each early file to the second phase, which then does
 * not write those contents again.
 */
#include "decode/release/release.h"

#include "abc/abc_file.h"
#include "abc/diagnostics.h"
#include "abc/national_text.h"
#include "decode/release/safe_name.h"

#include <algorithm>
#include <optional>
#include <cstdio>

namespace tarnwik::decode {

namespace {

constexpr std::uint32_t records_a_piece = 256; // 64 KiB written at a time

// Writes one recovered file: as host text when it is a complete text image
// (unless -r), else its records; the report tells how it went.
void write_file(release_state& rs, const recovered_file& f, file_report& r)
{
    // Both ways of writing end here. A name enters rs.written only if the file now stands under it
    // without error, which makes later files of the run avoid it; written_as stays empty when the
    // host name itself was used.
    const auto told = [&](const write_result& w) {
        if (w.error)
            report(w.error);
        r.not_written = w.reason;
        r.already_there = w.already_there;
        r.existed = w.existed;
        if ((w.written || w.already_there) && w.error.reason.empty()) {
            rs.written.insert(w.name);
            if (w.name != r.host_name)
                r.written_as = w.name;
        }
        if (w.existed)
            report({display_path(*rs.folder, r.host_name), "exists, written as " + w.name});
    };
    if (!rs.options.raw_records && is_complete(f) && r.text) {
        std::vector<std::uint8_t> text = text_from_image(file_image(f));
        if (rs.options.utf8)
            text = utf8_from_abc_text(text);
        return told(write_recovered(*rs.folder, r.host_name, one_piece(text), rs.options.overwrite, rs.written));
    }
    // Records in pieces, never the whole file in memory; a partial file ends
    // with the last record that came, whatever its header claims.
    std::vector<std::uint8_t> piece;
    std::uint32_t next = 0;
    const std::uint32_t end = records_written(f);
    return told(write_recovered(*rs.folder, r.host_name, [&]() {
        // With 600 records the calls give 256, 256, 88 and then 0 records; the empty span is what
        // ends the writing loop. The span points into piece, so it holds only until the next call.
        const std::uint32_t n = std::min(records_a_piece, end - next);
        piece.clear();
        append_records(f, next, n, piece);
        next += n;
        return std::span<const std::uint8_t>(piece);
    }, rs.options.overwrite, rs.written));
}

std::pair<abc_name, std::uint32_t> key_of(const recovered_file& f)
{
    return {f.name, f.records};
}

// A complete file by name, count and contents (FNV-1a over its records).
std::tuple<abc_name, std::uint32_t, std::uint64_t> identity_of(const recovered_file& f)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const held_record& r : f.held)
        if (r.blk)
            for (std::uint8_t b : r.blk->data)
                h = (h ^ b) * 0x100000001b3u;
    return {f.name, f.records, h};
}

// Describes, writes and lists one file; `unnamed` counts the files without
// a header so far.
file_report release(release_state& rs, const recovered_file& f, std::size_t unnamed,
                    const std::string& not_written = {})
{
    file_report r = describe(f, unnamed);
    if (!rs.input_names.empty())
        r.input = rs.input_names[f.recording];
    r.partly_in_image = rs.options.tape_image && !is_complete(f);
    // A reason handed in by the caller suppresses the write, yet the file is still listed and
    // counts as a failure.
    r.not_written = not_written;
    if (r.not_written.empty() && rs.folder)
        write_file(rs, f, r);
    if (!is_complete(f) || !r.not_written.empty() || r.existed)
        rs.failed = true;
    rs.listing.print(listing_line(r, rs.layout));
    return r;
}

} // namespace

release_state start_release(const release_options& options, const output_folder* folder,
                            std::span<const std::string> inputs)
{
    release_state rs;
    rs.options = options;
    rs.folder = folder;
    rs.layout.verbose = options.verbose;
    // For a single input input_names stays empty, which release takes as the sign to leave r.input
    // unset. Otherwise the column becomes as wide as the widest name.
    if (inputs.size() > 1)
        for (const std::string& name : inputs) {
            rs.input_names.push_back(printable(name));
            rs.layout.input_width = std::max(rs.layout.input_width, display_width(rs.input_names.back()));
        }
    if (options.listing_on_stderr)
        rs.listing = listing_printer{stderr, "stderr"};
    return rs;
}

void release_complete(release_state& rs, const recording& rec)
{
    const std::span<const tape_block> blocks = rec.blocks;
    std::vector<std::pair<abc_name, std::uint32_t>> touched;
    std::optional<std::pair<abc_name, std::uint32_t>> current;
    // Blocks that arrived since the last call may continue the file of the last header seen, so
    // that header carries over.
    if (!rs.headers.empty())
        current = rs.headers.back().second;
    for (std::size_t i = rs.looked_at; i < blocks.size(); ++i) {
        const cas_block& b = blocks[i].blk;
        // A damaged block neither starts a file nor marks one as touched, but it still goes along
        // when the copies are gathered below.
        if (!is_block_intact(b))
            continue;
        if (b.blktype == cas_header_blktype) {
            abc_name name{};
            std::copy_n(b.data.begin(), name.size() - 1, name.begin());
            current = std::pair(name, cas_header_records(b));
            rs.headers.emplace_back(i, *current);
        }
        if (current && std::find(touched.begin(), touched.end(), *current) == touched.end())
            touched.push_back(*current);
    }
    rs.looked_at = blocks.size();
    for (const auto& key : touched) {
        recording copies{rec.name, {}, rec.timed};
        copies.samplerate = rec.samplerate;
        for (std::size_t h = 0; h < rs.headers.size(); ++h)
            if (rs.headers[h].second == key) {
                // A copy runs from its header to the next intact header, or to the end so far.
                // With headers of A, B and A at blocks 0, 40 and 90 out of 120, A gets blocks 0 to
                // 39 and 90 to 119.
                const std::size_t end = h + 1 < rs.headers.size() ? rs.headers[h + 1].first : blocks.size();
                copies.blocks.insert(copies.blocks.end(), blocks.begin() + static_cast<std::ptrdiff_t>(rs.headers[h].first),
                                     blocks.begin() + static_cast<std::ptrdiff_t>(end));
            }
        // A further copy on the tape makes a finished file turn up complete again on later calls;
        // the lookup in released keeps it from being written and listed a second time.
        for (const recovered_file& f : assemble(std::span(&copies, 1)).files)
            if (f.has_header && key_of(f) == key && is_complete(f) && !rs.released.contains(identity_of(f))) {
                const file_report r = release(rs, f, 0);
                rs.released[identity_of(f)] = r.written_as;
            }
    }
}

std::vector<file_report> release_rest(release_state& rs, std::span<const recovered_file> files)
{
    std::vector<file_report> out;
    // A file released complete that is no longer among the complete ones
    // was put in doubt by a later copy.
    std::set<std::tuple<abc_name, std::uint32_t, std::uint64_t>> still;
    for (const recovered_file& f : files)
        if (f.has_header && is_complete(f))
            still.insert(identity_of(f));
    auto put_in_doubt = [&](const recovered_file& f) {
        return std::any_of(rs.released.begin(), rs.released.end(), [&](const auto& id) {
            // Same name and count as this file, but with contents that no complete file has any
            // more.
            return std::get<0>(id.first) == f.name && std::get<1>(id.first) == f.records && !still.contains(id.first);
        });
    };
    std::size_t unnamed = 0;
    for (const recovered_file& f : files) {
        const std::size_t number = f.has_header ? 0 : ++unnamed;
        file_report r;
        // Already written and listed, so it is only described again, and the name it went out
        // under is put back for the caller.
        if (f.has_header && is_complete(f) && rs.released.contains(identity_of(f))) {
            r = describe(f, number);
            r.written_as = rs.released[identity_of(f)];
        }
        else if (f.has_header && !is_complete(f) && put_in_doubt(f))
            r = release(rs, f, number, "a later copy put the complete file written before in doubt");
        else
            r = release(rs, f, number);
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace tarnwik::decode
