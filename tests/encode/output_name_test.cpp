// The output's name picks its format when no -f, -C or -B is given: the
// text after the last dot of its last component, in lower case, looked up
// as -f looks it up, then among the extensions people use for formats
// whose libsndfile extension is another; one that names no format refused.
#include "encode/output_format.h"
#include "run_tarnwik.h"
#include "test_name.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <sndfile.h>
#include <string>
#include <vector>

using namespace tarnwik::encode;

namespace fs = std::filesystem;

namespace {

struct name_case {
    std::vector<std::string> options; // before the input; {} is "-o" NAME alone
    const char* name;                 // given with -o; "" for standard output
    int format;                       // format_cas, format_blk or a major type
};

void PrintTo(const name_case& c, std::ostream* os)
{
    *os << "-o \"" << c.name << '"';
    for (const auto& o : c.options)
        *os << ' ' << o;
}

const name_case name_cases[] = {
    {{}, "out.flac", SF_FORMAT_FLAC},
    {{}, "OUT.CAS", format_cas},
    {{}, "tape.blk", format_blk},
    {{}, "x.au", SF_FORMAT_AU},
    {{"-C"}, "out.xyz", format_cas},
    {{"-f", "au"}, "out.xyz", SF_FORMAT_AU},
    {{"-f", "aiff"}, "out.flac", SF_FORMAT_AIFF},
    {{"-C"}, "out.wav", format_cas},
    {{}, "d.au/out", SF_FORMAT_WAV},
    {{}, "", SF_FORMAT_WAV},
    // Every raw word counts, in any case; the last dot decides.
    {{}, "prog.bin", format_cas},
    {{}, "prog.Binary", format_cas},
    {{}, "prog.BLOCKS", format_blk},
    {{}, "tape.cas.flac", SF_FORMAT_FLAC},
    {{"-B"}, "tape.flac.bak", format_blk},
    {{}, ".flac", SF_FORMAT_FLAC},
    {{}, "out.", SF_FORMAT_WAV},
    {{}, "noext", SF_FORMAT_WAV},
    // The first of the formats that share an extension, as for -f.
    {{}, "t.mat", SF_FORMAT_MAT4},
    {{}, "t.AIFF", SF_FORMAT_AIFF},
    {{}, "t.oga", SF_FORMAT_OGG},
    // The extensions people use: Ogg Vorbis, Ogg Opus (at a rate Opus
    // takes), MPEG layer III, AIFF, WAV.
    {{}, "t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {{"-s", "48000"}, "t.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {{}, "t.MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {{}, "t.aif", SF_FORMAT_AIFF},
    {{}, "t.aifc", SF_FORMAT_AIFF},
    {{}, "t.wave", SF_FORMAT_WAV},
    // -f, -C and -B win wherever they stand among the options, -f wav too.
    {{"-B"}, "out.flac", format_blk},
    {{"-f", "wav"}, "out.au", SF_FORMAT_WAV},
    {{"-qf", "au"}, "out.cas", SF_FORMAT_AU},
    {{"-CB"}, "x.au", format_blk},
};

class output_name : public testing::TestWithParam<name_case> {};

TEST_P(output_name, picks_the_format)
{
    const name_case& c = GetParam();
    temp_dir dir;
    const fs::path prog = dir / "prog.bas";
    write_file(prog, std::string(300, '\0'));
    fs::create_directory(dir / "d.au");

    const bool to_stdout = std::string(c.name).empty();
    const fs::path out = to_stdout ? dir / "stdout" : dir / c.name;
    std::vector<std::string> args;
    if (!to_stdout)
        args = {"-o", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(prog.string());
    run_result r = run_tarnwik(args, {.stdout_file = to_stdout ? out : fs::path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string bytes = read_file(out);
    if (c.format == format_cas) {
        // The worked example's cas image: 1114 bytes, the header's sync.
        EXPECT_EQ(bytes.size(), 1114u);
        EXPECT_EQ(bytes.substr(32, 4), "\x16\x16\x16\x02");
        return;
    }
    if (c.format == format_blk) {
        EXPECT_EQ(bytes.size(), 768u);
        EXPECT_EQ(bytes.substr(0, 3), "\xFF\xFF\xFF");
        return;
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    sf_close(sf);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.format & SF_FORMAT_TYPEMASK);
    if ((c.format & SF_FORMAT_SUBMASK) != 0) {
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK);
    }
    if (c.options.empty() || c.options[0] != "-s") {
        EXPECT_EQ(info.frames, 53632 + 2 * 42608);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, output_name, testing::ValuesIn(name_cases),
                         [](const auto& param_info) {
                             std::string text = param_info.param.name;
                             for (const auto& o : param_info.param.options)
                                 text += " " + o;
                             return case_name(text.empty() ? "stdout" : text, param_info.index);
                         });

// An extension that names no format is refused before anything is made,
// unless -f, -C or -B names one (above).
TEST(output_name, an_unknown_extension_is_refused)
{
    temp_dir dir;
    write_file(dir / "p.bas", "10 END\n");
    for (const std::string name : {"out.xyz", "OUT.XYZ", "tape.flac.bak", "out.help", "out.list"}) {
        run_result r = run_tarnwik({"-o", (dir / name).string(), (dir / "p.bas").string()});
        EXPECT_EQ(r.status, 1) << name;
        const std::string ext = name.substr(name.rfind('.') + 1);
        EXPECT_EQ(r.err, tarnwik_bin + ": unknown output format ." + ext + ": name one with -f\n");
        EXPECT_FALSE(fs::exists(dir / name));
    }
}

// The sound limit follows the format the name picks: 1090 Hz is too low
// for a recording, not for a raw image.
TEST(output_name, sample_rate_limit_follows_the_picked_format)
{
    temp_dir dir;
    write_file(dir / "p.bas", "10 END\n");
    const std::string p = (dir / "p.bas").string();
    run_result r = run_tarnwik({"-s", "1090", "-r", "272", "-o", (dir / "x.cas").string(), p});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_tarnwik({"-s", "1090", "-r", "272", "-o", (dir / "x.flac").string(), p});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, tarnwik_bin + ": " + (dir / "x.flac").string() +
                         ": sample rate 1090 too low for baud rate 727\n");
    EXPECT_FALSE(fs::exists(dir / "x.flac"));
}

} // namespace
