/*
 * Turns recovered files, stray damaged blocks and single tape blocks into one-line texts. A file
 * first goes through describe, which settles its host name and whether it counts as text;
 * listing_line then formats that report and takes the part on missing, bad or doubtful records
 * from state_text. The report points at the recovered file instead of holding it, so the file must
 * outlive the report. Nothing is printed or remembered here: results depend on the arguments
 * alone.
 */
#include "decode/listing.h"

#include "decode/safe_name.h"
#include "abc/text_image.h"

#include <cstdio>

namespace {

// "3-5,7": runs of record numbers in `state` equal to `which`.
std::string ranges(const recovered_file& f, record_state which)
{
    std::string out;
    const std::uint32_t n = f.records;
    for (std::uint32_t k = 0; k < n; ++k) {
        if (f.state[k] != which)
            continue;
        std::uint32_t end = k;
        // The bound is tested before the index, so state is not read past the last record. States
        // good, bad, bad, good, bad asked for bad give "1-2,4".
        while (end + 1 < n && f.state[end + 1] == which)
            ++end;
        if (!out.empty())
            out += ',';
        out += std::to_string(k);
        if (end > k)
            out += '-' + std::to_string(end);
        // The run has been written out; the loop's ++k then goes on with the record after it.
        k = end;
    }
    return out;
}

struct state_name {
    record_state state;
    const char* text;
};

// The order here is the order in which state_text names the problems.
constexpr state_name problems[] = {
    {record_state::missing, "missing blocks "},
    {record_state::bad, "bad blocks "},
    {record_state::doubtful, "doubtful blocks "},
};

std::string format(const char* fmt, double v)
{
    // The format must take exactly one double. Text beyond 63 characters is cut, not written past
    // the buffer.
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace

std::string quoted(std::string_view bytes)
{
    std::string out = "\"";
    for (const char ch : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and print as more than two
        // hex digits; the cast prevents that.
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

std::string listing_line(const file_report& r)
{
    const recovered_file& f = *r.file;
    // A timed "a.wav" at 12.3 seconds starts the line with "a.wav 12.3 s"; an untimed "a.cas"
    // stands alone, and "-" appears when there is neither input nor time.
    std::string line = r.input.empty() ? "" : r.input + (f.timed ? " " : "");
    if (f.timed || r.input.empty())
        line += f.timed ? format("%.1f s", f.seconds) : "-";
    line += "  " + r.host_name + "  ";
    // The name is passed with its length, 11, so no terminator is needed after it.
    line += f.has_header ? quoted(std::string_view(reinterpret_cast<const char*>(f.name.data()), 11))
                         : "-";
    line += "  " + std::to_string(f.records) + (f.records == 1 ? " record" : " records");
    line += r.text ? "  text" : "  binary";
    line += f.timed && f.baudrate > 0 ? format("  %.0f baud", f.baudrate) : "  -";
    line += "  " + state_text(f);
    if (f.copies > 1)
        line += "; " + std::to_string(f.copies) + " copies";
    if (r.name_changed)
        line += "; name changed from " + quoted(r.original_name);
    return line;
}

file_report describe(const recovered_file& f, std::size_t unnamed_number)
{
    file_report r;
    r.file = &f;
    if (f.has_header) {
        r.original_name = unmangle_filename(std::span<const std::uint8_t, 11>(f.name.data(), 11));
        safe_name_result s = safe_name(r.original_name);
        r.host_name = s.name;
        r.name_changed = s.changed;
    } else {
        r.host_name = "unnamed-" + std::to_string(unnamed_number);
    }
    // Added after name_changed is set, so the suffix alone does not count as a changed name.
    if (!is_complete(f))
        r.host_name += ".partial";
    if (is_complete(f)) {
        r.text = is_text_image(f.image);
    } else {
        // Judged by the records that did come off the tape.
        bool any = false, all_text = true;
        for (std::uint32_t k = 0; k < f.records; ++k)
            if (f.state[k] == record_state::good) {
                any = true;
                all_text = all_text && is_text_record(std::span(f.image).subspan(
                                           std::size_t{k} * abc_record_size, abc_record_size));
            }
        // With no good record all_text is still true; any keeps such a file from being called
        // text.
        r.text = any && all_text;
    }
    return r;
}

std::string stray_line(const recording& rec, std::span<const std::size_t> blocks, bool name_input)
{
    std::string line = name_input ? rec.name + (rec.timed ? " " : "") : "";
    // Reads the first index, so blocks must not be empty for a timed recording.
    if (rec.timed || !name_input)
        line += rec.timed ? format("%.1f s", rec.blocks[blocks.front()].seconds) : "-";
    line += "  " + std::to_string(blocks.size()) +
            (blocks.size() == 1 ? " damaged block" : " damaged blocks") + " in no file: ";
    if (!rec.timed)
        line += blocks.size() == 1 ? "image block " : "image blocks ";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            line += ", ";
        line += rec.timed ? format("%.1f s", rec.blocks[blocks[i]].seconds) : std::to_string(blocks[i]);
    }
    return line;
}

std::string block_line(const tape_block& tb, bool timed, std::size_t index)
{
    const cas_block& b = tb.blk;
    std::string line = timed ? format("%.2f s", tb.seconds)
                             : "image block " + std::to_string(index);
    if (timed)
        line += format(", %.0f baud", tb.baudrate);
    line += b.blktype == 0xFF ? ", header block" : b.blktype == 0x00 ? ", data block " : ", block ";
    // The number is stored low byte first: bytes 0x2C, 0x01 give 44 + 256 = 300.
    if (b.blktype != 0xFF)
        line += std::to_string(b.blkno[0] | b.blkno[1] << 8);
    line += is_block_intact(b) ? ", intact" : ", ETX or checksum wrong";
    return line;
}
