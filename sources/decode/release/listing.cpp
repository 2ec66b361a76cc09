/*
 * Builds the listing's text and prints it a line at a time. describe gathers what is known of a
 * recovered file into a report, and listing_line sets that out in columns, with the state and
 * remarks at the end. describe does not fill in the input, partly_in_image or how the writing
 * went, so these must be set before listing_line is called. block_lines works on raw tape blocks
 * instead: it first bounds each block's number by its intact neighbours, then formats. The one
 * lasting state is the printer's failed flag.
 */
#include "decode/release/listing.h"

#include "abc/abc_file.h"
#include "abc/abc_name.h"
#include "abc/diagnostics.h"
#include "decode/assemble/best_copy.h"
#include "decode/assemble/nominal_rate.h"
#include "decode/release/safe_name.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace tarnwik::decode {

namespace {

// Column widths: a 90-minute tape is 5400.0 s; an 8.3 name and ".partial";
// the ABC name as 8.3; record counts below 1000; rates to 9999 baud.
constexpr std::size_t host_width = 16;
constexpr std::size_t tape_width = 12;
// Bytes that quoted escapes take four characters each, so such a name can run past this width.
constexpr std::size_t raw_width = abc_name_length + 2; // in quotes
constexpr std::size_t position_digits = 6, records_digits = 3, rate_digits = 4;
constexpr std::size_t measured_digits = 6, speed_digits = 5;
// Eight characters, as many as six digits and " s", so lines without a time stay aligned.
constexpr const char* no_position = "     -  ";
// Nine characters, matching four digits and " baud".
constexpr const char* no_rate = "   -     ";
constexpr std::size_t measure_width = 37; // "(measured 2679.0 baud, speed 100.0 %)"
constexpr const char* separator = "  ";


// "3-5,7": runs of record numbers whose state is `which`.
std::string ranges(const recovered_file& f, record_state which)
{
    std::string out;
    auto add = [&out](std::uint32_t first, std::uint32_t last) {
        if (!out.empty())
            out += ',';
        out += std::to_string(first);
        if (last > first)
            out += '-' + std::to_string(last);
    };
    // Missing records have no entry in held, so they are found by the jumps in its numbers, which
    // must be ascending. With 10 records and 0, 1, 2 and 6 held, the result is "3-5,7-9".
    if (which == record_state::missing) { // the gaps between the held records
        std::uint32_t next = 0;
        for (const held_record& h : f.held) {
            if (h.number > next)
                add(next, h.number - 1);
            next = h.number + 1;
        }
        // The records after the last one held; with nothing held, this is the whole file.
        if (f.records > next)
            add(next, f.records - 1);
        return out;
    }
    for (std::size_t i = 0; i < f.held.size(); ++i) {
        if (f.held[i].state != which)
            continue;
        std::size_t end = i;
        // Neighbours in held need not be neighbours on the tape, so the numbers must follow on as
        // well: bad records 4 and 6 with 5 missing give "4,6", not "4-6".
        while (end + 1 < f.held.size() && f.held[end + 1].state == which &&
               f.held[end + 1].number == f.held[end].number + 1)
            ++end;
        add(f.held[i].number, f.held[end].number);
        i = end;
    }
    return out;
}

struct state_name {
    record_state state;
    const char* text;
};

constexpr state_name problems[] = {
    {record_state::missing, "missing blocks "},
    {record_state::bad, "bad blocks "},
    {record_state::doubtful, "doubtful blocks "},
};

// A number with a point and `decimals` digits after it in every locale,
// right-aligned in `width` characters.
std::string fixed(double v, int decimals, std::size_t width = 0)
{
    char buf[64];
    // Unlike printf, to_chars ignores the locale. If the digits do not fit the buffer it reports
    // an error, and the number comes out blank but still padded.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string out(buf, r.ec == std::errc() ? r.ptr : buf);
    if (out.size() < width)
        out.insert(0, width - out.size(), ' ');
    return out;
}

// Text padded with spaces to `width` columns; longer text pushes on.
std::string padded(std::string text, std::size_t width)
{
    // Measured in display columns, not bytes, since the two can differ outside ASCII.
    const std::size_t w = display_width(text);
    if (w < width)
        text.append(width - w, ' ');
    return text;
}

// The numbers a data block may have at each place: at least the one after
// the intact data block before it (0 after a header), below the intact data
// block after it and below the record count of its header. A side that no
// intact block bounds gives no range.
struct number_range {
    // The low end is included and the high end is not. With either one unset, holds is false for
    // any number.
    std::optional<std::uint32_t> low, high;
    bool holds(std::uint32_t k) const { return low && high && *low <= k && k < *high; }
};

// One pass forward sets the lower bounds and the header's count, one backward brings in the next
// intact number. After a header claiming 10 records, a damaged block between intact blocks 3 and 5
// gets low 4 and high 10, then high 5, so only 4 fits.
std::vector<number_range> number_ranges(std::span<const tape_block> blocks)
{
    std::vector<number_range> r(blocks.size());
    std::optional<std::uint32_t> low, count;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // Stored before the block itself is looked at, so that a block never vouches for its own
        // number.
        r[i] = {low, count};
        const cas_block& b = blocks[i].blk;
        // A damaged block's type and number may be wrong, so it leaves the bounds as they were.
        if (!is_block_intact(b))
            continue;
        if (b.blktype == cas_header_blktype) {
            low = 0;
            count = cas_header_records(b);
        } else if (b.blktype == cas_data_blktype) {
            low = cas_block_number(b) + 1;
        }
    }
    std::optional<std::uint32_t> next;
    // The test comes before the decrement, so the unsigned index ends after 0 without another
    // round.
    for (std::size_t i = blocks.size(); i-- > 0;) {
        if (next)
            r[i].high = r[i].high ? std::min(*r[i].high, *next) : next;
        const cas_block& b = blocks[i].blk;
        if (!is_block_intact(b))
            continue;
        // Blocks before a header belong to an earlier file, so the numbers after it say nothing
        // about them.
        if (b.blktype == cas_header_blktype)
            next.reset();
        else if (b.blktype == cas_data_blktype)
            next = cas_block_number(b);
    }
    return r;
}

} // namespace

