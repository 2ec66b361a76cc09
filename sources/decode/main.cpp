// tarnwik-decode: the files carried by ABC80/ABC800 cassette recordings and
// raw images, recovered.
#include "abc/diagnostics.h"
#include "decode/assembler.h"
#include "decode/input.h"
#include "decode/listing.h"
#include "abc/text_image.h"
#include "decode/writer.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace {

struct settings {
    const char* folder = ".";
    bool list_only = false;
    bool raw_records = false;
    bool overwrite = false;
    bool verbose = false;
};

void version()
{
    std::fprintf(stderr, "tarnwik-decode %s\n", TARNWIK_VERSION);
}

[[noreturn]] void usage(int err)
{
    version();
    std::fprintf(stderr,
                 "Usage: %s [options] input...\n"
                 "Options:\n"
                 "-o directory   write the recovered files into this folder (default .)\n"
                 "-l             list what is found, write nothing\n"
                 "-r             write text files as their ABC records\n"
                 "-y             overwrite existing files\n"
                 "-v             print every block found on standard error\n"
                 "-q             print no status messages\n"
                 "-V             print version and exit\n"
                 "-h             print this help text and exit\n"
                 "An input is a sound file, a cas or blk image, or - for standard input.\n",
                 _progname);
    std::exit(err);
}

// Reads the options; returns the index of the first input word.
int read_options(int argc, char** argv, settings& s)
{
    int i = 1;
    for (;; ++i) {
        if (i >= argc)
            fail("no input files!");
        const char* word = argv[i];
        if (word[0] != '-' || word[1] == '\0')
            return i;
        for (const char* opt = word + 1; *opt; ++opt) {
            switch (*opt) {
            case 'o':
                if (++i >= argc)
                    usage(1);
                s.folder = argv[i];
                break;
            case 'l': s.list_only = true; break;
            case 'r': s.raw_records = true; break;
            case 'y': s.overwrite = true; break;
            case 'v': s.verbose = true; break;
            case 'q': s.verbose = false; break;
            case 'V': version(); std::exit(0);
            case 'h': usage(0);
            default:
                std::fprintf(stderr, "%s: unknown option: -%c\n", _progname, *opt);
                usage(1);
            }
        }
    }
}

std::vector<recording> read_inputs(std::span<char*> words, bool verbose)
{
    int stdin_words = 0;
    for (const char* w : words)
        stdin_words += is_stdin_word(w);
    if (stdin_words > 1)
        fail("stdin: standard input given more than once");
    std::vector<recording> recs;
    for (const char* w : words) {
        recs.push_back(read_recording(w));
        const recording& r = recs.back();
        if (verbose)
            for (std::size_t i = 0; i < r.blocks.size(); ++i)
                std::fprintf(stderr, "%s: %s: %s\n", _progname, r.name.c_str(),
                             block_line(r.blocks[i], r.timed, i).c_str());
    }
    return recs;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 0 && argv[0])
        _progname = argv[0];
    std::setlocale(LC_ALL, "");
    install_out_of_memory_handler();

    settings s;
    const int first = read_options(argc, argv, s);
    std::optional<output_folder> folder;
    if (!s.list_only)
        folder = open_output_folder(s.folder);
    const std::vector<recording> recs =
        read_inputs(std::span(argv + first, static_cast<std::size_t>(argc - first)), s.verbose);
    const assembly found = assemble(recs);

    int status = 0;
    for (const recording& r : recs)
        if (r.blocks.empty()) {
            std::fprintf(stderr, "%s: %s: %s\n", _progname, r.name.c_str(), "no cassette blocks found");
            status = 1;
        }

    std::size_t unnamed = 0;
    std::set<std::string> written; // two different files of one run never share a name
    for (const recovered_file& f : found.files) {
        file_report r = describe(f, f.has_header ? 0 : ++unnamed);
        if (recs.size() > 1)
            r.input = recs[f.recording].name;
        std::printf("%s\n", listing_line(r).c_str());
        std::fflush(stdout);
        if (!is_complete(f))
            status = 1;
        if (s.list_only)
            continue;
        if (!written.insert(r.host_name).second) {
            std::fprintf(stderr, "%s: %s: %s\n", _progname,
                         display_path(*folder, r.host_name).c_str(),
                         "name taken by another file of this run, not written");
            status = 1;
            continue;
        }
        const bool as_text = !s.raw_records && is_complete(f) && r.text;
        const std::vector<std::uint8_t> text = as_text ? text_from_image(f.image)
                                                       : std::vector<std::uint8_t>{};
        if (!write_recovered(*folder, r.host_name, as_text ? text : f.image, s.overwrite))
            status = 1;
    }
    // Damaged blocks that went into no file are listed too, never lost silently.
    for (std::size_t i = 0; i < found.strays.size();) {
        std::vector<std::size_t> blocks;
        const std::size_t r = found.strays[i].recording;
        for (; i < found.strays.size() && found.strays[i].recording == r; ++i)
            blocks.push_back(found.strays[i].index);
        std::printf("%s\n", stray_line(recs[r], blocks, recs.size() > 1).c_str());
        status = 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("stdout: %s", std::strerror(errno));
    return status;
}
