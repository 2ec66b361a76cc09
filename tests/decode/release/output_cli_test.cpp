// What tarnwik-decode leaves behind, run as a user runs it: the files
// whatever happens to the listing, old files kept until new ones are whole,
// the folder made when missing, names that cannot drive a terminal.
#include "abc/raw_image.h"
#include "decode_support.h"
#include "test_locale.h"

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::size_t entries(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Runs the decoder with standard output a pipe that nobody reads any more
// (as after `| head -n 1` has gone) and SIGPIPE at its default, as a shell
// starts it; the test runner itself ignores SIGPIPE.
run_result run_into_closed_pipe(std::vector<std::string> args)
{
    args.insert(args.begin(), DECODE_BIN);
    return run_program(args, {.stdout_closed = true});
}

// The decoder through a shell that first runs `limits` (ulimit, umask).
run_result decode_under(const std::string& limits, std::vector<std::string> args)
{
    args.insert(args.begin(), {"/bin/sh", "-c", limits + " && exec \"$0\" \"$@\"", DECODE_BIN});
    return run_program(args);
}

TEST(decode_output, files_are_written_when_the_listing_cannot_be)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "t.cas", {"prog.bas", "data.bin", "empty.txt"});
    const fs::path out = f.dir / "out";
    const run_result r = run_into_closed_pipe({"-o", out.string(), (f.dir / "t.cas").string()});
    EXPECT_EQ(r.status, 1) << "128 + 13 is death by SIGPIPE";
    EXPECT_EQ(r.err, err_line("stdout: Broken pipe")) << "reported once";
    EXPECT_EQ(read_file(out / "prog.bas"), text_file());
    EXPECT_EQ(read_file(out / "data.bin"), padded(binary_file()));
    EXPECT_TRUE(fs::exists(out / "empty.txt"));
}

// 2000 bytes: more than one unit of ulimit -f, whether the shell counts 512
// or 1024 bytes.
std::string big_file()
{
    std::string s = binary_file();
    while (s.size() < 2000)
        s += binary_file();
    return s.substr(0, 2000);
}

TEST(decode_output, a_failed_write_keeps_the_old_file_and_leaves_nothing_half_written)
{
    temp_dir d;
    write_file(d / "big.bin", big_file());
    write_file(d / "prog.bas", text_file());
    encode(d.path, {"-C"}, "t.cas", {"big.bin", "prog.bas"});
    for (const bool old : {true, false}) {
        const fs::path out = d / (old ? "old" : "new");
        fs::create_directory(out);
        if (old)
            write_file(out / "big.bin", "old");
        std::vector<std::string> args = {"-o", out.string(), (d / "t.cas").string()};
        if (old)
            args.insert(args.begin(), "-y");
        const run_result r = decode_under("ulimit -f 1", args);
        EXPECT_EQ(r.status, 1) << "128 + 25 is death by SIGXFSZ";
        EXPECT_EQ(r.err, err_line((out / "big.bin").string() + ": File too large"));
        EXPECT_NE(r.out.find("  complete, not written: File too large\n"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(out / "prog.bas"), text_file()) << "the next file is written";
        EXPECT_EQ(fs::exists(out / "big.bin"), old);
        if (old) {
            EXPECT_EQ(read_file(out / "big.bin"), "old");
        }
        EXPECT_EQ(entries(out), old ? 2u : 1u) << "no temporary file left";
    }
}

// One input that cannot be read costs only itself: the other is decoded and
// written, the run ends with status 1 and one line names the missing one.
TEST(decode_output, a_missing_input_costs_only_itself)
{
    fixture_files f;
    encode(f.dir.path, {}, "good.wav", {"prog.bas"});
    const fs::path out = f.dir / "out";
    const fs::path missing = f.dir / "missing.wav";
    for (const bool missing_first : {false, true}) {
        fs::remove_all(out);
        std::vector<std::string> args = {"-o", out.string(), (f.dir / "good.wav").string()};
        args.insert(missing_first ? args.end() - 1 : args.end(), missing.string());
        const run_result r = decode(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err_line(missing.string() + ": No such file or directory"));
        EXPECT_EQ(read_file(out / "prog.bas"), text_file());
        EXPECT_NE(r.out.find(" prog.bas "), std::string::npos) << r.out;
    }
}

TEST(decode_output, y_replaces_links_in_the_folder_and_never_writes_through_them)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"data.bin", "prog.bas"});
    const fs::path out = f.dir / "out";
    fs::create_directory(out);
    write_file(f.dir / "hard", "keep");
    write_file(f.dir / "soft", "keep");
    fs::create_hard_link(f.dir / "hard", out / "data.bin");
    fs::create_symlink(f.dir / "soft", out / "prog.bas");
    fs::permissions(out / "data.bin", fs::perms(0640));

    const run_result r = decode({"-y", "-o", out.string(), (f.dir / "t.blk").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "hard"), "keep");
    EXPECT_EQ(read_file(f.dir / "soft"), "keep");
    EXPECT_EQ(fs::hard_link_count(f.dir / "hard"), 1u);
    EXPECT_FALSE(fs::is_symlink(out / "prog.bas"));
    EXPECT_EQ(read_file(out / "data.bin"), padded(binary_file()));
    EXPECT_EQ(read_file(out / "prog.bas"), text_file());
    EXPECT_EQ(fs::status(out / "data.bin").permissions(), fs::perms(0640))
        << "a replaced file keeps its permissions";
    EXPECT_EQ(entries(out), 2u);
}