std::string quoted(std::string_view bytes)
{
    std::string out = "\"";
    for (const char ch : bytes) {
        // Keeps bytes from 0x80 up positive, so that they are escaped as two hex digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + '"';
}

std::uint32_t records_written(const recovered_file& f)
{
    if (is_complete(f))
        return f.records;
    // Relies on held being in ascending order: records 0, 1 and 4 held out of 200 give 5.
    return f.held.empty() ? 0 : f.held.back().number + 1;
}

std::string state_text(const recovered_file& f)
{
    std::string out = !f.has_header ? "no header" : f.header_doubtful ? "doubtful header" : "";
    for (const auto& p : problems) {
        const std::string r = ranges(f, p.state);
        if (r.empty())
            continue;
        if (!out.empty())
            out += "; ";
        out += p.text + r;
    }
    return out.empty() ? "complete" : out;
}

std::string listing_line(const file_report& r, const listing_layout& layout)
{
    const recovered_file& f = *r.file;
    std::string line;
    if (layout.input_width > 0)
        line += padded(r.input, layout.input_width) + separator;
    line += f.timed ? fixed(f.seconds, 1, position_digits) + " s" : no_position;
    line += separator + padded(r.host_name, host_width);
    line += separator + padded(f.has_header ? tape_name(f.name) : "-", tape_width);
    if (layout.verbose)
        line += separator + padded(f.has_header ? quoted(std::string_view(
                                                      reinterpret_cast<const char*>(f.name.data()), abc_name_length))
                                                : "-",
                                   raw_width);
    // The singular carries a trailing space to be as long as the plural, so the next column does
    // not shift.
    line += separator + fixed(f.records, 0, records_digits) + (f.records == 1 ? " record " : " records");
    // The three texts are all six characters long, for the same reason.
    line += separator + std::string(!r.text_known ? "-     " : r.text ? "text  " : "binary");
    line += separator + (r.nominal_rate > 0 ? fixed(r.nominal_rate, 0, rate_digits) + " baud" : no_rate);
    if (layout.verbose)
        line += separator + (r.nominal_rate > 0 ? "(measured " + fixed(f.baudrate, 1, measured_digits) +
                                                      " baud, speed " +
                                                      fixed(100 * r.speed, 1, speed_digits) +
                                                      " %)"
                                                : std::string(measure_width, ' '));
    // From here on nothing is padded: the state and the remarks after it vary in length, and a
    // remark appears only when it applies.
    line += separator + state_text(f);
    // NaN means no block had a figure, and the remark is left out.
    if (!std::isnan(r.weakest_db))
        line += ", weakest block " + fixed(r.weakest_db, 1) + " dB";
    if (r.failed_blocks > 0)
        line += ", " + std::to_string(r.failed_blocks) + (r.failed_blocks == 1 ? " block failed" : " blocks failed");
    if (!r.not_written.empty())
        line += ", not written: " + r.not_written;
    // A file already there had nothing written, so this is asked first; the remark on a changed
    // name below is for files that were written.
    if (r.already_there)
        line += ", already there" + (r.written_as.empty() ? "" : " as " + r.written_as);
    else if (!r.written_as.empty())
        line += (r.existed ? ", exists, written as " : ", name taken in this run, written as ") + r.written_as;
    // A header claiming 200 records of which 0, 1 and 4 came gives "claims 200 records, 3 came":
    // the count is of records held, not of the highest number.
    if (f.has_header && records_written(f) < f.records)
        line += "; claims " + std::to_string(f.records) + (f.records == 1 ? " record, " : " records, ") +
                std::to_string(f.held.size()) + " came";
    if (f.copies > 1)
        line += "; " + std::to_string(f.copies) + " copies";
    if (r.partly_in_image)
        line += "; good blocks only in the image";
    if (r.name_changed)
        line += "; name changed from " + quoted(r.original_name);
    return line;
}

file_report describe(const recovered_file& f, std::size_t unnamed_number)
{
    file_report r;
    // Only the address is kept, so the recovered file must outlive the report.
    r.file = &f;
    if (f.has_header) {
        r.original_name = unmangle_filename(name_field(f.name));
        safe_name_result s = safe_name(r.original_name);
        r.host_name = s.name;
        r.name_changed = s.changed;
    } else {
        r.host_name = "unnamed-" + std::to_string(unnamed_number);
    }
    // Comes after name_changed is settled, so ".partial" by itself is not listed as a change of
    // name.
    if (!is_complete(f))
        r.host_name += ".partial";
    if (is_complete(f)) {
        r.text = is_text_image(file_image(f));
    } else {
        // Judged by the records that did come off the tape.
        bool any = false, all_text = true;
        for (const held_record& h : f.held)
            if (h.state == record_state::good) {
                any = true;
                all_text = all_text && is_text_record(h.blk->data);
            }
        // all_text stays true when there was no good record to test, so any is needed as well.
        r.text = any && all_text;
    }
    // Without a data block, whether it is text and its rate are unknown,
    // not guessed from the header.
    const bool no_data = f.records > 0 && std::none_of(f.blocks.begin(), f.blocks.end(), [](const tape_block* b) {
                             return b->blk.blktype == cas_data_blktype;
                         });
    r.text_known = !no_data;
    if (f.timed && !no_data) {
        // The header may be absent from the best copies; its rate is then passed as 0, which
        // stands for not measured.
        const best_copies best = choose_best_copies(f);
        const rate_reading reading = nominal_rate(best.header ? best.header->baudrate : 0, f.baudrate, f.samplerate);
        r.nominal_rate = reading.rate;
        r.speed = reading.speed;
    }
    // Every block found of it, failed ones too: the weakest is often one
    // that failed.
    if (!f.timed)
        return r;
    // Infinity marks that no figure has been seen. If it is still there after both lists,
    // weakest_db keeps its NaN and listing_line shows nothing.
    double weakest = std::numeric_limits<double>::infinity();
    for (const auto* list : {&f.blocks, &f.failed})
        for (const tape_block* tb : *list)
            if (!std::isnan(tb->snr_db))
                weakest = std::min(weakest, tb->snr_db);
    if (!std::isinf(weakest))
        r.weakest_db = weakest;
    r.failed_blocks = f.failed.size();
    return r;
}

std::string stray_line(const recording& rec, std::span<const std::size_t> blocks,
                       const std::string& input, const listing_layout& layout)
{
    std::string line;
    if (layout.input_width > 0)
        line += padded(input, layout.input_width) + separator;
    // Needs at least one index in blocks when the recording is timed.
    line += rec.timed ? fixed(rec.blocks[blocks.front()].seconds, 1, position_digits) + " s" : no_position;
    line += separator + std::to_string(blocks.size()) +
            (blocks.size() == 1 ? " damaged block" : " damaged blocks") + " in no file: ";
    if (!rec.timed)
        line += blocks.size() == 1 ? "image block " : "image blocks ";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            line += ", ";
        // A raw image has no times, so the block's index in it serves as its position.
        line += rec.timed ? fixed(rec.blocks[blocks[i]].seconds, 1) + " s" : std::to_string(blocks[i]);
    }
    return line;
}

