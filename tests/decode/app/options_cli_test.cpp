// tarnwik-decode's command line as tarnwik reads its own: long words where
// an option may stand, "--" to end the options, one line for each fault.
#include "abc/raw_image.h"
#include "decode_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string version_line()
{
    return std::string("tarnwik-decode ") + TARNWIK_VERSION + "\n";
}

TEST(decode_options, help_and_version_as_long_words_go_to_standard_output)
{
    const run_result h = decode({"-h"});
    ASSERT_EQ(h.status, 0);
    ASSERT_TRUE(h.err.starts_with(version_line() + "Usage: " + DECODE_BIN + " [options] input...\n"))
        << h.err;

    const run_result help = decode({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, h.err) << "the very text -h prints";
    EXPECT_EQ(help.err, "");

    const run_result v = decode({"-V"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, version_line());
    const run_result version = decode({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, version_line());
    EXPECT_EQ(version.err, "");
}

TEST(decode_options, double_dash_ends_the_options)
{
    temp_dir d;
    write_file(d / "-l.blk", blk_with_name("PROG    BAS"));
    const run_options in_d{.cwd = d.path};
    const run_result r = decode({"-o", "out", "--", "-l.blk"}, in_d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(d / "out" / "prog.bas")) << "-l.blk is an input, not -l";

    run_options piped{.stdin_file = d / "-l.blk", .cwd = d.path};
    const run_result std_in = decode({"-l", "--", "-"}, piped);
    EXPECT_EQ(std_in.status, 0) << std_in.err;
    EXPECT_NE(std_in.out.find("  prog.bas  "), std::string::npos) << std_in.out;
}

TEST(decode_options, faults_are_named_in_one_line)
{
    temp_dir d;
    write_file(d / "ok.blk", blk_with_name("PROG    BAS"));
    const std::string usage = version_line() + "Usage: " + DECODE_BIN;
    const struct {
        std::vector<std::string> args;
        std::string first_line;
        bool then_usage;
        bool lists_ok = false; // the good input is still decoded and listed
    } cases[] = {
        {{"--"}, "no input files!", false},
        {{"-l", "--"}, "no input files!", false},
        {{"--list", "ok.blk"}, "unknown option: --list", true},
        {{"--h"}, "unknown option: --h", true},
        {{"-Z", "ok.blk"}, "unknown option: -Z", true},
        {{"-o"}, "option needs an argument: -o", true},
        {{"-lo"}, "option needs an argument: -o", true},
        // Past the first input, a word is an input whatever it looks like.
        {{"-l", "ok.blk", "--help"}, "--help: No such file or directory", false, true},
    };
    for (const auto& c : cases) {
        const run_result r = decode(c.args, run_options{.cwd = d.path});
        EXPECT_EQ(r.status, 1) << c.first_line;
        if (c.lists_ok)
            EXPECT_TRUE(r.out.starts_with("ok.blk ") && r.out.find(" prog.bas ") != std::string::npos &&
                        std::count(r.out.begin(), r.out.end(), '\n') == 1)
                << r.out;
        else
            EXPECT_EQ(r.out, "") << c.first_line;
        EXPECT_TRUE(r.err.starts_with(err_line(c.first_line))) << r.err;
        if (c.then_usage)
            EXPECT_EQ(r.err.substr(err_line(c.first_line).size(), usage.size()), usage) << r.err;
        else
            EXPECT_EQ(r.err, err_line(c.first_line));
    }
}

// An input larger than the address space allowed: a sparse file costs no
// disk. The sanitizers' shadow memory cannot live under such a limit.
TEST(decode_options, out_of_memory_is_one_line_with_the_program_name)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#else
    // A cas image (one header, then 40 MiB of nothing) is read whole.
    temp_dir d;
    const cas_block blk = frame_header(abc_name{}, 0);
    const auto header = block_bytes(blk);
    write_file(d / "huge.cas", std::string(header.begin(), header.end()));
    fs::resize_file(d / "huge.cas", std::uintmax_t{40} << 20);
    const run_result r = run_program({"/bin/sh", "-c", "ulimit -v 50000 && exec \"$0\" \"$@\"", DECODE_BIN,
                                      "-l", (d / "huge.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line("Cannot allocate memory"));
    EXPECT_EQ(r.out, "");
#endif
}

// Headers that claim the most records a block number allows, and no data:
// what is held is what came, not what a header claims (64 zero-filled
// images would need over a gigabyte).
TEST(decode_options, record_counts_claimed_cost_no_memory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#else
    constexpr int headers = 64;
    std::string image;
    for (int i = 0; i < headers; ++i) {
        abc_name name{};
        std::snprintf(reinterpret_cast<char*>(name.data()), name.size(), "F%d    BIN", 100 + i);
        const raw_block r = raw_image_block(raw_format::cas, frame_header(name, 0xFFFF), abc80_baudrate, true);
        image.append(r.bytes.begin(), r.bytes.end());
        image.append(r.gap.begin(), r.gap.end());
    }
    temp_dir d;
    write_file(d / "claims.cas", image);
    const run_result r = run_program({"/bin/sh", "-c", "ulimit -v 100000 && exec \"$0\" \"$@\"", DECODE_BIN,
                                      "-l", (d / "claims.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(DECODE_BIN) + ": 64 of 64 files not complete\n");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), headers);
    EXPECT_NE(r.out.find("f163.bin.partial"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("65535 records"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("missing blocks 0-65534; claims 65535 records, 0 came\n"), std::string::npos) << r.out;
#endif
}

} // namespace
