// A picture of the tape, PNG or SVG, drawn with cairo.
#pragma once

#include "abc/diagnostics.h"
#include "decode/tape_view.h"
#include "decode/writer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Where things lie in the picture: one lane per input, each with its title
// and the file names, the level envelope, a bar per block coloured by its
// role, and two thin traces (the speed against nominal, the quality
// figure); the time axis in minutes and seconds at the foot.
struct picture_geometry {
    static constexpr int width = 1600;
    static constexpr int left = 80, right = 20, top = 10;
    static constexpr int lane_height = 250;
    static constexpr int names_top = 20, level_top = 40, level_height = 100;
    static constexpr int bars_top = 146, bars_height = 22;
    static constexpr int speed_top = 176, speed_height = 30;
    static constexpr int quality_top = 212, quality_height = 30;
    static constexpr int axis_height = 50;

    static int height(std::size_t lanes);
    // The x of a time, on a picture of `duration` seconds.
    static double x(double seconds, double duration);
};

struct block_colour {
    std::uint8_t r, g, b;
};

block_colour colour_of(block_role role);

// True when the name ends in .png or .svg (in any case), or is "-" (PNG on
// standard output).
bool is_picture_name(std::string_view name);

// Draws the lanes and writes the picture (as write_named_output does);
// gives why it could not.
file_error draw_picture(named_output& out, std::span<const tape_lane> lanes);
