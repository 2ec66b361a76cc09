// tarnwik-decode: the files carried by ABC80/ABC800 cassette recordings and
// raw images, recovered.
#include "abc/abc_file.h"
#include "abc/diagnostics.h"
#include "abc/out_of_memory.h"
#include "decode/assembler.h"
#include "decode/input.h"
#include "decode/listing.h"
#include "decode/safe_name.h"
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
#include <string_view>
#include <vector>

namespace {

struct settings {
    const char* folder = ".";
    bool list_only = false;
    bool raw_records = false;
    bool overwrite = false;
    bool verbose = false;
};

void version(std::FILE* to)
{
    std::fprintf(to, "tarnwik-decode %s\n", TARNWIK_VERSION);
}

[[noreturn]] void usage(std::FILE* to, int err)
{
    version(to);
    std::fprintf(to,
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

[[noreturn]] void unknown_option(const char* word)
{
    std::fprintf(stderr, "%s: unknown option: %s\n", _progname, word);
    usage(stderr, 1);
}

// A word that begins with "--", where an option may stand.
void long_option(std::string_view word)
{
    if (word == "--help")
        usage(stdout, 0);
    if (word == "--version") {
        version(stdout);
        std::exit(0);
    }
    unknown_option(word.data());
}

// Reads the options; returns the index of the first input word.
int read_options(int argc, char** argv, settings& s)
{
    for (int i = 1;; ++i) {
        if (i >= argc)
            fail("no input files!");
        const char* word = argv[i];
        if (word[0] != '-' || word[1] == '\0')
            return i;
        if (word[1] == '-') {
            if (word[2] == '\0') {
                if (i + 1 >= argc)
                    fail("no input files!");
                return i + 1;
            }
            long_option(word);
        }
        for (const char* opt = word + 1; *opt; ++opt) {
            switch (*opt) {
            case 'o':
                if (++i >= argc) {
                    std::fprintf(stderr, "%s: option needs an argument: -o\n", _progname);
                    usage(stderr, 1);
                }
                s.folder = argv[i];
                break;
            case 'l': s.list_only = true; break;
            case 'r': s.raw_records = true; break;
            case 'y': s.overwrite = true; break;
            case 'v': s.verbose = true; break;
            case 'q': s.verbose = false; break;
            case 'V': version(stderr); std::exit(0);
            case 'h': usage(stderr, 0);
            default: {
                const char letter[] = {'-', *opt, '\0'};
                unknown_option(letter);
            }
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
            for (const std::string& line : block_lines(r.blocks, r.timed))
                std::fprintf(stderr, "%s: %s: %s\n", _progname, r.name.c_str(), line.c_str());
    }
    return recs;
}

// The listing on standard output. The files are written whatever becomes of
// it; the first line that cannot be written is reported, and the run fails.
struct listing_output {
    bool failed = false;

    void print(const std::string& line)
    {
        if (failed)
            return;
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
            std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
            failed = true;
            std::fprintf(stderr, "%s: stdout: %s\n", _progname, std::strerror(errno ? errno : EIO));
        }
    }
};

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

    listing_layout layout;
    layout.raw_names = s.verbose;
    std::vector<std::string> input_names;
    for (const recording& r : recs)
        input_names.push_back(printable(r.name));
    if (recs.size() > 1)
        for (const std::string& n : input_names)
            layout.input_width = std::max(layout.input_width, display_width(n));

    listing_output listing;
    std::size_t unnamed = 0;
    std::set<std::string> written; // two different files of one run never share a name
    for (const recovered_file& f : found.files) {
        file_report r = describe(f, f.has_header ? 0 : ++unnamed);
        if (recs.size() > 1)
            r.input = input_names[f.recording];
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
    return listing.failed ? 1 : status;
}
