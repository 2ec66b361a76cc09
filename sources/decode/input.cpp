#include "decode/input.h"

#include "abc/diagnostics.h"
#include "decode/image_reader.h"
#include "decode/interrupt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Bytes looked at to tell an image from a sound file: some hundred blocks
// of an image, and little enough to come soon from a slow pipe.
constexpr std::size_t sniffed = 32 * 1024;

// Frames a piece: from a pipe a sixteenth of a second, so that its blocks
// come through soon, and not so few that each call costs much; from a file,
// many, so that the calls cost nothing.
std::size_t piece_frames(const recording_input& in)
{
    if (in.stream.seekable)
        return 16384;
    return std::clamp<std::size_t>(static_cast<std::size_t>(in.sound.info.samplerate) / 16, 256, 4096);
}

// Frame by frame, the channel that sounds loudest: the level a picture
// shows, whichever channel carries the signal.
std::span<const float> loudest_channel(std::span<const float> frames, std::size_t channels,
                                       std::vector<float>& out)
{
    if (channels == 1)
        return frames;
    out.resize(frames.size() / channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::span<const float> f = frames.subspan(i * channels, channels);
        out[i] = *std::max_element(f.begin(), f.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    }
    return out;
}

void open_as_sound(recording_input& in)
{
    std::string error;
    if (!open_sound(in.stream, in.sound, error))
        fail("%s: %s", in.stream.name.c_str(), error.c_str());
    // A plain file is read where libsndfile asks: nothing need be held.
    if (in.stream.seekable)
        std::vector<std::uint8_t>().swap(in.stream.held);
    in.timed = true;
    in.takes = start_takes(in.sound.info.samplerate, in.sound.info.channels);
    in.piece.resize(piece_frames(in) * static_cast<std::size_t>(in.sound.info.channels));
}

} // namespace

recording_input open_recording(const char* word, bool level)
{
    recording_input in;
    in.keep_level = level;
    in.stream = open_input(word);
    const std::span<const std::uint8_t> first = input_prefix(in.stream, sniffed);
    if (in.stream.error != 0)
        fail("%s: %s", in.stream.name.c_str(), std::strerror(in.stream.error));
    if (classify_input(first) != input_kind::sound) {
        // An image is read whole: memory follows what is there, whatever
        // its blocks claim.
        const std::span<const std::uint8_t> bytes = read_whole(in.stream);
        if (in.stream.error != 0)
            fail("%s: %s", in.stream.name.c_str(), std::strerror(in.stream.error));
        if (auto blocks = read_image(bytes)) {
            in.image = std::move(*blocks);
            std::vector<std::uint8_t>().swap(in.stream.held);
            return in;
        }
    }
    open_as_sound(in);
    return in;
}

bool read_blocks(recording_input& in, std::vector<tape_block>& out)
{
    if (in.ended)
        return false;
    if (!in.timed) {
        out.insert(out.end(), in.image.begin(), in.image.end());
        std::vector<tape_block>().swap(in.image);
        in.ended = true;
        return true;
    }
    const std::size_t frames = stop_requested() ? 0 : read_frames(in.sound, in.piece);
    if (frames > 0) {
        const auto piece = std::span(in.piece).first(frames * static_cast<std::size_t>(in.sound.info.channels));
        if (in.keep_level)
            in.level.add(loudest_channel(piece, static_cast<std::size_t>(in.sound.info.channels), in.loudest));
        feed_frames(in.takes, piece, out);
        return true;
    }
    finish_takes(in.takes, out);
    in.ended = true;
    if (in.stream.error != 0)
        in.error = std::strerror(in.stream.error);
    else if (const std::string e = read_error(in.sound); !e.empty())
        in.error = e;
    return true;
}