std::vector<std::string> block_lines(std::span<const tape_block> blocks, bool timed, std::size_t from)
{
    // Worked out over all blocks, not just those from `from` on, because the bounds of the first
    // line shown may come from blocks before it.
    const std::vector<number_range> numbers = number_ranges(blocks);
    std::vector<std::string> lines;
    for (std::size_t i = from; i < blocks.size(); ++i) {
        const tape_block& tb = blocks[i];
        const cas_block& b = tb.blk;
        const bool intact = is_block_intact(b);
        std::string line = timed ? fixed(tb.seconds, 2) + " s, " + fixed(tb.baudrate, 0) + " baud"
                                 : "image block " + std::to_string(i);
        // The header type is shown even on a damaged block. An intact block's number is taken as
        // it stands; a damaged one must read as a data block and have a number within its bounds.
        if (b.blktype == cas_header_blktype)
            line += ", header block";
        else if (intact || (b.blktype == cas_data_blktype && numbers[i].holds(cas_block_number(b))))
            line += (b.blktype == cas_data_blktype ? ", data block " : ", block ") +
                    std::to_string(cas_block_number(b));
        else
            line += ", block ?";
        line += intact ? (tb.doubtful ? ", intact, doubtful" : ", intact") : ", ETX or checksum wrong";
        if (!std::isnan(tb.snr_db))
            line += ", " + fixed(tb.snr_db, 1) + " dB";
        lines.push_back(std::move(line));
    }
    return lines;
}

void listing_printer::print(const std::string& line)
{
    // After one failure later lines are dropped silently, so the error is reported once.
    if (failed)
        return;
    // Cleared so that an error left by an earlier call is not blamed on this line; if the write
    // fails without setting it, EIO is reported.
    errno = 0;
    // Flushing each line makes it appear at once, and brings out an error that buffering would
    // otherwise hide until later.
    if (std::fwrite(line.data(), 1, line.size(), to) != line.size() || std::fputc('\n', to) == EOF ||
        std::fflush(to) != 0) {
        failed = true;
        report({name, std::strerror(errno ? errno : EIO)});
    }
}

} // namespace tarnwik::decode