TEST(decode_output, y_leaves_a_folder_or_a_fifo_of_the_name_alone)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"data.bin", "prog.bas"});
    const fs::path out = f.dir / "out";
    fs::create_directories(out / "data.bin");
    ASSERT_EQ(mkfifo((out / "prog.bas").c_str(), 0644), 0);
    const run_result r = decode({"-y", "-o", out.string(), (f.dir / "t.blk").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line((out / "data.bin").string() + ": not a plain file, left alone") +
                         err_line((out / "prog.bas").string() + ": not a plain file, left alone"));
    EXPECT_TRUE(fs::is_directory(out / "data.bin"));
    EXPECT_TRUE(fs::is_fifo(out / "prog.bas"));
    EXPECT_EQ(entries(out), 2u);
}

TEST(decode_output, the_folder_and_its_parents_are_made_with_the_umask)
{
    temp_dir d;
    write_file(d / "t.blk", blk_with_name("PROG    BAS"));
    const fs::path out = d / "tapes" / "1984" / "tape1";
    const run_result r = decode_under("umask 027", {"-o", out.string(), (d / "t.blk").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out / "prog.bas"));
    for (const fs::path& p : {d / "tapes", d / "tapes" / "1984", out})
        EXPECT_EQ(fs::status(p).permissions(), fs::perms(0750)) << p;

    // A trailing slash, and a folder that is there already.
    const run_result again = decode({"-y", "-o", out.string() + "/", (d / "t.blk").string()});
    EXPECT_EQ(again.status, 0) << again.err;
}

// A second file of the run whose name is taken is never lost: it takes the
// next free name, which keeps the extension.
TEST(decode_output, two_files_of_one_name_are_not_written_over_each_other)
{
    std::string second_save = blk_with_name("PROG    BAS");
    second_save[256 + 3 + 1] = 'X';
    const struct {
        const char* what;
        std::string tape;
        const char* first;
        const char* second;
    } cases[] = {
        // Spaces inside a name are dropped: both are ab.bas.
        {"spaces", blk_with_name("A B     BAS") + blk_with_name("AB      BAS"), "ab.bas", "ab~2.bas"},
        // In the C locale Ä and Ö have no character: both r?kna.bas.
        {"national letters", blk_with_name("R[KNA   BAS") + blk_with_name("R\\KNA   BAS"), "r?kna.bas",
         "r?kna~2.bas"},
        {"two saves", blk_with_name("PROG    BAS") + second_save, "prog.bas", "prog~2.bas"},
    };
    for (const auto& c : cases) {
        temp_dir d;
        write_file(d / "t.blk", c.tape);
        const run_result r = decode({"-o", (d / "out").string(), (d / "t.blk").string()});
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_TRUE(r.out.ends_with(std::string("  complete, name taken in this run, written as ") + c.second +
                                    "\n"))
            << r.out;
        EXPECT_EQ(entries(d / "out"), 2u) << c.what;
        EXPECT_EQ(read_file(d / "out" / c.first).substr(0, 4), c.tape.substr(256 + 3, 4)) << c.what;
        EXPECT_EQ(read_file(d / "out" / c.second).substr(0, 4), c.tape.substr(512 + 256 + 3, 4)) << c.what;
    }
}

