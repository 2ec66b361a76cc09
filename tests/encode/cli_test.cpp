// The encoder's command line and raw images, run as a user runs it.
#include "format_words.h"
#include "run_tarnwik.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tarnwik::encode;

namespace fs = std::filesystem;

namespace {

const std::string& bin = tarnwik_bin;

// The usage text as the system fixes it, byte for byte.
std::string fixed_usage_text(const std::string& prog)
{
    return "tarnwik " TARNWIK_VERSION "\n"
           "Usage: " + prog + " [options] inputfile[=outname]...\n"
           "Options:\n"
           "-o outputfile  write to a file instead of standard output\n"
           "-s samplerate  sample rate of output file (default 11025)\n"
           "-c channels    channels in output file (default 1)\n"
           "-b baudrate    output baud rate (default 727, ABC800 can use 2679)\n"
           "-S             ABC80 baud rate (727)\n"
           "-F             ABC800 baud rate (2679)\n"
           "-f format      output sound file format (default wav)\n"
           "-f help        list available output formats\n"
           "-C             equivalent to -f cas\n"
           "-B             equivalent to -f blk\n"
           "-v             print verbose status messages\n"
           "-q             print no status messages\n"
           "-V             print version and exit\n"
           "-h             print this help text and exit\n";
}

// What -h prints: the text every refusal that shows the usage ends with.
const std::string& usage_text()
{
    static const std::string text = run_tarnwik({"-h"}).err;
    return text;
}

std::uint8_t at(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s.at(i)); }

// A file of 300 zero bytes named prog.bas, as in the worked example.
struct worked_example : ::testing::Test {
    temp_dir dir;
    fs::path prog = dir / "prog.bas";
    void SetUp() override { write_file(prog, std::string(300, '\0')); }
};

