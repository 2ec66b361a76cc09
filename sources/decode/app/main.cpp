// tarnwik-decode: the files carried by ABC80/ABC800 cassette recordings and
// raw images, recovered.
#include "abc/diagnostics.h"
#include "abc/program_start.h"
#include "decode/assemble/assembler.h"
#include "decode/app/command_line.h"
#include "decode/app/recording_input.h"
#include "decode/input/input_stream.h"
#include "decode/input/interrupt.h"
#include "decode/release/listing.h"
#include "decode/archive/picture.h"
#include "decode/release/release.h"
#include "decode/release/writer.h"
#include "decode/archive/tape_image.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwik::decode {
namespace {

// What the inputs gave, in their order: each one's blocks, and beside them
// its level, kept for the picture.
struct inputs_read {
    std::vector<recording> recs;
    std::vector<level_envelope> levels;
};

// -v: the lines of blocks [from, to) of the recording.
void tell_blocks(const recording& r, std::size_t from, std::size_t to)
{
    const std::vector<std::string> lines = block_lines(std::span(r.blocks).first(to), r.timed, from);
    for (const std::string& line : lines)
        report({r.name, line});
}

// One input read as it comes: -v tells each block once the blocks after it
// settle its line, and with one input each file that is complete is
// released at once. False when the reading failed or found nothing.
bool read_input(const char* word, bool live, const settings& s, release_state& rs, inputs_read& got)
{
    recording_input in = open_recording(word, s.picture != nullptr);
    recording& r = got.recs.emplace_back();
    r.name = in.stream.name;
    r.timed = in.timed;
    // One input that cannot be read costs only itself.
    if (in.ended && !in.error.empty()) {
        report({r.name, in.error});
        return false;
    }
    if (in.timed)
        r.samplerate = in.sound.info.samplerate;
    std::size_t told = 0, seen = 0;
    while (read_blocks(in, r.blocks)) {
        const auto fresh = std::span(r.blocks).subspan(seen);
        seen = r.blocks.size();
        const auto intact = std::find_if(fresh.rbegin(), fresh.rend(),
                                         [](const tape_block& b) { return is_block_intact(b.blk); });
        if (intact == fresh.rend())
            continue;
        const auto settled = static_cast<std::size_t>(fresh.rend() - intact) + (seen - fresh.size());
        if (s.verbose) {
            tell_blocks(r, told, settled);
            told = settled;
        }
        if (live)
            release_complete(rs, r);
    }
    if (s.verbose)
        tell_blocks(r, told, r.blocks.size());
    if (in.timed)
        r.seconds = static_cast<double>(in.takes.frames) / in.sound.info.samplerate;
    got.levels.push_back(std::move(in.level));
    bool ok = true;
    if (!in.error.empty()) {
        report({r.name, in.error});
        ok = false;
    }
    if (r.blocks.empty()) {
        report({r.name, "no cassette blocks found"});
        ok = false;
    }
    return ok;
}

// Reads the inputs in order, until a stop is asked for. False when one
// failed, or the reading was stopped.
bool read_inputs(std::span<char*> words, const settings& s, release_state& rs, inputs_read& got)
{
    bool ok = true;
    for (const char* w : words) {
        if (stop_requested())
            return false;
        ok = read_input(w, words.size() == 1, s, rs, got) && ok;
    }
    return ok && !stop_requested();
}

// The outputs the user named, each made ready before any input is read.
struct named_outputs {
    std::optional<named_output> cas, blk, picture;
};

// False, with the fault reported, when one cannot be written.
bool prepare_outputs(const settings& s, named_outputs& out)
{
    const std::pair<const char*, std::optional<named_output>*> outputs[] = {
        {s.cas_image, &out.cas}, {s.blk_image, &out.blk}, {s.picture, &out.picture}};
    for (const auto& [path, o] : outputs)
        if (path)
            if (const file_error e = prepare_named_output(path, s.overwrite, o->emplace())) {
                report(e);
                return false;
            }
    return true;
}

// The tape images asked for; false when one could not be written.
bool write_images(named_outputs& out, std::span<const image_file> files)
{
    bool ok = true;
    const std::pair<std::optional<named_output>*, raw_format> images[] = {{&out.cas, raw_format::cas},
                                                                          {&out.blk, raw_format::blk}};
    for (const auto& [o, format] : images)
        if (*o)
            if (const file_error e = write_named_output(**o, tape_image(format, files))) {
                report(e);
                ok = false;
            }
    return ok;
}

release_options release_options_of(const settings& s)
{
    return {.raw_records = s.raw_records,
            .utf8 = s.utf8,
            .overwrite = s.overwrite,
            .verbose = s.verbose,
            .tape_image = s.cas_image || s.blk_image,
            .listing_on_stderr = !listing_on_stdout(s)};
}

} // namespace
} // namespace tarnwik::decode

