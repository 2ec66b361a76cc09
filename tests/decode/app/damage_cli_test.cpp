// tarnwik-decode end to end on damaged tapes and images: what it lists, what
// it writes, and its status. Never a wrong file under its own name, never a
// loss that the listing does not show.
#include "decode_support.h"
#include "tape_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Random bytes, binary for sure (a zero first).
std::string binary(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (std::size_t i = 1; i < size; ++i)
        s[i] = static_cast<char>(rng());
    return s;
}

// The listing's lines with each run of spaces (its column padding) as one.
std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n')
            lines.emplace_back();
        else if (out[i] != ' ' || (!lines.back().empty() && lines.back().back() != ' '))
            lines.back() += out[i];
    }
    lines.pop_back();
    return lines;
}

// The smallest tape of the worst fault: two one-record binary files, a
// 50 ms total dropout inside the first file's data block and one inside the
// second file's header. The second file's block must not stand in for the
// first file's lost one; the damaged header is its own file's lost one.
TEST(decode_damage, lost_block_is_not_replaced_by_the_next_files)
{
    temp_dir d;
    write_file(d / "a.bin", binary(253, 1));
    write_file(d / "b.bin", binary(253, 2));
    encode(d.path, {}, "t.wav", {"a.bin", "b.bin"});
    // At 11025 Hz and 727 baud the header with its silence lasts 4.8646 s,
    // a data block with its silence 3.8646 s, then 5 s to the next file;
    // a block's data begin some 0.4 s after its start.
    const double header = 4.8646, data = 3.8646;
    drop_out(d / "t.wav", header + 1.5, 0.05);
    drop_out(d / "t.wav", header + data + 5 + 1.5, 0.05);
    fs::create_directory(d / "out");
    const run_result r = decode({"-o", (d / "out").string(), (d / "t.wav").string()});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // No data block came: whether it is text, and its rate, are unknown.
    EXPECT_TRUE(lines[0].starts_with("0.0 s a.bin.partial A.BIN 1 record - - bad blocks 0, weakest block "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" dB, 1 block failed")) << lines[0];
    EXPECT_NE(lines[1].find(" s unnamed-1.partial - 1 record binary "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" baud no header"), std::string::npos) << lines[1];
    EXPECT_FALSE(fs::exists(d / "out" / "a.bin"));
    EXPECT_EQ(read_file(d / "out" / "a.bin.partial"), std::string(record, '\0'));
    EXPECT_EQ(read_file(d / "out" / "unnamed-1.partial"), binary(253, 2));
}