TEST_F(worked_example, cas_image_at_727_baud)
{
    run_result r = run_tarnwik({"-C", "-o", (dir / "t.cas").string(), prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string cas = read_file(dir / "t.cas");
    ASSERT_EQ(cas.size(), 1114u);
    // Header: name, record count, checksum 0x0590, then 136 idle bytes.
    EXPECT_EQ(cas.substr(32, 7), std::string("\x16\x16\x16\x02\xFF\xFF\xFF", 7));
    EXPECT_EQ(cas.substr(39, 11), "PROG    BAS");
    EXPECT_EQ(at(cas, 290), 0x02);
    EXPECT_EQ(at(cas, 293), 0x90);
    EXPECT_EQ(at(cas, 294), 0x05);
    EXPECT_EQ(cas.substr(296, 136), std::string(136, '\xFF'));
    // Data blocks 0 and 1, each followed by 45 idle bytes.
    for (std::size_t k = 0; k < 2; ++k) {
        std::size_t b = 432 + k * 341;
        EXPECT_EQ(cas.substr(b, 32), std::string(32, '\0'));
        EXPECT_EQ(cas.substr(b + 32, 7), std::string("\x16\x16\x16\x02\x00", 5) +
                                             static_cast<char>(k) + '\0');
        EXPECT_EQ(cas.substr(b + 39, 253), std::string(253, '\0'));
        EXPECT_EQ(at(cas, b + 292), 0x03);
        EXPECT_EQ(at(cas, b + 293), 0x03 + k);
        EXPECT_EQ(at(cas, b + 294), 0x00);
        EXPECT_EQ(at(cas, b + 295), 0x00);
        EXPECT_EQ(cas.substr(b + 296, 45), std::string(45, '\xFF'));
    }
}

TEST_F(worked_example, cas_image_at_the_abc800_rate)
{
    run_result r = run_tarnwik({"-C", "-F", prog.string()}, {.cwd = dir.path});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 1358u);
    EXPECT_EQ(r.out.substr(296, 136), std::string(136, '\xFF'));
    EXPECT_EQ(r.out.substr(432 + 296, 167), std::string(167, '\xFF'));
}

TEST_F(worked_example, blk_image)
{
    run_result r = run_tarnwik({"-B", prog.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 768u);
    std::string header = std::string("\xFF\xFF\xFF", 3) + "PROG    BAS" +
                         std::string(240, '\0') + std::string("\x02\x00", 2);
    EXPECT_EQ(r.out.substr(0, 256), header);
    EXPECT_EQ(r.out.substr(256, 256), std::string(256, '\0'));
    EXPECT_EQ(r.out.substr(512, 256), std::string("\x00\x01\x00", 3) + std::string(253, '\0'));
}

TEST_F(worked_example, raw_format_words_and_last_format_wins)
{
    const std::string cas = run_tarnwik({"-C", prog.string()}).out;
    const std::string blk = run_tarnwik({"-B", prog.string()}).out;
    ASSERT_EQ(cas.size(), 1114u);
    ASSERT_EQ(blk.size(), 768u);
    for (const raw_word_case& c : raw_format_words) {
        run_result r = run_tarnwik({"-f", c.word, prog.string()});
        ASSERT_EQ(r.status, 0) << c.word << ": " << r.err;
        EXPECT_TRUE(r.out == (c.format == format_cas ? cas : blk)) << c.word;
    }
    EXPECT_EQ(run_tarnwik({"-B", "-C", prog.string()}).out, cas);
    EXPECT_EQ(run_tarnwik({"-fC", "wav", prog.string()}).out, cas);
    EXPECT_EQ(run_tarnwik({"-C", "-B", prog.string()}).out, blk);
}

TEST_F(worked_example, rates_and_quiet_options)
{
    // -b is what the usage text documents; -r is the same option.
    std::string f = run_tarnwik({"-C", "-F", prog.string()}).out;
    EXPECT_EQ(run_tarnwik({"-C", "-b", "2679", prog.string()}).out, f);
    EXPECT_EQ(run_tarnwik({"-C", "-r", "2679", prog.string()}).out, f);
    EXPECT_EQ(run_tarnwik({"-C", "-F", "-S", prog.string()}).out.size(), 1114u);
    run_result vq = run_tarnwik({"-vq", "-C", prog.string()});
    EXPECT_EQ(vq.status, 0);
    EXPECT_EQ(vq.err, "");
    EXPECT_EQ(vq.out.size(), 1114u);
    // Requested 300 baud: data gaps of 18 bytes; rate 10: none after data blocks.
    EXPECT_EQ(run_tarnwik({"-C", "-r", "300", prog.string()}).out.size(), 296 + 136 + 2 * (296 + 18u));
    EXPECT_EQ(run_tarnwik({"-C", "-r", "10", prog.string()}).out.size(), 296 + 136 + 2 * 296u);
}

TEST_F(worked_example, verbose_line_per_input)
{
    write_file(dir / "hello.txt", "10 PRINT\n");
    run_result r = run_tarnwik({"-v", "-C", "-F", prog.string(), (dir / "hello.txt").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, bin + ": " + prog.string() + ": ABC name \"PROG    BAS\", 2 records, binary, 2679 baud\n" +
                         bin + ": " + (dir / "hello.txt").string() +
                         ": ABC name \"HELLO   TXT\", 2 records, text, 2679 baud\n");
    EXPECT_EQ(run_tarnwik({"-q", "-v", "-q", "-C", prog.string()}).err, "");
}

TEST(cli, text_file_becomes_records_closed_by_etx)
{
    run_result r = run_tarnwik({"-B", "=PROG.BAS"}, {.input = "10 PRINT\n20 GOTO 10\nRUN\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), 3 * 256u);
    std::string rec0 = "10 PRINT\r20 GOTO 10\rRUN\r\x03" + std::string(228, '\0');
    EXPECT_EQ(r.out.substr(3, 11), "PROG    BAS");
    EXPECT_EQ(r.out.substr(256 + 3, 253), rec0);
    EXPECT_EQ(r.out.substr(512, 3), std::string("\x00\x01\x00", 3));
    EXPECT_EQ(r.out.substr(512 + 3, 253), std::string(6, '\0') + '\x03' + std::string(246, '\0'));
}

TEST(cli, standard_input_names_and_two_inputs_in_one_image)
{
    temp_dir dir;
    write_file(dir / "a.bin", std::string(253, '\x80'));
    // "-" and the empty word read standard input as "stdin".
    for (const char* word : {"-", ""}) {
        run_result r = run_tarnwik({"-B", word}, {.input = "x"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(3, 11), "STDIN      ");
    }
    run_result r = run_tarnwik({"-C", (dir / "a.bin").string(), "-"}, {.input = std::string(1, '\0')});
    ASSERT_EQ(r.status, 0) << r.err;
    // a.bin: one record, so 296 + 136 + 296 + 45; then stdin starts again at -1.
    std::size_t second = 296 + 136 + 296 + 45;
    ASSERT_EQ(r.out.size(), 2 * second);
    EXPECT_EQ(r.out.substr(second + 32, 7), std::string("\x16\x16\x16\x02\xFF\xFF\xFF", 7));
    EXPECT_EQ(r.out.substr(second + 39, 11), "STDIN      ");
    EXPECT_EQ(at(r.out, second + 432 + 37), 0x00);
}

TEST(cli, standard_input_is_read_from_where_it_stands)
{
    temp_dir dir;
    std::string bytes = "0123456789" + std::string(300, '\x80');
    write_file(dir / "in", bytes);
    write_file(dir / "tail", bytes.substr(10));
    run_result part = run_program(
        {"/bin/sh", "-c", "dd bs=1 count=10 of=/dev/null 2>/dev/null; exec \"$0\" -B =X", bin},
        {.stdin_file = dir / "in"});
    ASSERT_EQ(part.status, 0) << part.err;
    run_result whole = run_tarnwik({"-B", (dir / "tail").string() + "=X"});
    EXPECT_EQ(part.out, whole.out);
    // A pipe gives the same image as the file.
    EXPECT_EQ(run_tarnwik({"-B", "=X"}, {.input = bytes.substr(10)}).out, whole.out);
}

TEST(cli, help_is_the_fixed_usage_text_on_either_stream)
{
    const run_result h = run_tarnwik({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, fixed_usage_text(bin));
    EXPECT_EQ(h.out, "");
    const run_result help = run_tarnwik({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, h.err) << "the very text -h prints";
    EXPECT_EQ(help.err, "");
}

struct failure_case {
    std::vector<std::string> args;
    std::string err; // after "<program>: ", or the whole text when usage follows
    int status;
    bool usage = false;
};

TEST(cli, failures_of_the_command_line)
{
    temp_dir dir;
    write_file(dir / "p.bas", "10 END\n");
    const std::string p = (dir / "p.bas").string();
    const std::vector<failure_case> cases = {
        {{}, "no input files!\n", 1},
        {{"-o", (dir / "out.cas").string(), "-C"}, "no input files!\n", 1},
        {{"-x", p}, "unknown option: -x\n", 1, true},
        // What is wrong with an option's argument, then the usage.
        {{"-o"}, "option needs an argument: -o\n", 1, true},
        {{"-C", "-s"}, "option needs an argument: -s\n", 1, true},
        {{"-c"}, "option needs an argument: -c\n", 1, true},
        {{"-vr"}, "option needs an argument: -r\n", 1, true},
        {{"-b"}, "option needs an argument: -b\n", 1, true},
        {{"-f"}, "option needs an argument: -f\n", 1, true},
        {{"-s", "abc", p}, "invalid sample rate: abc\n", 1, true},
        {{"-s", "12k", p}, "invalid sample rate: 12k\n", 1, true},
        {{"-s", "4294967296", p}, "invalid sample rate: 4294967296\n", 1, true},
        {{"-c", "-4294967296", p}, "invalid number of channels: -4294967296\n", 1, true},
        {{"-c", "two", p}, "invalid number of channels: two\n", 1, true},
        {{"-r", "fast", p}, "invalid baud rate: fast\n", 1, true},
        {{"-b", "1e3", p}, "invalid baud rate: 1e3\n", 1, true},
        // Options after the first input are inputs; one that names no file
        // says where options go, before the terminal is looked at.
        {{p, "-o", "x.cas"}, "-o: no such file (options go before the inputs)\n", 1},
        {{"-C", p, "-vq"}, "-vq: no such file (options go before the inputs)\n", 1},
        {{"-C", p, "--utf8"}, "--utf8: no such file (options go before the inputs)\n", 1},
        {{"-C", p, "-x"}, "-x: No such file or directory\n", 1},
        {{"-c", "0", "-C", p}, "stdout: invalid number of channels: 0\n", 1},
        {{"-c", "33", "-o", "-", "-C", p}, "stdout: invalid number of channels: 33\n", 1},
        {{"-c", "-1", "-o", "x.cas", "-C", p}, "x.cas: invalid number of channels: -1\n", 1},
        {{"-s", "2907", "-C", p}, "stdout: sample rate 2907 too low for baud rate 727\n", 1},
        {{"-C", "-r", "3000", p}, "stdout: sample rate 11025 too low for baud rate 3000\n", 1},
        {{"-s", "-1", "-C", p}, "stdout: sample rate -1 too low for baud rate 727\n", 1},
        {{"-C", "-r", "0", p}, "stdout: invalid baud rate: 0\n", 1},
        {{"-C", "-s", "4000000", "-r", "187501", p}, "stdout: invalid baud rate: 187501\n", 1},
        {{"-C", "-r", "-1", p}, "stdout: invalid baud rate: 4294967295\n", 1},
        {{"-C", "-c", "0", "-r", "0", p}, "stdout: invalid number of channels: 0\n", 1},
        {{"-C", "-s", "1", "-r", "0", p}, "stdout: invalid baud rate: 0\n", 1},
        {{"-C", (dir / "missing.bas").string()},
         (dir / "missing.bas").string() + ": No such file or directory\n", 1},
        {{"-C", (dir / "missing-abcdefghijkl").string()},
         (dir / "missing-abcdefghijkl").string() + ": invalid ABC output filename: abcdefghijkl\n", 1},
        {{"-C", p + "=ABCDEFGHIJKL"}, p + ": invalid ABC output filename: ABCDEFGHIJKL\n", 1},
        {{"-C", "=A.TEXT"}, "stdin: invalid ABC output filename: A.TEXT\n", 1},
        {{"-C", dir.path.string()}, dir.path.string() + ": Is a directory\n", 1},
        {{"-C", "-", p, "="}, "stdin: standard input given more than once\n", 1},
        {{"-V", "-x"}, "tarnwik " TARNWIK_VERSION "\n", 0},
        {{"-x", "-V"}, "unknown option: -x\n", 1, true},
    };
    for (const auto& c : cases) {
        run_result r = run_tarnwik(c.args, {.cwd = dir.path});
        std::string expected;
        if (c.err.rfind("tarnwik " TARNWIK_VERSION, 0) == 0)
            expected = c.err;
        else if (!c.err.empty())
            expected = bin + ": " + c.err;
        if (c.usage)
            expected += usage_text();
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, expected) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_FALSE(fs::exists(dir / "out.cas"));
    EXPECT_FALSE(fs::exists(dir / "x.cas"));
}

// GNU long words where an option word may stand: --help and --version on
// standard output, "--" before the first input, anything else refused.
TEST(cli, long_options)
{
    temp_dir dir;
    write_file(dir / "p.bas", "10 END\n");
    const std::string p = (dir / "p.bas").string();
    const std::string version = "tarnwik " TARNWIK_VERSION "\n";
    const std::string unknown = bin + ": unknown option: ";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, usage_text(), ""},
        {{"-C", "--help", "-x"}, 0, usage_text(), ""},
        {{"--version"}, 0, version, ""},
        {{"-v", "--version", p}, 0, version, ""},
        {{"--foo", p}, 1, "", unknown + "--foo\n" + usage_text()},
        {{"--hel", p}, 1, "", unknown + "--hel\n" + usage_text()},
        {{"--help=all"}, 1, "", unknown + "--help=all\n" + usage_text()},
        {{"---"}, 1, "", unknown + "---\n" + usage_text()},
        {{"-C", "--"}, 1, "", bin + ": no input files!\n"},
        {{"--", "--help"}, 1, "", bin + ": --help: No such file or directory\n"},
        {{"-C", p, "--version"}, 1, "", bin + ": --version: no such file (options go before the inputs)\n"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        run_result r = run_tarnwik(c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }

    // After "--" a word that begins with '-' is the first input: here
    // standard input, named PROG.BAS.
    run_result r = run_tarnwik({"-B", "--", "-=PROG.BAS"}, {.input = "10 END\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(3, 11), "PROG    BAS");
    EXPECT_EQ(run_tarnwik({"-B", "--", p}).out, run_tarnwik({"-B", p}).out);
    // The argument of an option is never a long word.
    r = run_tarnwik({"-C", "-o", "--help", p}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "--help").size(), 1114u); // a text record and the closing one

    r = run_tarnwik({"--help"}, {.stdout_file = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": stdout: No space left on device\n");
}

// Numbers as strtoul reads them, base from the prefix; each run's image size
// (a header block with its 136 idle bytes, then one data block with its gap
// of a sixteenth of the rate in bytes) or its refusal tells how it was read.
TEST(cli, numeric_arguments)
{
    temp_dir dir;
    write_file(dir / "p", "");
    const std::string p = (dir / "p").string();
    constexpr std::size_t header = 296 + 136;
    const struct {
        std::vector<std::string> args;
        int status;
        std::size_t size; // of the image, when status is 0
    } cases[] = {
        {{"-r", "0100"}, 0, header + 296 + 4}, // octal 64, not 100
        {{"-r", "100"}, 0, header + 296 + 6},
        {{"-r", "0x40"}, 0, header + 296 + 4},
        // 0x2b11 is 11025: too low for 2757 baud, enough for 2756.
        {{"-s", "0x2b11", "-r", "2757"}, 1, 0},
        {{"-s", "0x2b11", "-r", "2756"}, 0, header + 296 + 172},
        // The sample-rate boundary: 2908 = 4 x 727 passes; +10716 with -F too.
        {{"-s", "2908"}, 0, header + 296 + 45},
        {{"-c", "32"}, 0, header + 296 + 45},
        {{"-F", "-s", "+10716"}, 0, header + 296 + 167},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-C"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(p);
        const run_result r = run_tarnwik(args);
        EXPECT_EQ(r.status, c.status) << c.args.front() << " " << c.args.at(1) << ": " << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out.size(), c.size) << c.args.front() << " " << c.args.at(1);
        }
    }
    // The empty word reads as 0.
    EXPECT_EQ(run_tarnwik({"-C", "-r", "", p}).err, bin + ": stdout: invalid baud rate: 0\n");
    // After the first input word, option-like words are inputs: a file of
    // that name is read.
    write_file(dir / "-o", std::string(253, '\x80'));
    run_result r = run_tarnwik({"-C", p, "-o"}, {.cwd = dir.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 2 * (header + 296 + 45u));
}

TEST(cli, refused_runs_leave_the_output_alone)
{
    temp_dir dir;
    write_file(dir / "good.bas", "10 END\n");
    write_file(dir / "out.cas", "keep");
    const std::string out = (dir / "out.cas").string();
    // A later input that fails: nothing written, the old output kept.
    run_result r = run_tarnwik({"-C", "-o", out, (dir / "good.bas").string(), (dir / "gone.bas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out.cas"), "keep");
    // The output is one of the inputs: named, or as standard input.
    r = run_tarnwik({"-C", "-o", out, (dir / "good.bas").string(), out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": " + out + ": output file is also an input\n");
    r = run_tarnwik({"-C", "-o", out, "-"}, {.stdin_file = dir / "out.cas"});
    EXPECT_EQ(r.err, bin + ": " + out + ": output file is also an input\n");
    fs::create_hard_link(dir / "out.cas", dir / "link.cas");
    r = run_tarnwik({"-C", "-o", out, (dir / "link.cas").string()});
    EXPECT_EQ(r.err, bin + ": " + out + ": output file is also an input\n");
    EXPECT_EQ(read_file(dir / "out.cas"), "keep");
}

TEST(cli, write_failures_are_reported)
{
    temp_dir dir;
    write_file(dir / "p.bas", std::string(5000, 'x'));
    const std::string p = (dir / "p.bas").string();
    for (const char* f : {"-C", "-B"}) {
        run_result r = run_tarnwik({f, "-o", "/dev/full", p});
        EXPECT_EQ(r.status, 1) << f;
        EXPECT_EQ(r.err, bin + ": /dev/full: No space left on device\n") << f;
        r = run_tarnwik({f, p}, {.stdout_file = "/dev/full"});
        EXPECT_EQ(r.status, 1) << f;
        EXPECT_EQ(r.err, bin + ": stdout: No space left on device\n") << f;
    }
    run_result r = run_tarnwik({"-C", "-o", (dir / "no/such/dir.cas").string(), p});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": " + (dir / "no/such/dir.cas").string() + ": No such file or directory\n");
}

TEST(cli, refuses_to_write_to_a_terminal)
{
    REQUIRE_TERMINAL();
    temp_dir dir;
    write_file(dir / "p.bas", "10 END\n");
    run_result r = run_tarnwik({"-C", (dir / "p.bas").string()}, {.stdout_terminal = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": stdout: refusing to write binary data to a terminal\n");
    // A named output is fine, and help and version are text.
    EXPECT_EQ(run_tarnwik({"-C", "-o", (dir / "t.cas").string(), (dir / "p.bas").string()},
                      {.stdout_terminal = true}).status, 0);
    EXPECT_EQ(run_tarnwik({"-V"}, {.stdout_terminal = true}).status, 0);
}

TEST(cli, national_letters_in_file_names)
{
    temp_dir dir;
    write_file(dir / "\xC3\x85ke.bas", "10 END\n");
    for (const char* word : {"\xC3\x85ke.bas", "./\xC3\x85ke.bas=\xC3\x85ke.bas"}) {
        run_result r = run_tarnwik({"-B", word}, {.cwd = dir.path, .env = {"LC_ALL=C.UTF-8"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(3, 11), "]KE     BAS") << word;
    }
}

} // namespace

// A header block counts records in 16 bits: 65,535 at most. A sparse file
// of zeros stands for a large binary, a generated pipe for a large text.
TEST(cli, files_of_65536_records_or_more_are_refused)
{
    temp_dir dir;
    const fs::path big = dir / "big.bin";
    const auto sparse = [&](std::uintmax_t size) {
        write_file(big, "");
        fs::resize_file(big, size);
    };
    const std::string refusal =
        bin + ": " + big.string() + ": too large: a file holds at most 65535 records of 253 bytes\n";
    sparse(65536u * 253);
    run_result r = run_tarnwik({"-B", "-o", (dir / "out.blk").string(), big.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refusal);
    EXPECT_FALSE(fs::exists(dir / "out.blk"));
    // One byte fewer than 65,535 whole records and a byte: still refused.
    sparse(65535u * 253 + 1);
    EXPECT_EQ(run_tarnwik({"-B", "-o", "/dev/null", big.string()}).err, refusal);
    // 16,580,355 bytes: 65,535 records, sent whole (header, 65,535 blocks).
    sparse(65535u * 253);
    r = run_tarnwik({"-B", "-o", (dir / "out.blk").string(), big.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "out.blk"), 65536u * 256);
    // The header's record count, bytes 251 and 252 of its data, after the
    // block type and number.
    const std::string head = read_file(dir / "out.blk").substr(0, 256);
    EXPECT_EQ(static_cast<unsigned char>(head[3 + 251]) | static_cast<unsigned char>(head[3 + 252]) << 8, 0xFFFF);

    // Text: 65,534 records of 252 characters and the closing record fit;
    // one character more needs another record.
    const std::string text(65534u * 252, 'A');
    r = run_tarnwik({"-B", "-o", "/dev/null", "=BIG.TXT"}, {.input = text + "A"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": stdin: too large: a file holds at most 65535 records of 253 bytes\n");
    r = run_tarnwik({"-B", "-o", "/dev/null", "=BIG.TXT"}, {.input = text});
    EXPECT_EQ(r.status, 0) << r.err;
}

// An input far past what a tape file holds is refused without being read
// whole: a pipe that never ends.
TEST(cli, an_endless_input_is_refused_once_it_is_too_large)
{
    run_result r = run_program({"/bin/sh", "-c", "yes 2>/dev/null | exec \"$0\" -B -o /dev/null =X", bin});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bin + ": stdin: too large: a file holds at most 65535 records of 253 bytes\n");
}