// A blk image of one file: its header claiming `claimed` records, then a
// data block for each of `numbers`, record k filled with the byte k + 1.
std::string blk_claiming(std::uint32_t claimed, const std::vector<std::uint32_t>& numbers)
{
    std::string image;
    auto add = [&](const cas_block& b, bool header) {
        const raw_block r = raw_image_block(raw_format::blk, b, abc80_baudrate, header);
        image.append(r.bytes.begin(), r.bytes.end());
    };
    abc_name name{};
    std::copy_n("DATA    BIN", abc_name_length, name.begin());
    add(frame_header(name, claimed), true);
    for (const std::uint32_t k : numbers) {
        std::array<std::uint8_t, abc_record_size> data{};
        data.fill(static_cast<std::uint8_t>(k + 1));
        add(frame_block(static_cast<std::int32_t>(k), data), false);
    }
    return image;
}

// A header's claim costs no disk: a .partial ends with the last record that
// came, zeros in its holes.
TEST(decode_output, a_claimed_record_count_costs_nothing)
{
    temp_dir d;
    write_file(d / "t.blk", blk_claiming(65535, {0, 2}));
    const run_result r = decode({"-o", (d / "out").string(), (d / "t.blk").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line("1 of 1 file not complete"));
    EXPECT_TRUE(r.out.ends_with("  missing blocks 1,3-65534; claims 65535 records, 2 came\n")) << r.out;
    const std::string expected = std::string(record, '\x01') + std::string(record, '\0') + std::string(record, '\x03');
    EXPECT_EQ(read_file(d / "out" / "data.bin.partial"), expected);
}

// A fragment without a header counts its records from its intact blocks
// alone: a damaged block after them, whatever number it reads, claims none.
TEST(decode_output, a_headerless_fragment_counts_intact_blocks_only)
{
    temp_dir d;
    std::string image = blk_claiming(5, {3, 4, 19}).substr(256); // no header
    image[2 * 256 + 3 + 10] ^= 0x40;                               // block 19 damaged
    write_file(d / "t.blk", image);
    const run_result r = decode({"-o", (d / "out").string(), (d / "t.blk").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  unnamed-1.partial  -               5 records  "), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(d / "out" / "unnamed-1.partial"), 5 * record);
}

// Killed while a large file is written, a run leaves no file under its own
// name that is not whole; the next run names what it left, and leaves it.
TEST(decode_output, a_killed_run_leaves_no_file_cut_short)
{
    temp_dir d;
    std::vector<std::uint32_t> numbers(20000);
    for (std::uint32_t k = 0; k < numbers.size(); ++k)
        numbers[k] = k;
    write_file(d / "t.blk", blk_claiming(static_cast<std::uint32_t>(numbers.size()), numbers));
    const fs::path out = d / "out";
    fs::create_directory(out);
    auto temporary_there = [&] {
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().filename().string().starts_with(".data.bin.tarnwik-"))
                return true;
        return false;
    };
    const run_result r = decode({"-o", out.string(), (d / "t.blk").string()},
                                {.signal = SIGKILL, .signal_when = temporary_there});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    if (fs::exists(out / "data.bin")) {
        EXPECT_EQ(fs::file_size(out / "data.bin"), numbers.size() * record);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out))
        left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u);

    const run_result again = decode({"-o", out.string(), (d / "t.blk").string()});
    EXPECT_EQ(again.status, 0) << again.err;
    if (left[0] != "data.bin") {
        EXPECT_EQ(again.err, err_line((out / left[0]).string() +
                                      ": a temporary file of an earlier run that was stopped, left alone"));
        EXPECT_TRUE(fs::exists(out / left[0]));
    }
    EXPECT_EQ(fs::file_size(out / "data.bin"), numbers.size() * record);
}

