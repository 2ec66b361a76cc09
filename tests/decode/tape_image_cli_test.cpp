// The recovered tape as an image: for a recording tarnwik made of files F at
// rate R, `tarnwik-decode -C out.cas` gives what `tarnwik -C -r R F` gives,
// byte for byte (and -B likewise), at every sample rate.
#include "decode_support.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Encodes fixture files into a recording or an image, decodes that with -C or -B, and compares the
// image that comes out with the encoder's own. One test repeats this over pairs of sample rate and
// baud rate; the others cover a damaged block, an image on standard output, and arguments that
// must be refused. The encoder has to run first in these tests, as its output is the decoder's
// input.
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
    // The images take the baud rate but no sample rate, so the expected bytes are the same for
    // recordings of one baud rate at different sample rates.
    encode(f.dir.path, {"-C", "-r", rate}, "want.cas", tape_files);
    encode(f.dir.path, {"-B", "-r", rate}, "want.blk", tape_files);
    const run_result r = decode({"-l", "-C", (f.dir / "got.cas").string(), "-B", (f.dir / "got.blk").string(),
                                 (f.dir / "tape.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dir / "got.cas"), read_file(f.dir / "want.cas"));
    EXPECT_EQ(read_file(f.dir / "got.blk"), read_file(f.dir / "want.blk"));
    // The recording, two wanted and two decoded images make five entries; the other three are the
    // fixture's input files. An extracted file under a new name would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path), fs::directory_iterator()), 8)
        << "with -l the images alone";
}

std::vector<image_case> image_cases()
{
    // A pair is kept only with at least four samples per baud: 2679 baud needs 10716 Hz, so 8000
    // Hz drops it and 11025 Hz keeps it. That leaves 23 of the 24 pairs.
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
    // No -r is given, and the spans above hold for 727 baud only, so the offsets below depend on
    // the encoder's default rate.
    encode(f.dir.path, {"-C"}, "one.cas", {"data.bin"});
    std::string tape = read_file(f.dir / "one.cas");
    // Offset 432 + 341 + 39 + 10 = 822 lies in the second data block, counting from 0. The XOR
    // flips one bit, so the byte changes whatever it held.
    tape[header_span + data_span + data_offset + 10] ^= 0x01; // data block 1
    write_file(f.dir / "bad.cas", tape);
    const run_result r = decode({"-l", "-C", (f.dir / "got.cas").string(), (f.dir / "bad.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("  bad blocks 1; good blocks only in the image\n")) << r.out;
    std::string want = read_file(f.dir / "one.cas");
    // The bad block goes together with its gap, 341 bytes from offset 773, and the later blocks
    // close up with no filler. The image is still written although the exit status is 1.
    want.erase(header_span + data_span, data_span);
    EXPECT_EQ(read_file(f.dir / "got.cas"), want);
}

TEST(decode_image, files_are_written_besides_it_and_standard_output_takes_it_alone)
{
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"prog.bas"});
    // With "-" the image takes standard output, so the listing must move to standard error or it
    // would mix with the image bytes.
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
    // Checked after both cases, since the second names the tape as its own output: opening that
    // for writing before the refusal would have cut it short of its four 256-byte blocks.
    EXPECT_EQ(read_file(f.dir / "t.blk").size(), 4 * 256u) << "the input is as it was";
    const run_result missing = decode({"-C"});
    EXPECT_EQ(missing.status, 1);
    // Only the start is compared, so more text may follow the error line.
    EXPECT_TRUE(missing.err.starts_with(err_line("option needs an argument: -C"))) << missing.err;
}

TEST(decode_image, is_not_written_to_a_terminal)
{
    REQUIRE_TERMINAL();
    fixture_files f;
    encode(f.dir.path, {"-B"}, "t.blk", {"prog.bas"});
    // The same "-C -" is refused here only because standard output is a terminal; the exact match
    // on standard error also shows that no listing was printed there.
    const run_result r = decode({"-l", "-C", "-", (f.dir / "t.blk").string()}, {.stdout_terminal = true});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err_line("stdout: refusing to write binary data to a terminal"));
}

} // namespace
