// The recovered tape as an image: for a recording tarnwik made of files F at
// rate R, `tarnwik-decode -C out.cas` gives what `tarnwik -C -r R F` gives,
// byte for byte (and -B likewise), at every sample rate.
#include "decode_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct image_case {
    int samplerate;
    std::uint32_t rate;
};

void PrintTo(const image_case& c, std::ostream* os) { *os << c.samplerate << " Hz " << c.rate << " baud"; }

class tape_images : public testing::TestWithParam<image_case> {};

// Text, binary and an empty file, two of them named after '='.
const std::vector<std::string> tape_files = {"prog.bas", "data.bin=DATA.BIN", "empty.txt=TOM.TXT"};

TEST_P(tape_images, are_what_tarnwik_writes_of_the_same_files)
{
    const image_case& c = GetParam();
    fixture_files f;
    const std::string sr = std::to_string(c.samplerate), rate = std::to_string(c.rate);
    encode(f.dir.path, {"-s", sr, "-r", rate}, "tape.wav", tape_files);
    encode(f.dir.path, {"-C", "-r", rate}, "want.cas", tape_files);
    encode(f.dir.path, {"-B", "-r", rate}, "want.blk", tape_files);
    const run_result r = decode({"-l", "-C", (f.dir / "got.cas").string(), "-B", (f.dir / "got.blk").string(),
                                 (f.dir / "tape.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "got.cas"), read_file(f.dir / "want.cas"));
    EXPECT_EQ(read_file(f.dir / "got.blk"), read_file(f.dir / "want.blk"));
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path), fs::directory_iterator()), 8)
        << "with -l the images alone";
}

std::vector<image_case> image_cases()
{
    std::vector<image_case> cases;
    for (const int sr : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000})
        for (const std::uint32_t rate : {727u, 2679u, 1202u})
            if (sr >= static_cast<int>(4 * rate))
                cases.push_back({sr, rate});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(decode, tape_images, testing::ValuesIn(image_cases()), [](const auto& param_info) {
    return std::to_string(param_info.param.samplerate) + "_hz_" + std::to_string(param_info.param.rate) +
           "_baud";
});

// In a cas image at 727 baud: the header block and its gap, then each data
// block and its gap.
constexpr std::size_t header_span = 296 + 136, data_span = 296 + 45, data_offset = 39;