// -C, -B and -p replace a file only with -y, as the recovered files do, and
// never an input; each is made ready before any input is read, so that a
// live recording is not lost to a mistyped output (the pipe here would take
// far longer than the run is given).
TEST(decode_output, named_outputs_ask_first)
{
    temp_dir d;
    write_file(d / "t.blk", blk_with_name("PROG    BAS"));
    write_file(d / "old.cas", "old");
    const std::string tape = read_file(d / "t.blk");
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-C", "t.blk", "t.blk"}, "t.blk: output file is also an input"},
        {{"-y", "-B", "t.blk", "-", "t.blk"}, "t.blk: output file is also an input"},
        {{"-C", "old.cas", "-"}, "old.cas: exists (-y replaces it)"},
        {{"-p", "missing/t.png", "-"}, "missing/t.png: No such file or directory"},
        {{"-B", "missing/t.blk", "-"}, "missing/t.blk: No such file or directory"},
    };
    for (const auto& c : cases) {
        run_options o{.input = std::string(1 << 20, '\0'), .cwd = d.path, .input_rate = 1000, .timeout = 30};
        const run_result r = decode(c.args, o);
        EXPECT_FALSE(r.timed_out) << c.line;
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_EQ(r.err, err_line(c.line));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(d / "t.blk"), tape);
        EXPECT_EQ(read_file(d / "old.cas"), "old");
        EXPECT_EQ(entries(d.path), 2u) << "nothing written, no temporary left";
    }
    const run_result y = decode({"-y", "-C", "old.cas", "t.blk"}, {.cwd = d.path});
    EXPECT_EQ(y.status, 0) << y.err;
    EXPECT_NE(read_file(d / "old.cas"), "old");
}

// Under nohup a hang-up does not stop the run.
TEST(decode_output, a_signal_ignored_at_the_start_stays_ignored)
{
    fixture_files f;
    encode(f.dir.path, {}, "t.wav", {"prog.bas"});
    const std::string wav = read_file(f.dir / "t.wav");
    for (const bool nohup : {true, false}) {
        const fs::path out = f.dir / (nohup ? "nohup" : "plain");
        run_options o{.input = wav, .input_rate = static_cast<double>(wav.size()) / 2, .signal = SIGHUP,
                      .signal_at = wav.size() / 2};
        if (nohup)
            o.ignored_signals = {SIGHUP};
        const run_result r = decode({"-o", out.string(), "-"}, o);
        EXPECT_EQ(r.status, nohup ? 0 : 1) << r.err;
        EXPECT_EQ(fs::exists(out / "prog.bas"), nohup);
        if (nohup) {
            EXPECT_EQ(read_file(out / "prog.bas"), text_file());
        }
    }
}

class names_show : public testing::TestWithParam<test_locale> {};

TEST_P(names_show, national_letters_and_nothing_that_drives_a_terminal)
{
    const test_locale& loc = GetParam();
    REQUIRE_LOCALE(loc.name);
    temp_dir d;
    // ABC [ is Ä; 0x9B is CSI, 0x1B ESC.
    write_file(d / "a.blk", blk_with_name("R[KNA   BAS"));
    write_file(d / "b.blk", blk_with_name("X\x9B\x1B     BAS"));
    const run_options o{.env = {std::string("LC_ALL=") + loc.name, std::string("LOCPATH=") + TEST_LOCALE_DIR}};
    const run_result r =
        decode({"-o", (d / "out").string(), (d / "a.blk").string(), (d / "b.blk").string()}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string raksna = loc.latin1 ? "r\xE4kna.bas" : "r\xC3\xA4kna.bas";
    const std::string shown = loc.latin1 ? "R\xC4KNA.BAS" : "R\xC3\x84KNA.BAS";
    EXPECT_TRUE(fs::is_regular_file(d / "out" / raksna));
    EXPECT_TRUE(fs::is_regular_file(d / "out" / "x__.bas"));
    EXPECT_NE(r.out.find("  " + raksna + "         " + shown + "       1 record "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  x__.bas           X__.BAS         1 record "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x9B'), std::string::npos);
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(decode_output, names_show, testing::ValuesIn(both_locales),
                         [](const auto& param_info) { return std::string(param_info.param.tag); });

} // namespace
