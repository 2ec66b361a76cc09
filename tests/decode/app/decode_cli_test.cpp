// tarnwik-decode end to end: tapes made by the encoder program, damaged or
// doubled by hand, decoded by the decoder program as a user runs it.
#include "decode_support.h"
#include "tape_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One way to make the tape for a round trip: the encoder options, the tape's file name, and what
// the listing must then show.
struct setting {
    const char* name;
    std::vector<std::string> args;
    const char* tape;
    // True for recordings, whose lines give a start time and a weakest block. False for images,
    // which hold bytes without timing, so both the time and the rate column show a dash.
    bool timed;
    const char* rate; // as the listing shows it: the rate the clock gave, not the one measured
};

// GoogleTest finds this by argument-dependent lookup and prints the setting's name in a failure
// instead of a dump of its bytes.
void PrintTo(const setting& s, std::ostream* os)
{
    *os << s.name;
}

class round_trip : public testing::TestWithParam<setting> {};

TEST_P(round_trip, gives_back_the_bytes_and_names)
{
    const setting& s = GetParam();
    fixture_files f;
    // The three inputs end differently: text comes back byte for byte, binary comes back padded to
    // whole records, and the empty file still takes one record on the tape yet must come back with
    // no bytes.
    encode(f.dir.path, s.args, s.tape, {"prog.bas", "data.bin", "empty.txt"});
    fs::create_directory(f.dir / "out");
    const run_result r = decode({"-o", (f.dir / "out").string(), (f.dir / s.tape).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(f.dir / "out" / "prog.bas"), text_file());
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin"), padded(binary_file()));
    EXPECT_EQ(read_file(f.dir / "out" / "empty.txt"), "");
    // Exactly three entries, so a stray .partial or renamed file beside the right ones fails the
    // test too.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "out"), fs::directory_iterator()), 3);

    // One line per file, in tape order, with what a person checks.
    std::vector<std::string> lines;
    // Each pass takes the text before the first newline and erases through it. A last line without
    // its newline is not counted, so the size check below would catch it.
    std::string rest = r.out;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1))
        lines.push_back(rest.substr(0, nl));
    // ASSERT rather than EXPECT, because the next checks index lines[0] to lines[2].
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // The columns are fixed: 8 characters of time, then 53 of names, record count and kind, so the
    // rate starts at 8 + 53 = 61. A change to a column width in the listing shifts these offsets
    // here and below.
    EXPECT_EQ(lines[0].substr(8, 53), "  prog.bas          PROG.BAS        3 records  text  ") << lines[0];
    EXPECT_EQ(lines[1].substr(8, 53), "  data.bin          DATA.BIN        3 records  binary") << lines[1];
    EXPECT_EQ(lines[2].substr(8, 53), "  empty.txt         EMPTY.TXT       1 record   text  ") << lines[2];
    for (const auto& l : lines) {
        EXPECT_EQ(l.starts_with("     -  "), !s.timed) << l;
        // Eleven characters are two spaces and a nine-character rate, such as " 727 baud"; the
        // dash of an image is padded to the same nine.
        EXPECT_EQ(l.substr(61, 11), std::string("  ") + s.rate) << l;
        const std::string weakest = "  complete, weakest block ";
        // An image line must end right after "complete", while a recording goes on with a figure.
        // std::stod reads that figure and stops at the text behind it, so the unit needs no
        // trimming.
        if (!s.timed)
            EXPECT_TRUE(l.ends_with("  complete")) << l;
        else if (const std::size_t at = l.find(weakest); at == std::string::npos)
            ADD_FAILURE() << l;
        else
            EXPECT_GE(std::stod(l.substr(at + weakest.size())), 18.5) << "a clean recording\n" << l;
    }
}

