/*
 * Turns the argument words into settings and a span of input words, or ends the process on help,
 * version or a fault. The options are walked first, since that walk finds where the inputs begin;
 * then the picture's format is taken from its name, and the outputs are checked against each other
 * and the inputs. Names stay pointers into argv and are not copied, so argv must outlive the
 * result.
 */
#include "decode/app/command_line.h"

#include "abc/diagnostics.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwik::decode {

namespace {

void version(std::FILE* to)
{
    std::fprintf(to, "tarnwik-decode %s\n", TARNWIK_VERSION);
}

// Here err is the exit status: 0 when help was asked for, 1 after a fault. As it never returns,
// callers need no break or return value after it.
[[noreturn]] void usage(std::FILE* to, int err)
{
    version(to);
    std::fprintf(to,
                 "Usage: %s [options] input...\n"
                 "Options:\n"
                 "-o directory   write the recovered files into this folder (default .)\n"
                 "-l             list what is found, write nothing\n"
                 "-r             write text files as their ABC records\n"
                 "-u             write text files as UTF-8, the Swedish letters as letters\n"
                 "-y             overwrite existing files\n"
                 "-C file        write the recovered tape as a cas image (- for standard output)\n"
                 "-B file        write the recovered tape as a blk image (- for standard output)\n"
                 "-p file        draw the recording as a picture, PNG or SVG by its extension\n"
                 "-v             print every block found on standard error\n"
                 "-q             print no status messages\n"
                 "-V             print version and exit\n"
                 "-h             print this help text and exit\n"
                 "An input is a sound file, a cas or blk image, or - for standard input.\n",
                 progname);
    std::exit(err);
}

[[noreturn]] void unknown_option(const char* word)
{
    std::fprintf(stderr, "%s: unknown option: %s\n", progname, word);
    usage(stderr, 1);
}

// A word that begins with "--", where an option may stand.
void long_option(std::string_view word, settings& s)
{
    if (word == "--utf8") {
        s.utf8 = true;
        return;
    }
    if (word == "--help")
        usage(stdout, 0);
    if (word == "--version") {
        version(stdout);
        std::exit(0);
    }
    // The view covers a whole argv word, so its data ends in the NUL that %s needs.
    unknown_option(word.data());
}

// Takes the next word as the option's value and moves the caller's index onto it, while the letter
// loop stays in its own word. So "-oC a b" gives a to -o and b to -C, but "-odir x" takes x as the
// folder and then stops at the unknown letter d.
const char* argument(int argc, char** argv, int& i, char option)
{
    if (++i >= argc) {
        std::fprintf(stderr, "%s: option needs an argument: -%c\n", progname, option);
        usage(stderr, 1);
    }
    return argv[i];
}

// Reads the options; returns the index of the first input word.
int read_options(int argc, char** argv, settings& s)
{
    for (int i = 1;; ++i) {
        if (i >= argc)
            fail("no input files!");
        const char* word = argv[i];
        // The first word that is no option ends the options, and later words are inputs even if
        // they begin with a dash. A lone "-" is such a word.
        if (word[0] != '-' || word[1] == '\0')
            return i;
        if (word[1] == '-') {
            // A bare "--" ends the options too, so that an input's name may begin with a dash.
            if (word[2] == '\0') {
                if (i + 1 >= argc)
                    fail("no input files!");
                return i + 1;
            }
            long_option(word, s);
            continue;
        }
        for (const char* opt = word + 1; *opt; ++opt) {
            switch (*opt) {
            case 'o': s.folder = argument(argc, argv, i, *opt); break;
            case 'C': s.cas_image = argument(argc, argv, i, *opt); break;
            case 'B': s.blk_image = argument(argc, argv, i, *opt); break;
            case 'p': s.picture = argument(argc, argv, i, *opt); break;
            case 'l': s.list_only = true; break;
            case 'r': s.raw_records = true; break;
            case 'u': s.utf8 = true; break;
            case 'y': s.overwrite = true; break;
            case 'v': s.verbose = true; break;
            // Shares one flag with -v, so the later of the two wins: -vq is quiet, -qv verbose.
            case 'q': s.verbose = false; break;
            case 'V': version(stderr); std::exit(0);
            case 'h': usage(stderr, 0);
            default: {
                // Names just the faulty letter, not the whole cluster it stood in.
                const char letter[] = {'-', *opt, '\0'};
                unknown_option(letter);
            }
            }
        }
    }
}

bool is_stdout(const char* name)
{
    // An output that was not asked for is null, and counts as not being standard output.
    return name && std::string_view(name) == "-";
}

// The last path component's text after its last dot, in lower case.
std::string extension(std::string_view name)
{
    std::string ext;
    const std::size_t dot = name.rfind('.');
    // A slash after the dot means the dot is a folder's: "tapes.d/side" gives an empty extension,
    // "a.b.PNG" gives "png". The cast is needed because tolower is undefined for negative char
    // values.
    if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos)
        for (const char c : name.substr(dot + 1))
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// -p's name tells the format: .png or .svg in any case, or "-" for PNG on
// standard output.
void read_picture_name(settings& s)
{
    if (!s.picture)
        return;
    const std::string ext = extension(s.picture);
    if (!is_stdout(s.picture) && ext != "png" && ext != "svg")
        fail("%s: a picture is a .png or .svg file", s.picture);
    s.picture_svg = ext == "svg";
}

void check_outputs(const settings& s, std::span<char*> inputs)
{
    const char* outputs[] = {s.cas_image, s.blk_image, s.picture};
    int on_stdout = 0;
    for (const char* out : outputs)
        on_stdout += is_stdout(out);
    if (on_stdout > 1)
        fail("stdout: standard output given for more than one output");
    if (on_stdout > 0 && isatty(STDOUT_FILENO))
        fail("stdout: %s", "refusing to write binary data to a terminal");
    for (const char* out : outputs) {
        struct stat o, in;
        // An output that does not exist yet cannot be one of the inputs.
        if (!out || is_stdout(out) || stat(out, &o) != 0)
            continue;
        for (const char* word : inputs)
            if (!is_stdout(word) && stat(word, &in) == 0 && in.st_dev == o.st_dev && in.st_ino == o.st_ino)
                fail("%s: output file is also an input", out);
    }
}

} // namespace

command_line read_command_line(int argc, char** argv)
{
    command_line c;
    const int first = read_options(argc, argv, c.s);
    // The index is below argc, as running out of words ends the run, so at least one input is
    // present.
    c.inputs = std::span(argv + first, static_cast<std::size_t>(argc - first));
    read_picture_name(c.s);
    check_outputs(c.s, c.inputs);
    return c;
}

// Also true when no image or picture was asked for.
bool listing_on_stdout(const settings& s)
{
    return !is_stdout(s.cas_image) && !is_stdout(s.blk_image) && !is_stdout(s.picture);
}

} // namespace tarnwik::decode