int main(int argc, char** argv)
{
    using namespace tarnwik::decode;
    start_program(argc, argv, out_of_memory_line::named);
#if defined(__GLIBC__)
    // Large buffers (such as the signal a demodulator holds through a long
    // wait) are mapped apart and so given back to the system when freed.
    // By its own rule glibc raises this threshold to the size of each such
    // buffer freed, after which buffers as large come from the heap and
    // stay there: the peak would then grow with the recording's length.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    // A closed listing or a file-size limit is an error to report, while the
    // other files are still written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    const command_line cl = read_command_line(argc, argv);
    const settings& s = cl.s;
    if (std::count_if(cl.inputs.begin(), cl.inputs.end(), is_stdin_word) > 1)
        fail("stdin: standard input given more than once");
    std::optional<output_folder> folder;
    if (!s.list_only) {
        if (const file_error e = open_output_folder(s.folder, folder.emplace())) {
            report(e);
            return 1;
        }
        // What a run stopped by force left behind is named, and left alone.
        for (const std::string& name : stale_temporaries(*folder))
            report({display_path(*folder, name), "a temporary file of an earlier run that was stopped, left alone"});
    }
    named_outputs outputs;
    if (!prepare_outputs(s, outputs))
        return 1;
    catch_stop_signals();
    std::vector<std::string> input_names;
    for (const char* w : cl.inputs)
        input_names.push_back(input_name(w));
    release_state rs = start_release(release_options_of(s), folder ? &*folder : nullptr, input_names);
    inputs_read got;
    const bool read_all = read_inputs(cl.inputs, s, rs, got);
    const std::vector<recording>& recs = got.recs;
    const assembly found = assemble(recs);
    const std::vector<recovered_file>& files = found.files;
    const std::vector<file_report> released = release_rest(rs, files);
    int status = read_all && !rs.failed ? 0 : 1;
    // Damaged blocks that went into no file are listed too, never lost silently.
    for (std::size_t i = 0; i < found.strays.size();) {
        std::vector<std::size_t> blocks;
        const std::size_t r = found.strays[i].recording;
        for (; i < found.strays.size() && found.strays[i].recording == r; ++i)
            blocks.push_back(found.strays[i].index);
        const std::string input = r < rs.input_names.size() ? rs.input_names[r] : std::string();
        rs.listing.print(stray_line(recs[r], blocks, input, rs.layout));
        status = 1;
    }

    std::vector<image_file> image_files;
    std::vector<std::string> names;
    std::vector<std::uint32_t> rates;
    for (const file_report& r : released) {
        image_files.push_back({r.file, r.nominal_rate});
        names.push_back(r.written_as.empty() ? r.host_name : r.written_as);
        rates.push_back(r.nominal_rate);
    }
    if (!write_images(outputs, image_files))
        status = 1;
    const picture_format format = s.picture_svg ? picture_format::svg : picture_format::png;
    if (outputs.picture)
        if (const file_error e = draw_picture(*outputs.picture, format, view_tape(recs, got.levels, files, names, rates))) {
            report(e);
            status = 1;
        }
    // Scripts read standard error: one line says that files are incomplete.
    const auto incomplete = static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(), [](const recovered_file& f) { return !is_complete(f); }));
    if (incomplete > 0)
        report({"", std::to_string(incomplete) + " of " + std::to_string(files.size()) +
                    (files.size() == 1 ? " file" : " files") + " not complete"});
    return rs.listing.failed ? 1 : status;
}
