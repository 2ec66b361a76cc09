/*
 * Loads a whole sound file through libsndfile, which converts its samples to interleaved floats.
 */
#include "sound_file.h"

#include <sndfile.h>

sound read_sound(const std::filesystem::path& p)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
    sound s;
    if (!sf)
        return s;
    s.samplerate = info.samplerate;
    s.channels = info.channels;
    s.frames.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(sf, s.frames.data(), info.frames);
    // Drops the frames that a short read did not fill.
    s.frames.resize(static_cast<std::size_t>(got * info.channels));
    sf_close(sf);
    return s;
}