// A data block whose STX is one bit off, its data, ETX and checksum right:
// the sync search lets that bit through, and the block counts as whole.
TEST(decode_damage, block_with_stx_one_bit_off_counts)
{
    temp_dir d;
    const std::string content = binary(2 * record, 5);
    abc_name name{};
    ASSERT_EQ(mangle_name(name, "a.bin"), 0);
    std::vector<cas_block> blocks =
        file_blocks(name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    ASSERT_EQ(blocks.size(), 3u);
    blocks[1].stx ^= 0x01;
    tape_writer w;
    w.polarity = block_polarity::same;
    const written_tape t = write_tape(blocks, w);
    ASSERT_TRUE(write_wav((d / "t.wav").string(), t.signal, w.samplerate));
    const run_result r = decode({"-o", d.path.string(), (d / "t.wav").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_NE(lines[0].find(" s a.bin A.BIN 2 records binary 727 baud complete"), std::string::npos)
        << lines[0];
    EXPECT_EQ(read_file(d / "a.bin"), content);
}

// Two files in a raw image, changed by one byte; what must come back.
struct image_damage {
    const char* name;
    std::function<void(std::string&)> change;
    std::vector<std::string> listing; // without the leading "- ", spaces squeezed
    int status;
};

// In the cas image of one.bin (3 records) and two.bin (2 records) at 727
// baud: the header block and its gap, then each data block and its gap.
constexpr std::size_t cas_header_span = 296 + 136, cas_data_span = 296 + 45;
constexpr std::size_t cas_second_file = cas_header_span + 3 * cas_data_span;

std::size_t cas_data(int k)
{
    return cas_header_span + static_cast<std::size_t>(k) * cas_data_span;
}

const std::string one_complete = "one.bin ONE.BIN 3 records binary - complete";
const std::string two_complete = "two.bin TWO.BIN 2 records binary - complete";
const std::string one_bad_1 = "one.bin.partial ONE.BIN 3 records binary - bad blocks 1";

const image_damage cas_cases[] = {
    {"first_leadin_byte", [](std::string& t) { t[31] = '\x55'; }, {one_complete, two_complete}, 0},
    {"first_sync_byte", [](std::string& t) { t[32] = '\x17'; }, {one_complete, two_complete}, 0},
    // The STX ends the sync, as the sync bytes do: the block's own checks
    // hold, and it counts.
    {"stx_of_block_1", [](std::string& t) { t[cas_data(1) + 35] = '\x05'; }, {one_complete, two_complete}, 0},
    {"byte_in_block_1", [](std::string& t) { t[cas_data(1) + 100] ^= 0x10; }, {one_bad_1, two_complete}, 1},
    {"byte_inserted_in_block_1", [](std::string& t) { t.insert(cas_data(1) + 100, 1, 'x'); },
     {one_bad_1, two_complete}, 1},
    {"byte_lost_from_block_1", [](std::string& t) { t.erase(cas_data(1) + 100, 1); },
     {one_bad_1, two_complete}, 1},
    {"sync_of_block_1_lost", [](std::string& t) { t[cas_data(1) + 32] = t[cas_data(1) + 33] = 'x'; },
     {one_bad_1, two_complete}, 1},
    {"second_header",
     [](std::string& t) { t[cas_second_file + 50] ^= 0x01; },
     {one_complete, "unnamed-1.partial - 2 records binary - no header"},
     1},
};

// The blk image of the same files: 256-byte blocks, headers at 0 and 4.
std::size_t blk_block(int i)
{
    return 256 * static_cast<std::size_t>(i);
}

const image_damage blk_cases[] = {
    {"type_of_block_1", [](std::string& t) { t[blk_block(2)] = '\x42'; }, {one_bad_1, two_complete}, 1},
    {"number_of_block_1", [](std::string& t) { t[blk_block(2) + 2] = '\x42'; }, {one_bad_1, two_complete}, 1},
    {"byte_inserted_in_block_1", [](std::string& t) { t.insert(blk_block(2) + 100, 1, 'x'); },
     {one_bad_1, two_complete}, 1},
    {"byte_lost_from_block_1", [](std::string& t) { t.erase(blk_block(2) + 100, 1); },
     {one_bad_1, two_complete}, 1},
    {"second_header", [](std::string& t) { t[blk_block(4)] = '\x12'; },
     {one_complete, "unnamed-1.partial - 2 records binary - no header"},
     1},
};

using image_case = std::pair<const char*, image_damage>; // format option and damage

void PrintTo(const image_case& c, std::ostream* os)
{
    *os << (c.first[0] == 'C' ? "cas, " : "blk, ") << c.second.name;
}

class damaged_image : public testing::TestWithParam<image_case> {};

TEST_P(damaged_image, files_before_and_after_the_damage_come_back)
{
    const auto& [format, c] = GetParam();
    temp_dir d;
    write_file(d / "one.bin", binary(600, 3));
    write_file(d / "two.bin", binary(400, 4));
    encode(d.path, {std::string("-") + format}, "t.img", {"one.bin", "two.bin"});
    std::string image = read_file(d / "t.img");
    c.change(image);
    write_file(d / "t.img", image);
    fs::create_directory(d / "out");
    const run_result r = decode({"-o", (d / "out").string(), (d / "t.img").string()});
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> want;
    for (const std::string& l : c.listing)
        want.push_back("- " + l);
    // Files are listed as they finish, so a complete one may come first.
    std::vector<std::string> got = lines_of(r.out);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    const bool one_whole = c.listing[0] == one_complete;
    EXPECT_EQ(read_file(d / "out" / (one_whole ? "one.bin" : "one.bin.partial")).substr(0, record),
              binary(600, 3).substr(0, record));
    if (c.listing[1] == two_complete) {
        EXPECT_EQ(read_file(d / "out" / "two.bin"), padded(binary(400, 4)));
    }
}

std::vector<image_case> image_cases()
{
    std::vector<image_case> v;
    for (const image_damage& c : cas_cases)
        v.emplace_back("C", c);
    for (const image_damage& c : blk_cases)
        v.emplace_back("B", c);
    return v;
}

INSTANTIATE_TEST_SUITE_P(decode_damage, damaged_image, testing::ValuesIn(image_cases()),
                         [](const auto& param_info) {
                             return std::string(param_info.param.first[0] == 'C' ? "cas_" : "blk_") +
                                    param_info.param.second.name;
                         });

// A header that counts fewer records than came, an image whose blocks are
// all damaged, and a copy whose header was lost: each told, none silent.
TEST(decode_damage, blocks_beyond_the_count_are_written_apart)
{
    temp_dir d;
    write_file(d / "one.bin", binary(600, 3));
    encode(d.path, {"-C"}, "t.cas", {"one.bin"});
    std::string image = read_file(d / "t.cas");
    // Record count 3 to 2, checksum mended: block 2 is one too many.
    image[39 + 251] = 2;
    image[293] = static_cast<char>(image[293] - 1);
    write_file(d / "t.cas", image);
    fs::create_directory(d / "out");
    const run_result r = decode({"-o", (d / "out").string(), (d / "t.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "- one.bin ONE.BIN 2 records binary - complete",
                                   "- unnamed-1.partial - 3 records binary - no header; missing blocks 0-1"}));
    EXPECT_EQ(read_file(d / "out" / "unnamed-1.partial").substr(2 * record),
              padded(binary(600, 3)).substr(2 * record));
}

TEST(decode_damage, image_of_damaged_blocks_alone_is_listed_and_fails)
{
    temp_dir d;
    write_file(d / "one.bin", binary(300, 3));
    encode(d.path, {"-C"}, "t.cas", {"one.bin"});
    std::string image = read_file(d / "t.cas");
    for (std::size_t at : {std::size_t{0}, cas_data(0), cas_data(1)})
        image[at + 200] ^= 0x01;
    write_file(d / "t.cas", image);
    const run_result r = decode({"-l", (d / "t.cas").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.out),
              std::vector<std::string>{"- 3 damaged blocks in no file: image blocks 0, 1, 2"});
}

TEST(decode_damage, copy_whose_header_was_lost_mends_the_named_copy)
{
    temp_dir d;
    write_file(d / "game.bas", binary(600, 5));
    encode(d.path, {"-C"}, "t.cas", {"game.bas"});
    const std::string once = read_file(d / "t.cas");
    std::string first = once, second = once;
    first[cas_data(1) + 60] ^= 0x01;
    second[100] ^= 0x01; // its header
    second[cas_data(0) + 60] ^= 0x01;
    write_file(d / "t.cas", first + second);
    fs::create_directory(d / "out");
    const run_result r = decode({"-o", (d / "out").string(), (d / "t.cas").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out),
              std::vector<std::string>{"- game.bas GAME.BAS 3 records binary - complete; 2 copies"});
    EXPECT_EQ(read_file(d / "out" / "game.bas"), padded(binary(600, 5)));
}

} // namespace
