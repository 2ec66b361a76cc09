#include "encode/command_line.h"

#include "abc/diagnostics.h"
#include "encode/input.h"
#include "encode/output.h"
#include "encode/output_format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwik::encode {
namespace {

// The header block always goes at 727 baud, and a half-bit must last at
// least one frame: 1.5 frames a bit.
constexpr int min_sound_samplerate = (3 * abc80_baudrate + 1) / 2;

void version(std::FILE* f)
{
    std::fprintf(f, "tarnwik %s\n", TARNWIK_VERSION);
}

void help(std::FILE* f)
{
    version(f);
    std::fprintf(f,
                 "Usage: %s [options] inputfile[=outname]...\n"
                 "Options:\n"
                 "-o outputfile  write to a file instead of standard output\n"
                 "-s samplerate  sample rate of output file (default 11025)\n"
                 "-c channels    channels in output file (default 1)\n"
                 "-b baudrate    output baud rate (default %d, ABC800 can use %d)\n"
                 "-S             ABC80 baud rate (%d)\n"
                 "-F             ABC800 baud rate (%d)\n"
                 "-f format      output sound file format (default wav)\n"
                 "-f help        list available output formats\n"
                 "-C             equivalent to -f cas\n"
                 "-B             equivalent to -f blk\n"
                 "-v             print verbose status messages\n"
                 "-q             print no status messages\n"
                 "-V             print version and exit\n"
                 "-h             print this help text and exit\n",
                 progname, abc80_baudrate, abc800_baudrate, abc80_baudrate, abc800_baudrate);
}

[[noreturn]] void usage(int err)
{
    help(stderr);
    std::exit(err);
}

// --help, --version and the listing of -f answer on standard output, as GNU
// programs do; -h and -V keep to standard error.
[[noreturn]] void answer_on_stdout(void (*print)(std::FILE*))
{
    print(stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("stdout: %s", std::strerror(errno));
    std::exit(0);
}

} // namespace

int getformatarg(std::string_view word)
{
    if (word.empty() || word == "help" || word == "list")
        answer_on_stdout(list_formats);
    if (const auto format = format_of_word(word))
        return *format;
    std::fprintf(stderr, "%s: unknown output format: %.*s\nKnown formats are:\n", progname,
                 static_cast<int>(word.size()), word.data());
    list_formats(stderr);
    std::exit(1);
}

namespace {

// The argument vector from argv[1] on, read one word at a time.
struct arg_cursor {
    std::span<char*> words;
    std::size_t next = 0;
};

// A fault in an option's argument: what is wrong, then the usage.
[[noreturn]] void bad_argument(const char* what, const char* word)
{
    std::fprintf(stderr, "%s: %s: %s\n", progname, what, word);
    usage(1);
}

const char* getstrarg(arg_cursor& argp, char option)
{
    if (argp.next == argp.words.size()) {
        std::fprintf(stderr, "%s: option needs an argument: -%c\n", progname, option);
        usage(1);
    }
    return argp.words[argp.next++];
}

// strtoul with base 0, narrowed to 32 bits: a minus sign negates modulo 2^32;
// anything left over, or a magnitude beyond 32 bits, is refused as `what`.
std::uint32_t getnumarg(arg_cursor& argp, char option, const char* what)
{
    const char* word = getstrarg(argp, option);
    char* end;
    errno = 0;
    unsigned long v = std::strtoul(word, &end, 0);
    if (errno != 0 || *end != '\0')
        bad_argument(what, word);
    // strtoul negates in unsigned long; the magnitude is what must fit.
    const char* p = word;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    unsigned long magnitude = *p == '-' ? 0 - v : v;
    if (magnitude > 0xFFFFFFFFul)
        bad_argument(what, word);
    return static_cast<std::uint32_t>(v);
}

// One word of option letters; an option that takes an argument takes the
// next word.
void read_option_letters(settings& s, bool& format_given, const char* letters, arg_cursor& argp)
{
    for (const char* opt = letters; *opt; ++opt) {
        switch (*opt) {
        case 'o': s.outputfile = getstrarg(argp, *opt); break;
        case 's': s.sfinfo.samplerate = static_cast<int>(getnumarg(argp, *opt, "invalid sample rate")); break;
        case 'c': s.sfinfo.channels = static_cast<int>(getnumarg(argp, *opt, "invalid number of channels")); break;
        case 'b': // what the usage text has always promised
        case 'r': s.baudrate = getnumarg(argp, *opt, "invalid baud rate"); break;
        case 'S': s.baudrate = abc80_baudrate; break;
        case 'F': s.baudrate = abc800_baudrate; break;
        case 'f':
            s.sfinfo.format = getformatarg(getstrarg(argp, *opt));
            format_given = true;
            break;
        case 'C': s.sfinfo.format = format_cas; format_given = true; break;
        case 'B': s.sfinfo.format = format_blk; format_given = true; break;
        case 'u': s.utf8 = true; break;
        case 'v': s.verbose = true; break;
        case 'q': s.verbose = false; break;
        case 'V': version(stderr); std::exit(0);
        case 'h': usage(0);
        default:
            std::fprintf(stderr, "%s: unknown option: -%c\n", progname, *opt);
            usage(1);
        }
    }
}

// The letters read_option_letters takes.
constexpr std::string_view option_letters = "oscrbSFfCBuvqVh";

// A word that begins with "--" but is not "--" itself: answered at once,
// taken, or refused.
void read_long_option(settings& s, const char* word)
{
    if (std::strcmp(word, "--utf8") == 0) {
        s.utf8 = true;
        return;
    }
    if (std::strcmp(word, "--help") == 0)
        answer_on_stdout(help);
    if (std::strcmp(word, "--version") == 0)
        answer_on_stdout(version);
    std::fprintf(stderr, "%s: unknown option: %s\n", progname, word);
    usage(1);
}

// Reads the options; returns with argp at the first input word. Without -f,
// -C or -B the output's name may pick the format.
settings read_options(arg_cursor& argp)
{
    settings s;
    s.sfinfo.samplerate = 11025;
    s.sfinfo.channels = 1;
    s.sfinfo.format = SF_FORMAT_WAV;
    bool format_given = false;
    for (;;) {
        if (argp.next == argp.words.size())
            fail("no input files!");
        const char* word = argp.words[argp.next];
        if (word[0] != '-' || word[1] == '\0')
            break;
        ++argp.next;
        if (std::strcmp(word, "--") == 0) {
            if (argp.next == argp.words.size())
                fail("no input files!");
            break;
        }
        if (word[1] == '-')
            read_long_option(s, word);
        else
            read_option_letters(s, format_given, word + 1, argp);
    }
    if (!format_given && !is_stdio(s.outputfile))
        if (const file_error e = format_of_output_name(s.outputfile, s.sfinfo.format))
            fail(e);
    return s;
}

} // namespace

command_line read_command_line(int argc, char** argv)
{
    arg_cursor argp{std::span(argv, static_cast<std::size_t>(argc)), argc > 0 ? 1u : 0u};
    command_line cl;
    cl.s = read_options(argp);
    cl.inputs = argp.words.subspan(argp.next);
    return cl;
}

void check_misplaced_options(std::span<char* const> inputs)
{
    for (const char* word : inputs.subspan(inputs.empty() ? 0 : 1)) {
        const std::string_view w = word;
        const bool looks_like_option =
            w.size() > 1 && w[0] == '-' &&
            (w == "--help" || w == "--version" || w == "--utf8" ||
             w.substr(1).find_first_not_of(option_letters) == std::string_view::npos);
        struct stat st;
        if (looks_like_option && lstat(word, &st) != 0 && errno == ENOENT)
            fail("%s: no such file (options go before the inputs)", word);
    }
}

void check_settings(const settings& s)
{
    std::string name = output_display_name(s.outputfile);
    const SF_INFO& sfi = s.sfinfo;
    if (sfi.channels < 1 || sfi.channels > 32)
        fail("%s: invalid number of channels: %d", name.c_str(), sfi.channels);
    if (s.baudrate < 1 || s.baudrate > max_baudrate)
        fail("%s: invalid baud rate: %u", name.c_str(), s.baudrate);
    if (sfi.samplerate < static_cast<int>(4 * s.baudrate))
        fail("%s: sample rate %d too low for baud rate %u", name.c_str(),
             sfi.samplerate, s.baudrate);
    if (is_sndformat(sfi.format) && sfi.samplerate < min_sound_samplerate)
        fail("%s: sample rate %d too low for baud rate %u", name.c_str(),
             sfi.samplerate, abc80_baudrate);
    if (is_stdio(s.outputfile) && isatty(STDOUT_FILENO))
        fail("stdout: %s", "refusing to write binary data to a terminal");
}

} // namespace tarnwik::encode
