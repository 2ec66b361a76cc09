// tarnwik-decode: the files carried by ABC80/ABC800 cassette recordings and
// raw images, recovered.
#include "abc/abc_file.h"
#include "abc/diagnostics.h"
#include "decode/assembler.h"
#include "decode/command_line.h"
#include "decode/input.h"
#include "decode/listing.h"
#include "decode/picture.h"
#include "decode/safe_name.h"
#include "decode/tape_image.h"
#include "decode/writer.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace {

std::vector<recording> read_inputs(std::span<char*> words, bool verbose, bool level)
{
    int stdin_words = 0;
    for (const char* w : words)
        stdin_words += is_stdin_word(w);
    if (stdin_words > 1)
        fail("stdin: standard input given more than once");
    std::vector<recording> recs;
    for (const char* w : words) {
        recs.push_back(read_recording(w, level));
        const recording& r = recs.back();
        if (verbose)
            for (const std::string& line : block_lines(r.blocks, r.timed))
                std::fprintf(stderr, "%s: %s: %s\n", _progname, r.name.c_str(), line.c_str());
    }
    return recs;
}

// Writes one recovered file: as host text when it is a complete text image
// (unless -r), else its records. Gives why it was not written, or nothing.
std::string write_file(const output_folder& folder, const recovered_file& f, const file_report& r,
                       const settings& s, std::set<std::string>& written)
{
    if (!written.insert(r.host_name).second) {
        const std::string reason = "name taken by another file of this run";
        std::fprintf(stderr, "%s: %s: %s, not written\n", _progname,
                     display_path(folder, r.host_name).c_str(), reason.c_str());
        return reason;
    }
    if (!s.raw_records && is_complete(f) && r.text)
        return write_recovered(folder, r.host_name, text_from_image(f.image), s.overwrite).reason;
    return write_recovered(folder, r.host_name, f.image, s.overwrite).reason;
}

// The tape images asked for; false when one could not be written.
bool write_images(const settings& s, std::span<const image_file> files)
{
    bool ok = true;
    if (s.cas_image)
        ok = write_named_output(s.cas_image, tape_image(raw_format::cas, files)) && ok;
    if (s.blk_image)
        ok = write_named_output(s.blk_image, tape_image(raw_format::blk, files)) && ok;
    return ok;
}

// Every message of the decoder begins with its name, this one too.
[[noreturn]] void out_of_memory()
{
    std::fprintf(stderr, "%s: %s\n", _progname, std::strerror(ENOMEM));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0])
        _progname = argv[0];
    std::setlocale(LC_ALL, "");
    std::set_new_handler(out_of_memory);
    // A closed listing or a file-size limit is an error to report, while the
    // other files are still written.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    const command_line cl = read_command_line(argc, argv);
    const settings& s = cl.s;
    std::optional<output_folder> folder;
    if (!s.list_only)
        folder = open_output_folder(s.folder);
    const std::vector<recording> recs = read_inputs(cl.inputs, s.verbose, s.picture != nullptr);
    const assembly found = assemble(recs);

    int status = 0;
    for (const recording& r : recs)
        if (r.blocks.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", _progname, r.name.c_str(), "no cassette blocks found");
            status = 1;
        }

    listing_layout layout;
    layout.verbose = s.verbose;
    std::vector<std::string> input_names;
    for (const recording& r : recs)
        input_names.push_back(printable(r.name));
    if (recs.size() > 1)
        for (const std::string& n : input_names)
            layout.input_width = std::max(layout.input_width, display_width(n));

    const bool image = s.cas_image || s.blk_image;
    listing_printer listing = listing_on_stdout(s) ? listing_printer{stdout, "stdout"}
                                                   : listing_printer{stderr, "stderr"};
    std::vector<image_file> image_files;
    std::vector<std::string> names;
    std::vector<std::uint32_t> rates;
    std::size_t unnamed = 0;
    std::set<std::string> written; // two different files of one run never share a name
    for (const recovered_file& f : found.files) {
        file_report r = describe(f, f.has_header ? 0 : ++unnamed);
        if (recs.size() > 1)
            r.input = input_names[f.recording];
        r.partly_in_image = image && !is_complete(f);
        image_files.push_back({&f, r.nominal_rate});
        names.push_back(r.host_name);
        rates.push_back(r.nominal_rate);
        if (!s.list_only)
            r.not_written = write_file(*folder, f, r, s, written);
        if (!is_complete(f) || !r.not_written.empty())
            status = 1;
        listing.print(listing_line(r, layout));
    }
    // Damaged blocks that went into no file are listed too, never lost silently.
    for (std::size_t i = 0; i < found.strays.size();) {
        std::vector<std::size_t> blocks;
        const std::size_t r = found.strays[i].recording;
        for (; i < found.strays.size() && found.strays[i].recording == r; ++i)
            blocks.push_back(found.strays[i].index);
        listing.print(stray_line(recs[r], blocks, input_names[r], layout));
        status = 1;
    }
    if (!write_images(s, image_files))
        status = 1;
    if (s.picture && !draw_picture(s.picture, view_tape(recs, found.files, names, rates)))
        status = 1;
    return listing.failed ? 1 : status;
}
