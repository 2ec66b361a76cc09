#include "decode/app/recording_input.h"

#include "decode/input/image_reader.h"
#include "decode/demod/signal_window.h"
#include "decode/input/interrupt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace tarnwik::decode {

namespace {

// Bytes looked at to tell an image: some hundred blocks of one, and little
// enough to come soon from a slow pipe.
constexpr std::size_t sniffed = 32 * 1024;

// A cas or blk image of a whole C90 at the fastest rate is under 2 MB.
constexpr std::size_t max_image = std::size_t{64} << 20;

// Frames a piece: from a pipe a sixteenth of a second, so that its blocks
// come through soon, and not so few that each call costs much; from a file,
// many, so that the calls cost nothing. Never more samples than a stereo
// piece holds, however many channels a header claims.
std::size_t piece_frames(const recording_input& in)
{
    const std::size_t frames =
        in.stream.seekable ? 16384
                           : std::clamp<std::size_t>(static_cast<std::size_t>(in.sound.info.samplerate) / 16, 256, 4096);
    return std::max<std::size_t>(1, std::min(frames, 2 * 16384 / static_cast<std::size_t>(in.sound.info.channels)));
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
        out[i] = *std::max_element(f.begin(), f.end(), [](float a, float b) {
            return std::fabs(demod::clean_sample(a)) < std::fabs(demod::clean_sample(b));
        });
    }
    return out;
}

// A sound file is read from here on.
std::string begin_sound(recording_input& in)
{
    if (std::string fault = sound_fault(in.sound.info); !fault.empty())
        return fault;
    // A plain file is read where libsndfile asks: nothing need be held.
    if (in.stream.seekable)
        std::vector<std::uint8_t>().swap(in.stream.held);
    in.timed = true;
    in.takes = start_takes(in.sound.info.samplerate, in.sound.info.channels);
    in.piece.resize(piece_frames(in) * static_cast<std::size_t>(in.sound.info.channels));
    return "";
}

// libsndfile tells most formats by a header of their own, and a few by a
// mark too weak to outweigh the blocks of an image: an MPEG stream by the
// sync of its first frame (unless an ID3 tag leads), an Akai MPC 2000
// sample by two bytes.
bool told_by_header(input_stream& in, const SF_INFO& info)
{
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_MPEG: {
        const std::span<const std::uint8_t> first = input_prefix(in, 3);
        return first.size() == 3 && std::memcmp(first.data(), "ID3", 3) == 0;
    }
    case SF_FORMAT_MPC2K:
        return false;
    default:
        return true;
    }
}

std::string stream_error(const input_stream& in)
{
    return in.error != 0 ? std::strerror(in.error) : "";
}

} // namespace

std::string start_recording(recording_input& in)
{
    std::string not_sound;
    const bool sound = open_sound(in.stream, in.sound, not_sound);
    if (in.stream.error != 0)
        return stream_error(in.stream);
    if (sound && told_by_header(in.stream, in.sound.info))
        return begin_sound(in);
    const std::span<const std::uint8_t> first = input_prefix(in.stream, sniffed);
    if (in.stream.error != 0)
        return stream_error(in.stream);
    if (classify_input(first) != input_kind::none) {
        // An image is read whole: memory follows what is there, whatever
        // its blocks claim, up to far more than any tape holds.
        const std::string too_long =
            "a cassette image of more than " + std::to_string(max_image >> 20) + " MiB, longer than any tape";
        if (in.stream.seekable && input_length(in.stream) > max_image)
            return too_long;
        const std::span<const std::uint8_t> bytes = read_whole(in.stream, max_image + 1);
        if (in.stream.error != 0)
            return stream_error(in.stream);
        if (bytes.size() > max_image)
            return too_long;
        if (auto blocks = read_image(bytes)) {
            if (sound)
                close_sound(in.stream, in.sound);
            in.image = std::move(*blocks);
            std::vector<std::uint8_t>().swap(in.stream.held);
            return "";
        }
    }
    return sound ? begin_sound(in) : not_sound;
}

recording_input open_recording(const char* word, bool level)
{
    recording_input in;
    in.keep_level = level;
    in.stream = open_input(word);
    in.error = in.stream.error != 0 ? stream_error(in.stream) : start_recording(in);
    in.ended = !in.error.empty();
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

} // namespace tarnwik::decode
