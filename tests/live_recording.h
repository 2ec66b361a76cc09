// A recording as a recorder sends it down a pipe, and where in it each file
// is done: for the tests and the bench that feed the decoder as a tape plays.
#pragma once

#include "abc/cas_block.h"
#include "decode/demod/demodulator.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Bytes before the first sample of a streamed WAV.
constexpr std::size_t streamed_wav_header = 44;

// A 16-bit WAV as a recorder writes it to a pipe: it cannot know the
// length, so its header claims the most a RIFF file may hold.
inline std::string streamed_wav(std::span<const float> interleaved, int samplerate, int channels = 1)
{
    auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const auto ch = static_cast<std::uint32_t>(channels), sr = static_cast<std::uint32_t>(samplerate);
    std::string w = "RIFF";
    le(w, 0x7FFFFFFF, 4);
    w += "WAVEfmt ";
    le(w, 16, 4);
    le(w, 1, 2); // PCM
    le(w, ch, 2);
    le(w, sr, 4);
    le(w, 2 * ch * sr, 4);
    le(w, 2 * ch, 2);
    le(w, 16, 2);
    w += "data";
    le(w, 0x7FFFFFDB, 4);
    for (const float v : interleaved)
        le(w, static_cast<std::uint32_t>(static_cast<std::int16_t>(std::lrint(v * 32767))), 2);
    return w;
}

// Where each file's last block ends in a mono signal, in frames: the blocks
// as the demodulator finds them, a header opening each file.
inline std::vector<double> file_ends(std::span<const float> x, int samplerate)
{
    std::vector<double> ends;
    for (const tarnwik::decode::tape_block& b : tarnwik::decode::demodulate(x, samplerate)) {
        if (b.blk.blktype == 0xFF)
            ends.emplace_back();
        if (!ends.empty())
            ends.back() = (b.seconds + double{cas_block_bits} / b.baudrate) * samplerate;
    }
    return ends;
}