// Three images and three recordings. The -F image expects the same dash as the plain one, since
// its data rate cannot be seen in the bytes, while the recordings must show the rate they were
// made at.
INSTANTIATE_TEST_SUITE_P(
    decode, round_trip,
    testing::Values(setting{"cas", {"-C"}, "tape.cas", false, "   -     "},
                    setting{"cas_2679", {"-C", "-F"}, "tape.cas", false, "   -     "},
                    setting{"blk", {"-B"}, "tape.blk", false, "   -     "},
                    setting{"wav_11025", {}, "tape.wav", true, " 727 baud"},
                    setting{"wav_44100_stereo_2679", {"-s", "44100", "-c", "2", "-F"}, "tape.wav", true,
                            "2679 baud"},
                    setting{"flac_8000_1200", {"-s", "8000", "-b", "1200"}, "tape.flac", true, "1202 baud"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// In a cas image made at 727 baud: the header block and its gap, then each
// data block and its gap.
constexpr std::size_t header_span = 296 + 136, data_span = 296 + 45;
// Distance from the start of a block to the first byte of its record. A 253-byte record from there
// ends at 39 + 253 = 292, inside the 296 bytes of the block.
constexpr std::size_t data_offset = 39;

// Start of data block k, counted from 0 without the header. With spans of 432 and 341 bytes, block
// 0 starts at 432, block 1 at 773 and block 2 at 1114. This holds for a single file at the start
// of the image.
std::size_t data_block_at(int k)
{
    return header_span + static_cast<std::size_t>(k) * data_span;
}

// Encodes data.bin alone and returns the image's bytes. It leaves one.cas in the fixture's folder,
// so tests keep their output in a folder of its own when they count files.
std::string data_tape(const fixture_files& f)
{
    encode(f.dir.path, {"-C"}, "one.cas", {"data.bin"});
    return read_file(f.dir / "one.cas");
}

// A cas tape of data.bin, damaged by hand, and what the decoder makes of it.
struct damage_case {
    const char* name;
    // Takes the tape by value, so a case changes its own copy. The lambdas capture nothing and so
    // convert to this plain pointer, which lets the table be constexpr.
    std::string (*mutate)(std::string tape);
    const char* line;    // the listing
    int status;
    const char* written; // the file -o writes
    int zero_record;     // the record it holds as zeros, or -1
    int records_kept = -1; // the records it holds, when fewer than all
};

void PrintTo(const damage_case& c, std::ostream* os)
{
    *os << c.name;
}

// In these lines the spaces count, since the whole listing is compared as it stands. Status is 0
// when all records could be recovered, even from damaged copies, and 1 when one is lost.
constexpr damage_case damage_cases[] = {
    {"bit_flipped_in_a_block",
     [](std::string t) {
         // Byte 773 + 39 + 10 = 822 of the image, the eleventh of record 1. The failed block keeps
         // its place as zeros, so record 2 stays at its own offset in the written file.
         t[data_block_at(1) + data_offset + 10] ^= 0x01;
         return t;
     },
     "     -    data.bin.partial  DATA.BIN        3 records  binary     -       bad blocks 1\n", 1, "data.bin.partial", 1},
    {"block_cut_out",
     [](std::string t) {
         // The block goes together with its gap. As it is the last one, no later record needs its
         // place kept, and the file is two records long rather than three with zeros at the end.
         t.erase(data_block_at(2), data_span);
         return t;
     },
     // The last record never came: the file ends with the last that did.
     "     -    data.bin.partial  DATA.BIN        3 records  binary     -       missing blocks 2; "
     "claims 3 records, 2 came\n",
     1, "data.bin.partial", -1, 2},
    {"two_copies_damaged_in_other_blocks",
     [](std::string t) {
         // The first copy lacks block 0 and the second lacks block 2, so each of the three blocks
         // is whole in at least one copy, and the mended file gets its plain name and status 0.
         std::string first = t, second = t;
         first[data_block_at(0) + data_offset] ^= 0x20;
         second[data_block_at(2) + data_offset + 100] ^= 0x04;
         return first + second;
     },
     "     -    data.bin          DATA.BIN        3 records  binary     -       complete; 2 copies\n", 0, "data.bin", -1},
};

class damaged_tape : public testing::TestWithParam<damage_case> {};

// Runs each damaged tape twice, first writing and then listing, and expects the same line and
// status both times.
TEST_P(damaged_tape, is_listed_and_written_as_far_as_it_goes)
{
    const damage_case& c = GetParam();
    fixture_files f;
    write_file(f.dir / "tape.cas", c.mutate(data_tape(f)));
    fs::create_directory(f.dir / "out");
    const run_result r = decode({"-o", (f.dir / "out").string(), (f.dir / "tape.cas").string()});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.line);
    // One file alone: a damaged file must not appear both under its own name and as .partial.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "out"), fs::directory_iterator()), 1);
    std::string expected = padded(binary_file());
    // The expected bytes start from the undamaged file. For zero_record 1 the zeros cover bytes
    // 253 to 505, and the records around them must be right.
    if (c.zero_record >= 0)
        std::fill_n(expected.begin() + c.zero_record * static_cast<std::ptrdiff_t>(record), record, '\0');
    // Cuts the tail off instead of zeroing it, for a tape whose last records never came.
    if (c.records_kept >= 0)
        expected.resize(static_cast<std::size_t>(c.records_kept) * record);
    EXPECT_EQ(read_file(f.dir / "out" / c.written), expected);

    // -l lists the same and writes nothing.
    run_options in_dir;
    // No -o is given here, so the decoder runs inside the emptied output folder. A file written to
    // the current directory by mistake would then show up in the is_empty check.
    in_dir.cwd = f.dir / "out";
    fs::remove(f.dir / "out" / c.written);
    const run_result l = decode({"-l", (f.dir / "tape.cas").string()}, in_dir);
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.out, c.line);
    EXPECT_TRUE(fs::is_empty(f.dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(decode, damaged_tape, testing::ValuesIn(damage_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// -v's speed is the playback speed, and the nominal rate holds off speed:
// tarnwik's own 727 baud at 11025 Hz reads 100.0 %, its 2679 baud played
// 3 % fast is still 2679 baud at 103.0 %.
TEST(decode, v_shows_the_playback_speed_and_the_rate_holds_off_speed)
{
    // The rate and percent strings include their padding, so " 97.0" has one more space before it
    // than "100.0".
    const struct {
        std::vector<std::string> args;
        double speed;
        const char* rate;
        const char* percent;
    } cases[] = {
        {{"-s", "11025"}, 1, "  727 baud", "speed 100.0 %"},
        {{"-s", "44100", "-F"}, 1, " 2679 baud", "speed 100.0 %"},
        {{"-s", "44100", "-F"}, 1.03, " 2679 baud", "speed 103.0 %"},
        {{"-s", "44100", "-r", "1200"}, 0.97, " 1202 baud", "speed  97.0 %"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, since all of them use the same file names.
        fixture_files f;
        encode(f.dir.path, c.args, "t.wav", {"data.bin"});
        // libsndfile wants the format field zero when it opens a file for reading, except for raw
        // data; the braces zero the whole struct.
        SF_INFO info{};
        SNDFILE* sf = sf_open((f.dir / "t.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(sf, nullptr);
        // One float per frame is enough because no case asks for two channels. sf_readf_float
        // counts frames and writes frames times channels values, so a stereo case would need a
        // larger buffer.
        samples x(static_cast<std::size_t>(info.frames));
        sf_readf_float(sf, x.data(), info.frames);
        sf_close(sf);
        // The changed samples are stored under the old sample rate, so the signal itself runs fast
        // or slow. At speed 1.03 the 2679 baud pass at about 2759, and the listing must still say
        // 2679 and put the difference in the speed.
        ASSERT_TRUE(write_wav((f.dir / "played.wav").string(), change_speed(x, info.samplerate, c.speed),
                              info.samplerate));
        const run_result r = decode({"-v", "-l", (f.dir / "played.wav").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.rate), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.percent), std::string::npos) << r.out;
    }
}

TEST(decode, copies_in_two_recordings_are_mended_and_the_listing_names_the_input)
{
    fixture_files f;
    encode(f.dir.path, {"-s", "22050"}, "take1.wav", {"data.bin"});
    std::string second = data_tape(f); // its block 0 damaged: the recording has it
    second[data_block_at(0) + data_offset] ^= 0x20;
    write_file(f.dir / "take2.cas", second);
    fs::create_directory(f.dir / "out");
    // The damaged image is given first and the recording supplies its block 0. Both inputs end in
    // one line with two copies, which must open with the path of the first.
    const run_result r = decode({"-o", (f.dir / "out").string(), (f.dir / "take2.cas").string(),
                                 (f.dir / "take1.wav").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two paths are as long as each other: the input column is as wide.
    EXPECT_TRUE(r.out.starts_with((f.dir / "take2.cas").string() + "       -    data.bin  ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("  complete; 2 copies\n")) << r.out;
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin"), padded(binary_file()));
}

TEST(decode, dropouts_in_a_recording_are_mended_from_the_second_copy)
{
    fixture_files f;
    encode(f.dir.path, {"-s", "22050", "-f", "wav"}, "twice.wav", {"data.bin", "data.bin"});
    const fs::path wav = f.dir / "twice.wav";
    const std::vector<double> t = block_times(wav);
    // The indexes below run up to 7: 0 is the first header and 1 to 3 its data blocks, 4 is the
    // second header and 5 to 7 its data blocks.
    ASSERT_EQ(t.size(), 8u) << "two copies of a header and three data blocks";
    // 727 baud: a block lasts 3.3 s; its data lie from about 0.5 s on.
    drop_out(wav, t[2] + 1.5); // first copy, block 1
    {
        fs::create_directory(f.dir / "one");
        const run_result r = decode({"-v", "-o", (f.dir / "one").string(), wav.string()});
        EXPECT_EQ(r.status, 0) << "one dropout, two copies";
        std::size_t intact = 0;
        // The search resumes one character after the last hit, so each block reported as intact is
        // counted once. Of the eight blocks just the one with the dropout may be missing, which
        // shows that the damage did not spread to its neighbours.
        for (std::size_t p = 0; (p = r.err.find(", intact, ", p)) != std::string::npos; ++p)
            ++intact;
        EXPECT_EQ(intact, 7u) << "the dropout cost a block\n" << r.err;
        EXPECT_EQ(read_file(f.dir / "one" / "data.bin"), padded(binary_file()));
    }
    // drop_out changes the recording in place, so the earlier dropout is still there. Block 2 is
    // now lost in the second copy and can come from the first, while block 1 has no whole copy
    // left.
    drop_out(wav, t[7] + 1.5); // second copy, block 2
    drop_out(wav, t[6] + 1.5); // second copy, block 1 too: lost in both
    fs::create_directory(f.dir / "out");
    const run_result r = decode({"-o", (f.dir / "out").string(), wav.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("  data.bin.partial  "), std::string::npos) << r.out;
    // The word before "blocks" is left out of the search, so the test accepts block 1 whether it
    // is told as bad or as missing.
    EXPECT_NE(r.out.find(" blocks 1, weakest block "), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("; 2 copies\n")) << r.out;
    std::string expected = padded(binary_file());
    std::fill_n(expected.begin() + record, record, '\0');
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin.partial"), expected);
}

TEST(decode, channels_of_opposite_polarity_do_not_cancel)
{
    fixture_files f;
    encode(f.dir.path, {"-c", "2", "-s", "22050"}, "stereo.wav", {"prog.bas"});
    const fs::path wav = f.dir / "stereo.wav";
    SF_INFO info{};
    SNDFILE* in = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    const sf_count_t n = info.frames;
    // Two shorts per frame, interleaved: even indexes are the first channel and odd ones the
    // second.
    std::vector<short> frames(static_cast<std::size_t>(n * 2));
    ASSERT_EQ(sf_readf_short(in, frames.data(), n), n);
    sf_close(in);
    // The second channel becomes the first with its sign turned. A decoder that added or averaged
    // the two would get zero in each frame and find no blocks at all.
    for (std::size_t i = 1; i < frames.size(); i += 2)
        frames[i] = static_cast<short>(-frames[i - 1]);
    // Opening for writing empties the same file, so reading must be finished and closed before
    // this. The info filled in by the first open supplies the format, sample rate and channel
    // count.
    SNDFILE* out = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(sf_writef_short(out, frames.data(), n), n);
    sf_close(out);
    fs::create_directory(f.dir / "out");
    const run_result r = decode({"-o", (f.dir / "out").string(), wav.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "out" / "prog.bas"), text_file());
}

TEST(decode, existing_file_is_not_overwritten_without_y)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"data.bin", "prog.bas"});
    fs::create_directory(f.dir / "out");
    write_file(f.dir / "out" / "data.bin", "old");
    const std::string out = (f.dir / "out").string();
    const run_result r = decode({"-o", out, (f.dir / "t.blk").string()});
    // Status 1 although both files were recovered, because one of them could not get its own name.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line(out + "/data.bin: exists, written as data~2.bin"));
    EXPECT_TRUE(r.out.starts_with("     -    data.bin          DATA.BIN        3 records  binary     -       "
                                  "complete, exists, written as data~2.bin\n"))
        << r.out;
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin"), "old");
    EXPECT_EQ(read_file(f.dir / "out" / "data~2.bin"), padded(binary_file())) << "nothing recovered is lost";
    EXPECT_EQ(read_file(f.dir / "out" / "prog.bas"), text_file()) << "the other file is written";

    // Again into the same folder: what is there already is not written twice.
    const run_result again = decode({"-o", out, (f.dir / "t.blk").string()});
    // The folder still holds the old data.bin, but data~2.bin already has the recovered bytes, so
    // this run has nothing to report as a fault.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_NE(again.out.find("  complete, already there as data~2.bin\n"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("prog.bas          PROG.BAS        3 records  text       -       complete, already there\n"),
              std::string::npos)
        << again.out;
    // The old data.bin, data~2.bin and prog.bas; a second run that numbered onwards would have
    // added a fourth.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "out"), fs::directory_iterator()), 3);

    const run_result y = decode({"-y", "-o", out, (f.dir / "t.blk").string()});
    EXPECT_EQ(y.status, 0) << y.err;
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin"), padded(binary_file()));
}

TEST(decode, overwriting_never_follows_a_link_out_of_the_folder)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"data.bin"});
    fs::create_directory(f.dir / "out");
    write_file(f.dir / "victim", "keep");
    // The link has the name the decoder wants to write, and its target lies outside the output
    // folder.
    fs::create_symlink(f.dir / "victim", f.dir / "out" / "data.bin");
    const std::string out = (f.dir / "out").string();
    const run_result kept = decode({"-v", "-o", out, (f.dir / "t.blk").string()});
    EXPECT_EQ(kept.status, 1);
    // A search rather than an equality, since -v puts notes of its own on the same stream.
    EXPECT_NE(kept.err.find(out + "/data.bin: exists, written as data~2.bin"), std::string::npos) << kept.err;
    EXPECT_TRUE(fs::is_symlink(f.dir / "out" / "data.bin"));
    EXPECT_EQ(read_file(f.dir / "victim"), "keep");
    // Leaves the link as the folder's sole entry again, as it was before the first run.
    fs::remove(f.dir / "out" / "data~2.bin");

    // -y replaces the link itself.
    const run_result replaced = decode({"-y", "-o", out, (f.dir / "t.blk").string()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    // is_symlink looks at the entry itself, while read_file follows a link. Both checks and the
    // untouched victim together show that a new regular file took the link's place.
    EXPECT_FALSE(fs::is_symlink(f.dir / "out" / "data.bin"));
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin"), padded(binary_file()));
    EXPECT_EQ(read_file(f.dir / "victim"), "keep");
}

TEST(decode, hostile_names_stay_inside_the_folder)
{
    // The field is the raw name on the tape, eight characters and three of extension, filled with
    // spaces. "../X" is listed as "../x" in lower case, and its first dot and its slash become
    // underscores, giving "_._x". The last case passes a length to std::string, as the zero byte
    // would otherwise end the name early.
    const struct {
        std::string field;
        std::string written;
        std::string listed_from;
    } cases[] = {
        {"../X       ", "_._x", "\"../x\""},
        {".BASHRC    ", "_bashrc", "\".bashrc\""},
        {"/ETC/PW    ", "_etc_pw", "\"/etc/pw\""},
        {"..         ", "__", "\"..\""},
        {".       ", "_", "\".\""},
        {"           ", "_", "\"\""},
        {std::string("A\nB\0    ", 8) + "   ", "a_b_", "\"a\\x0Ab\\x00\""},
    };
    for (const auto& c : cases) {
        temp_dir d;
        fs::create_directory(d / "out");
        // A field of eight characters gets a blank extension here, to make up the eleven.
        write_file(d / "t.blk", blk_with_name(c.field.size() == 8 ? c.field + "   " : c.field));
        const run_result r = decode({"-o", (d / "out").string(), (d / "t.blk").string()});
        EXPECT_EQ(r.status, 0) << c.written << r.err;
        EXPECT_TRUE(fs::is_regular_file(d / "out" / c.written)) << c.written;
        EXPECT_EQ(std::distance(fs::directory_iterator(d / "out"), fs::directory_iterator()), 1);
        // The two entries are the tape and the output folder, so a name that climbed one level up
        // would be noticed.
        EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 2)
            << "nothing written beside the folder";
        EXPECT_NE(r.out.find("  " + c.written + "  "), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with("; name changed from " + c.listed_from + "\n")) << r.out;
    }
}

TEST(decode, images_and_recordings_on_standard_input)
{
    fixture_files f;
    for (const char* tape : {"t.cas", "t.blk", "t.wav", "t.au"}) {
        const std::string t(tape);
        // The images need their format option; the recordings get -F instead and go out at the
        // fast rate.
        std::vector<std::string> args = {t.ends_with("cas") ? "-C" : t.ends_with("blk") ? "-B" : "-F"};
        encode(f.dir.path, args, tape, {"prog.bas"});
        const fs::path out = f.dir / (t + ".out");
        fs::create_directory(out);
        run_options o;
        // The decoder is given "-" and no file name, so it must tell the kind of input from the
        // bytes rather than from an extension.
        o.stdin_file = f.dir / tape;
        const run_result r = decode({"-o", out.string(), "-"}, o);
        EXPECT_EQ(r.status, 0) << tape << r.err;
        EXPECT_EQ(read_file(out / "prog.bas"), text_file()) << tape;
    }
}

TEST(decode, r_writes_the_records_as_they_came)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "t.cas", {"prog.bas"});
    const run_result r = decode({"-r", "-o", f.dir.path.string(), (f.dir / "t.cas").string()},
                                run_options{});
    ASSERT_EQ(r.status, 1) << "prog.bas is there already";
    fs::create_directory(f.dir / "out");
    const run_result r2 = decode({"-r", "-o", (f.dir / "out").string(), (f.dir / "t.cas").string()});
    ASSERT_EQ(r2.status, 0) << r2.err;
    const std::string image = read_file(f.dir / "out" / "prog.bas");
    // Three whole records, where the normal output would be cut to the length of the text.
    ASSERT_EQ(image.size(), 3 * record);
    // On the tape a line ends in a carriage return, and with -r it stays so. A text record carries
    // 252 characters, and the ETX at index 252 is kept as well.
    std::string first = text_file().substr(0, 252);
    std::replace(first.begin(), first.end(), '\n', '\r');
    EXPECT_EQ(image.substr(0, 252), first);
    EXPECT_EQ(image[252], '\x03');
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise make an empty string.
    EXPECT_EQ(image.substr(2 * record, 7), std::string("\0\0\0\0\0\0\x03", 7));
}

TEST(decode, faults_are_one_line_and_status_1)
{
    temp_dir d;
    write_file(d / "junk", "this is neither an image nor a sound file");
    write_file(d / "ok.blk", blk_with_name("PROG    BAS"));
    // In the second case "junk" is a regular file, so a folder below it cannot be made and the
    // system answers "Not a directory".
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, err_line("no input files!")},
        {{"-o", (d / "junk" / "sub").string(), (d / "ok.blk").string()},
         err_line((d / "junk" / "sub").string() + ": Not a directory")},
        {{"-l", (d / "missing").string()}, err_line((d / "missing").string() + ": No such file or directory")},
        {{"-l", "-", "-"}, err_line("stdin: standard input given more than once")},
    };
    for (const auto& c : cases) {
        const run_result r = decode(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // A fault must leave standard output empty, so that a script reading the listing gets no
        // half of one.
        EXPECT_EQ(r.out, "");
    }
    // The second looks like MPEG to libsndfile, whose decoder has notes of
    // its own to print: only our line may show.
    write_file(d / "mpeg", std::string("\xff\xfb\x05\x15") + std::string(40, 'x'));
    for (const char* name : {"junk", "mpeg"}) {
        const run_result junk = decode({"-o", d.path.string(), (d / name).string()});
        EXPECT_EQ(junk.status, 1);
        const std::string prefix = std::string(DECODE_BIN) + ": " + (d / name).string() +
                                   ": not a recording or a cassette image";
        EXPECT_TRUE(junk.err.starts_with(prefix)) << junk.err;
        // The prefix check alone would pass with more lines behind it; counting the newlines is
        // what rules out notes from the library.
        EXPECT_EQ(std::count(junk.err.begin(), junk.err.end(), '\n'), 1) << junk.err;
    }

    // A listing that cannot be written is a failure, with the system's reason.
    run_options full;
    // On Linux each write to this device fails for lack of space. A short listing can wait in a
    // buffer until it is flushed, so the error may show up as late as that.
    full.stdout_file = "/dev/full";
    const run_result listing = decode({"-l", (d / "ok.blk").string()}, full);
    EXPECT_EQ(listing.status, 1);
    EXPECT_EQ(listing.err, err_line("stdout: No space left on device"));

    const run_result bad = decode({"-Z", "x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(bad.err.find(err_line("unknown option: -Z")) != std::string::npos) << bad.err;
    const run_result help = decode({"-h"});
    EXPECT_EQ(help.status, 0);
    // Help asked for with -h is a success, yet its text is expected on the error stream.
    EXPECT_NE(help.err.find("Usage: " + std::string(DECODE_BIN) + " [options] input..."), std::string::npos);
}

} // namespace
