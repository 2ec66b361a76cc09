// The picture of a tape: its size, and the colours at a good and at a
// damaged block, read back from the PNG the program wrote.
#include "decode_support.h"
#include "decode/archive/picture.h"

#include <cairo.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tarnwik::decode;

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr release the surface through cairo, so a failed assertion that leaves the test
// early still frees it.
struct surface_closer {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The colour at (x, y), 0..255 a channel.
std::array<int, 3> pixel(cairo_surface_t* s, double x, double y)
{
    // Nothing here checks the surface or the bounds: the caller must have seen a success status,
    // and (x, y) must lie within the picture.
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::uint32_t v;
    // Cairo keeps a 32-bit pixel as one word in the machine's byte order, so copying it whole puts
    // red in bits 16 to 23 on any machine. Rows lie stride bytes apart, which may be more than
    // width * 4.
    std::memcpy(&v, data + static_cast<std::ptrdiff_t>(std::floor(y)) * stride +
                        static_cast<std::ptrdiff_t>(std::floor(x)) * 4,
                sizeof v);
    // The top byte is left out: 0xFFFF8000 gives {255, 128, 0}.
    return {static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)};
}

std::array<int, 3> rgb(const block_colour& c)
{
    return {c.r, c.g, c.b};
}

// Length from the sound file's own header, or 0 if it cannot be opened.
double recording_seconds(const fs::path& wav)
{
    // libsndfile wants the format field zero before it opens a file for reading.
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    if (!sf)
        return 0;
    sf_close(sf);
    return static_cast<double>(info.frames) / info.samplerate;
}

TEST(decode_picture, shows_a_good_and_a_damaged_block_in_their_colours)
{
    fixture_files f;
    encode(f.dir.path, {"-s", "11025"}, "tape.wav", {"data.bin"});
    const fs::path wav = f.dir / "tape.wav";
    const std::vector<double> t = block_times(wav);
    ASSERT_EQ(t.size(), 4u) << "a header and three data blocks";
    // t[0] is the header, so data block k starts at t[k + 1].
    drop_out(wav, t[2] + 1.5); // data block 1
    const run_result r = decode({"-l", "-p", (f.dir / "tape.png").string(), wav.string()});
    EXPECT_EQ(r.status, 1) << "data block 1 is lost";
    EXPECT_NE(r.out.find("  bad blocks 1, "), std::string::npos) << r.out;

    std::unique_ptr<cairo_surface_t, surface_closer> png(
        cairo_image_surface_create_from_png((f.dir / "tape.png").c_str()));
    // Cairo returns an error surface, not null, when the file cannot be read, so the status is
    // what tells.
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), picture_geometry::width);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), picture_geometry::height(1));

    // A 727-baud block lasts 3.26 s; its middle lies 1.6 s in.
    const double duration = recording_seconds(wav);
    const double bars = picture_geometry::top + picture_geometry::bars_top + picture_geometry::bars_height / 2.0;
    // Turns a time on the tape into the pixel at mid-height of the bars.
    auto at = [&](double seconds) { return pixel(png.get(), picture_geometry::x(seconds, duration), bars); };
    EXPECT_EQ(at(t[1] + 1.6), rgb(colour_of(block_role::used))) << "data block 0";
    EXPECT_EQ(at(t[2] + 1.6), rgb(colour_of(block_role::damaged))) << "data block 1";
    EXPECT_EQ(at(t[3] + 1.6), rgb(colour_of(block_role::used))) << "data block 2";
    // 2368 / 703.8 is about 3.36 s; the point tested is halfway from there to data block 0.
    const double header_end = t[0] + 2368.0 / 703.8; // its bits at the rate tarnwik sends at 11025 Hz
    EXPECT_EQ(at((header_end + t[1]) / 2), rgb({255, 255, 255})) << "the silence after the header";
}

TEST(decode_picture, svg_by_its_extension_and_other_names_refused)
{
    fixture_files f;
    encode(f.dir.path, {"-C"}, "tape.cas", {"prog.bas"});
    // The capitals show that the extension's case does not matter.
    const run_result svg = decode({"-l", "-p", (f.dir / "Tape.SVG").string(), (f.dir / "tape.cas").string()});
    EXPECT_EQ(svg.status, 0) << svg.err;
    const std::string text = read_file(f.dir / "Tape.SVG");
    EXPECT_TRUE(text.starts_with("<?xml")) << text.substr(0, 80);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    // No closing quote, so a unit or decimals may follow the number.
    EXPECT_NE(text.find("width=\"1600"), std::string::npos);

    const run_result gif = decode({"-l", "-p", (f.dir / "tape.gif").string(), (f.dir / "tape.cas").string()});
    EXPECT_EQ(gif.status, 1);
    EXPECT_EQ(gif.err, err_line((f.dir / "tape.gif").string() + ": a picture is a .png or .svg file"));
    // A refused name must leave no file behind.
    EXPECT_FALSE(fs::exists(f.dir / "tape.gif"));
}

} // namespace