TEST(decode_image, an_incomplete_file_goes_in_with_its_good_blocks_and_the_listing_says_so)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "one.cas", {"data.bin"});
    std::string tape = read_file(f.dir / "one.cas");
    tape[header_span + data_span + data_offset + 10] ^= 0x01; // data block 1
    write_file(f.dir / "bad.cas", tape);
    const run_result r = decode({"-l", "-C", (f.dir / "got.cas").string(), (f.dir / "bad.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("  bad blocks 1; good blocks only in the image\n")) << r.out;
    std::string want = read_file(f.dir / "one.cas");
    want.erase(header_span + data_span, data_span);
    EXPECT_EQ(read_file(f.dir / "got.cas"), want);
}

// A block of an image joins its file by its own number: a repeated block is
// a copy, a missing one is listed missing, and the blocks after a gap count.
// In a blk image, which has no checksum, a block numbered out of sequence
// with both neighbours is in doubt, and so not trusted.
TEST(decode_image, blocks_join_their_file_by_number)
{
    const struct {
        const char* what;
        bool cas;
        std::string (*change)(std::string); // of the image of a file of five records
        const char* state;
        std::vector<int> records; // written in the file, -1 for zeros
    } cases[] = {
        {"cas, block 1 twice", true,
         [](std::string t) { return t.insert(header_span + 2 * data_span, t.substr(header_span + data_span, data_span)); },
         "complete", {0, 1, 2, 3, 4}},
        {"cas, block 1 missing", true, [](std::string t) { return t.erase(header_span + data_span, data_span); },
         "missing blocks 1", {0, -1, 2, 3, 4}},
        {"blk, block 1 twice", false, [](std::string t) { return t.insert(3 * 256, t.substr(2 * 256, 256)); },
         "complete", {0, 1, 2, 3, 4}},
        {"blk, block 1 missing", false, [](std::string t) { return t.erase(2 * 256, 256); }, "missing blocks 1",
         {0, -1, 2, 3, 4}},
        {"blk, block 1 numbered 3", false,
         [](std::string t) {
             t[2 * 256 + 1] = '\x03';
             return t;
         },
         "missing blocks 1", {0, -1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        temp_dir d;
        std::string whole(5 * record, '\0');
        for (std::size_t i = 0; i < whole.size(); ++i)
            whole[i] = static_cast<char>(i * 13 + i / 7);
        write_file(d / "five.bin", whole);
        encode(d.path, {c.cas ? "-C" : "-B"}, "one", {"five.bin"});
        write_file(d / "changed", c.change(read_file(d / "one")));
        const run_result r = decode({"-o", (d / "out").string(), (d / "changed").string()});
        const bool complete = std::string(c.state) == "complete";
        EXPECT_EQ(r.status, complete ? 0 : 1) << c.what;
        const std::string name = complete ? "five.bin" : "five.bin.partial";
        EXPECT_NE(r.out.find("  " + name + " "), std::string::npos) << c.what << r.out;
        EXPECT_NE(r.out.find("  " + std::string(c.state) + "\n"), std::string::npos) << c.what << r.out;
        std::string want;
        for (int k : c.records)
            want += k < 0 ? std::string(record, '\0') : whole.substr(static_cast<std::size_t>(k) * record, record);
        EXPECT_EQ(read_file(d / "out" / name), want) << c.what;
    }
}

// The image of an incomplete file reads back to the same file: its good
// records, the others listed missing, never the blocks after a gap lost.
TEST(decode_image, the_image_of_an_incomplete_file_reads_back_to_the_same_file)
{
    temp_dir d;
    std::string bytes(16 * record, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 253);
    write_file(d / "big.bin", bytes);
    encode(d.path, {}, "t.wav", {"big.bin"});
    const std::vector<double> t = block_times(d / "t.wav");
    ASSERT_EQ(t.size(), 17u);
    drop_out(d / "t.wav", t[1] + 1.5); // inside data block 0
    const run_result tape = decode({"-o", (d / "a").string(), "-C", (d / "t.cas").string(), "-B",
                                    (d / "t.blk").string(), (d / "t.wav").string()});
    EXPECT_EQ(tape.status, 1);
    ASSERT_NE(tape.out.find("  bad blocks 0, "), std::string::npos) << tape.out;
    ASSERT_TRUE(tape.out.ends_with("; good blocks only in the image\n")) << tape.out;
    const std::string recovered = read_file(d / "a" / "big.bin.partial");
    EXPECT_EQ(recovered.substr(record), bytes.substr(record));
    for (const char* image : {"t.cas", "t.blk"}) {
        const fs::path out = d / (std::string(image) + ".out");
        const run_result r = decode({"-o", out.string(), (d / image).string()});
        EXPECT_EQ(r.status, 1) << image;
        EXPECT_NE(r.out.find("  big.bin.partial "), std::string::npos) << image << r.out;
        EXPECT_NE(r.out.find("  16 records "), std::string::npos) << image << r.out;
        EXPECT_NE(r.out.find("  missing blocks 0\n"), std::string::npos) << image << r.out;
        EXPECT_EQ(read_file(out / "big.bin.partial"), recovered) << image;
    }
}

// A program saved, changed and saved again under its name: two files,
// both complete, both in the images.
TEST(decode_image, two_saves_of_one_name_are_two_files_in_the_images)
{
    fixture_files f;
    write_file(f.dir / "v1.bin", binary_file());
    std::string changed = binary_file();
    changed[300] ^= 0x5A;
    write_file(f.dir / "v2.bin", changed);
    encode(f.dir.path, {"-C"}, "want.cas", {"v1.bin=DATA.BIN", "v2.bin=DATA.BIN"});
    encode(f.dir.path, {"-B"}, "want.blk", {"v1.bin=DATA.BIN", "v2.bin=DATA.BIN"});
    encode(f.dir.path, {"-s", "22050"}, "t.wav", {"v1.bin=DATA.BIN", "v2.bin=DATA.BIN"});
    const run_result r = decode({"-o", (f.dir / "out").string(), "-C", (f.dir / "got.cas").string(), "-B",
                                 (f.dir / "got.blk").string(), (f.dir / "t.wav").string()});
    std::size_t complete = 0;
    for (std::size_t p = 0; (p = r.out.find("  complete", p)) != std::string::npos; ++p)
        ++complete;
    EXPECT_EQ(complete, 2u) << r.out;
    EXPECT_EQ(read_file(f.dir / "out" / "data.bin"), padded(binary_file()));
    EXPECT_EQ(read_file(f.dir / "got.cas"), read_file(f.dir / "want.cas"));
    EXPECT_EQ(read_file(f.dir / "got.blk"), read_file(f.dir / "want.blk"));
}

TEST(decode_image, files_are_written_besides_it_and_standard_output_takes_it_alone)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"prog.bas"});
    const run_result r = decode({"-o", (f.dir / "out").string(), "-B", "-", (f.dir / "t.blk").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(f.dir / "t.blk")) << "the image, nothing else";
    EXPECT_NE(r.err.find("  prog.bas  "), std::string::npos) << "the listing goes to standard error";
    EXPECT_EQ(read_file(f.dir / "out" / "prog.bas"), text_file());
}

TEST(decode_image, faults_are_refused_before_anything_is_read)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"prog.bas"});
    const std::string tape = (f.dir / "t.blk").string();
    const struct {
        std::vector<std::string> args;
        run_options options;
        std::string err;
    } cases[] = {
        {{"-l", "-C", "-", "-B", "-", tape}, {}, err_line("stdout: standard output given for more than one output")},
        {{"-l", "-B", tape, tape}, {}, err_line(tape + ": output file is also an input")},
    };
    for (const auto& c : cases) {
        const run_result r = decode(c.args, c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(f.dir / "t.blk").size(), 4 * 256u) << "the input is as it was";
    const run_result missing = decode({"-C"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with(err_line("option needs an argument: -C"))) << missing.err;
}

TEST(decode_image, is_not_written_to_a_terminal)
{
    REQUIRE_TERMINAL();
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"prog.bas"});
    const run_result r = decode({"-l", "-C", "-", (f.dir / "t.blk").string()}, {.stdout_terminal = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line("stdout: refusing to write binary data to a terminal"));
}

} // namespace
