// A picture of the tape, PNG or SVG, drawn with cairo.
#pragma once

#include "abc/diagnostics.h"
#include "decode/archive/tape_view.h"
#include "decode/release/writer.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwik::decode {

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

enum class picture_format : std::uint8_t { png, svg };

// Draws the lanes and writes the picture (as write_named_output does);
// gives why it could not.
file_error draw_picture(named_output& out, picture_format format, std::span<const tape_lane> lanes);

} // namespace tarnwik::decode
