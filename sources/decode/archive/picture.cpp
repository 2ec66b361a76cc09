/*
 * Draws the lanes of a tape view with cairo and hands the finished PNG or SVG to the named output.
 * draw_picture picks the surface, draw_lanes fixes one time scale for all lanes and calls a helper
 * for each strip, and append_bytes gathers the encoded picture in memory, so that output is
 * written only once drawing and encoding have succeeded. The helpers share one cairo context: they
 * set the colours and line widths they need, while the font chosen at the start holds throughout.
 * Strips are placed by the offsets in picture_geometry, counted from the top of their lane.
 */
#include "decode/archive/picture.h"

#include "abc/diagnostics.h"
#include "decode/release/writer.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tarnwik::decode {

namespace {

using geometry = picture_geometry;

constexpr block_colour used_colour{40, 153, 51};
constexpr block_colour spare_colour{89, 128, 230};
constexpr block_colour damaged_colour{217, 20, 20};
constexpr block_colour dropped_colour{242, 153, 26};
constexpr block_colour peak_colour{194, 207, 230};
constexpr block_colour rms_colour{84, 110, 163};
constexpr block_colour ink{38, 38, 38};
constexpr block_colour faint{219, 219, 219};
constexpr block_colour trace_colour{26, 26, 89};

constexpr double speed_span = 10;     // per cent either side of nominal
constexpr double quality_top_db = 40; // the quality trace from 0 dB to this
constexpr double font_size = 11;
// Counts the steps along the axis; the tick at zero comes on top.
constexpr int most_ticks = 12;

struct surface_closer {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct context_closer {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_closer>;
using context_ptr = std::unique_ptr<cairo_t, context_closer>;

void set_colour(cairo_t* cr, const block_colour& c)
{
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void text_at(cairo_t* cr, double x, double y, const std::string& text)
{
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

double text_width(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    // The advance, not the inked width, so that what is placed after the text keeps its distance.
    // It depends on the font set in the context.
    return e.x_advance;
}

// m:ss, the minutes running on past an hour (90:00).
std::string clock_text(double seconds)
{
    // Rounded to whole seconds before the split, so 59.6 gives 1:00 and not 0:60.
    const auto s = static_cast<long>(std::lround(seconds));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// The smallest listed step that cuts the duration into at most 12 parts: 5400 seconds passes over
// 300 (18 parts) and takes 600 (9 parts).
double tick_step(double duration)
{
    constexpr double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600};
    for (const double s : steps)
        if (duration / s <= most_ticks)
            return s;
    // Beyond twelve hours the step is a whole number of hours: 50 hours gives ceil(50 / 12) = 5.
    return 3600 * std::ceil(duration / 3600 / most_ticks);
}

void draw_axis(cairo_t* cr, double duration, std::size_t lanes)
{
    const double bottom = geometry::top + static_cast<double>(lanes) * geometry::lane_height;
    const double step = tick_step(duration);
    cairo_set_line_width(cr, 1);
    for (double t = 0; t <= duration + 1e-9; t += step) {
        // A line one unit wide centred on a half pixel fills one pixel column; centred on a whole
        // number it would blur over two.
        const double x = std::round(geometry::x(t, duration)) + 0.5;
        set_colour(cr, faint);
        cairo_move_to(cr, x, geometry::top);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
        set_colour(cr, ink);
        cairo_move_to(cr, x, bottom);
        cairo_line_to(cr, x, bottom + 5);
        cairo_stroke(cr);
        const std::string label = clock_text(t);
        text_at(cr, x - text_width(cr, label) / 2, bottom + 17, label);
    }
    set_colour(cr, ink);
    cairo_move_to(cr, geometry::left, bottom + 0.5);
    cairo_line_to(cr, geometry::width - geometry::right, bottom + 0.5);
    cairo_stroke(cr);

    // The legend, at the foot on the right.
    struct entry {
        block_role role;
        const char* text;
    };
    constexpr entry legend[] = {{block_role::used, "used"},
                                {block_role::spare, "spare copy"},
                                {block_role::damaged, "damaged"},
                                {block_role::dropped, "in no file"}};
    // Laid out leftwards from the right edge, hence the reversed walk, which leaves the entries
    // reading in the listed order. The 24 holds the swatch of 10, a gap of 4 and 10 clear before
    // the next entry.
    double x = geometry::width - geometry::right;
    for (auto it = std::rbegin(legend); it != std::rend(legend); ++it) {
        x -= text_width(cr, it->text) + 24;
        set_colour(cr, colour_of(it->role));
        cairo_rectangle(cr, x, bottom + 30, 10, 10);
        cairo_fill(cr);
        set_colour(cr, ink);
        text_at(cr, x + 14, bottom + 39, it->text);
    }
}

void draw_level(cairo_t* cr, const tape_lane& lane, double duration, double y0)
{
    const double top = y0 + geometry::level_top, mid = top + geometry::level_height / 2.0;
    const double half = geometry::level_height / 2.0 - 1;
    set_colour(cr, ink);
    text_at(cr, 6, mid + 4, "level");
    const level_envelope* e = lane.level;
    if (!e || e->frames == 0 || e->bins.empty() || !(lane.seconds > 0)) {
        text_at(cr, geometry::left + 6, mid + 4, "no signal");
        return;
    }
    float loudest = 0;
    for (const level_bin& b : e->bins)
        loudest = std::max(loudest, b.peak);
    // Pure silence leaves the strip blank but for its label; going on would divide by zero and
    // take the logarithm of zero.
    if (!(loudest > 0))
        return;
    // The recording's length shared out over the frames fed: 600 seconds, 26460000 frames and bins
    // of 8192 give about 0.186 seconds a bin.
    const double bin_seconds = lane.seconds * static_cast<double>(e->frames_per_bin) / static_cast<double>(e->frames);
    const double seconds_per_px = duration / (geometry::width - geometry::left - geometry::right);
    cairo_set_line_width(cr, 1);
    for (int px = geometry::left; px < geometry::width - geometry::right; ++px) {
        const double t0 = (px - geometry::left) * seconds_per_px;
        // A lane shorter than the picture's time scale stops here and leaves the rest of its strip
        // empty.
        if (t0 >= lane.seconds)
            break;
        // The bins under the column's left and right edges. With 0.4 seconds a pixel and bins of
        // 0.186, the column at 4.0 seconds takes bins 21 to 23; where bins are wider than a
        // column, neighbouring columns may share one.
        const auto first = static_cast<std::size_t>(t0 / bin_seconds);
        const auto last = std::max(first, static_cast<std::size_t>((t0 + seconds_per_px) / bin_seconds));
        // Past this check the loop below visits at least one bin, so n is not zero in the
        // division.
        if (first >= e->bins.size())
            break;
        float peak = 0;
        double squares = 0;
        std::size_t n = 0;
        for (std::size_t i = first; i <= std::min(last, e->bins.size() - 1); ++i, ++n) {
            peak = std::max(peak, e->bins[i].peak);
            squares += e->bins[i].squares;
        }
        const double rms = std::sqrt(squares / (static_cast<double>(n) * static_cast<double>(e->frames_per_bin)));
        const double x = px + 0.5;
        set_colour(cr, peak_colour);
        cairo_move_to(cr, x, mid - half * peak / loudest);
        cairo_line_to(cr, x, mid + half * peak / loudest);
        cairo_stroke(cr);
        // Drawn second, because the RMS is no larger than the peak of the same bins and would be
        // hidden beneath it.
        set_colour(cr, rms_colour);
        cairo_move_to(cr, x, mid - half * rms / loudest);
        cairo_line_to(cr, x, mid + half * rms / loudest);
        cairo_stroke(cr);
    }
    // At the lane's top right, beside its title.
    const double peak_db = 20 * std::log10(double{loudest});
    char label[64];
    // A peak within 0.05 dB below full scale would print as -0.0; it shows as 0.0, as does a float
    // recording's peak above full scale.
    std::snprintf(label, sizeof label, "peak %.1f dBFS", peak_db > -0.05 ? 0.0 : peak_db);
    set_colour(cr, ink);
    text_at(cr, geometry::width - geometry::right - text_width(cr, label), y0 + 12, label);
}

void draw_blocks(cairo_t* cr, const tape_lane& lane, double duration, double y0)
{
    const double top = y0 + geometry::bars_top;
    set_colour(cr, ink);
    text_at(cr, 6, top + 15, "blocks");
    // Damaged blocks last, so that none hides behind a neighbour.
    for (const block_role role : {block_role::used, block_role::spare, block_role::dropped, block_role::damaged}) {
        set_colour(cr, colour_of(role));
        for (const viewed_block& b : lane.blocks) {
            if (b.role != role)
                continue;
            const double x0 = geometry::x(b.start, duration);
            // A block shorter than a pixel, or of no known length, still gets a bar one unit wide.
            const double x1 = std::max(x0 + 1, geometry::x(b.end, duration));
            cairo_rectangle(cr, x0, top, x1 - x0, geometry::bars_height);
        }
        // The bars of one role gather in a single path; filling clears it, so the next role starts
        // afresh in its own colour.
        cairo_fill(cr);
    }
}

// A thin trace through the blocks' centres, from `lo` at the foot of its
// strip to `hi` at the top, broken where a block has no value.
template <class Value>
void draw_trace(cairo_t* cr, const tape_lane& lane, double duration, double top, double height, double lo,
                double hi, double reference, const char* label, Value value)
{
    set_colour(cr, ink);
    text_at(cr, 6, top + height / 2 + 4, label);
    // Values outside the range are held at its edge: between 90 and 110, a speed of 125 is drawn
    // at the top, and 100 falls halfway.
    auto y_of = [&](double v) { return top + height * (1 - (std::clamp(v, lo, hi) - lo) / (hi - lo)); };
    set_colour(cr, faint);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, geometry::left + 0.5, top + 0.5, geometry::width - geometry::left - geometry::right - 1,
                    height - 1);
    cairo_move_to(cr, geometry::left, std::round(y_of(reference)) + 0.5);
    cairo_line_to(cr, geometry::width - geometry::right, std::round(y_of(reference)) + 0.5);
    cairo_stroke(cr);
    set_colour(cr, trace_colour);
    cairo_set_line_width(cr, 1.2);
    bool drawing = false;
    // Points are joined in the order of the blocks, so the trace runs left to right only while
    // these are in time order.
    for (const viewed_block& b : lane.blocks) {
        const double v = value(b);
        if (!std::isfinite(v)) {
            drawing = false;
            continue;
        }
        const double x = geometry::x((b.start + b.end) / 2, duration), y = y_of(v);
        if (drawing)
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
        drawing = true;
    }
    cairo_stroke(cr);
}

// Needs lane.files sorted by start, as view_tape leaves them, since free_from remembers only where
// the last name drawn ends. The line marking a file's span is drawn even where its name has no
// room.
void draw_names(cairo_t* cr, const tape_lane& lane, double duration, double y0)
{
    const double top = y0 + geometry::names_top;
    double free_from = geometry::left;
    for (const viewed_file& f : lane.files) {
        const double x0 = geometry::x(f.start, duration), x1 = std::max(x0 + 1, geometry::x(f.end, duration));
        set_colour(cr, ink);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, x0, top + 14.5);
        cairo_line_to(cr, x1, top + 14.5);
        cairo_stroke(cr);
        // A name that would run into the one before is left out.
        if (x0 < free_from)
            continue;
        text_at(cr, x0, top + 11, f.name);
        free_from = x0 + text_width(cr, f.name) + 6;
    }
}

void draw_lanes(cairo_t* cr, std::span<const tape_lane> lanes)
{
    // A new image surface starts out black, so the background is painted before anything else.
    set_colour(cr, {255, 255, 255});
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font_size);
    // At least one second, so that geometry::x has no zero to divide by when the lanes are empty.
    // Block ends count too, since they are reckoned from the measured rate and can lie past the
    // recording's end.
    double duration = 1;
    for (const tape_lane& l : lanes) {
        duration = std::max(duration, l.seconds);
        for (const viewed_block& b : l.blocks)
            duration = std::max(duration, b.end);
    }
    draw_axis(cr, duration, lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const tape_lane& lane = lanes[i];
        const double y0 = geometry::top + static_cast<double>(i) * geometry::lane_height;
        set_colour(cr, ink);
        text_at(cr, geometry::left, y0 + 12, lane.title);
        draw_names(cr, lane, duration, y0);
        draw_level(cr, lane, duration, y0);
        draw_blocks(cr, lane, duration, y0);
        // A percentage of zero or less becomes NaN, which draw_trace shows as a gap instead of a
        // point at the foot.
        draw_trace(cr, lane, duration, y0 + geometry::speed_top, geometry::speed_height, 100 - speed_span,
                   100 + speed_span, 100, "speed \u00b110%",
                   [](const viewed_block& b) { return b.speed_percent > 0 ? b.speed_percent : NAN; });
        draw_trace(cr, lane, duration, y0 + geometry::quality_top, geometry::quality_height, 0, quality_top_db,
                   20, "0-40 dB", [](const viewed_block& b) { return b.snr_db; });
    }
}

// cairo calls this with one piece of the encoded picture after another; the closure is
// draw_picture's byte vector.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

// Two lanes take 10 + 2 * 250 + 50 = 560.
int picture_geometry::height(std::size_t lanes)
{
    return top + static_cast<int>(lanes) * lane_height + axis_height;
}

// The duration must not be zero. On a picture of 300 seconds, 60 seconds lies at 80 + 1500 * 60 /
// 300 = 380.
double picture_geometry::x(double seconds, double duration)
{
    return left + (width - left - right) * seconds / duration;
}

block_colour colour_of(block_role role)
{
    switch (role) {
    case block_role::used: return used_colour;
    case block_role::spare: return spare_colour;
    case block_role::damaged: return damaged_colour;
    // Leaves the switch for the return below it, which also serves a value outside the enum.
    case block_role::dropped: break;
    }
    return dropped_colour;
}

file_error draw_picture(named_output& out, picture_format format, std::span<const tape_lane> lanes)
{
    const char* path = out.path.c_str();
    const int height = geometry::height(lanes.size());
    const bool svg = format == picture_format::svg;
    // Declared before the surface so that it is destroyed after it: an SVG surface may write here
    // until it is finished.
    std::vector<std::uint8_t> bytes;
    surface_ptr surface(svg
                            ? cairo_svg_surface_create_for_stream(append_bytes, &bytes, geometry::width, height)
                            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, geometry::width, height));
    // On failure cairo gives an inert object that carries the error, not null, so drawing can run
    // on and the status is checked once afterwards.
    context_ptr cr(cairo_create(surface.get()));
    draw_lanes(cr.get(), lanes);
    cairo_status_t status = cairo_status(cr.get());
    cr.reset();
    if (status == CAIRO_STATUS_SUCCESS && !svg)
        status = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &bytes);
    // An SVG surface writes out what is left of its document here, so the status is read again
    // below. The PNG has to be encoded before this, while the surface can still be used.
    cairo_surface_finish(surface.get());
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface.get());
    if (status != CAIRO_STATUS_SUCCESS)
        return {path, cairo_status_to_string(status)};
    return write_named_output(out, bytes);
}

} // namespace tarnwik::decode
