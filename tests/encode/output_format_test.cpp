// The subtype preference, asked of the library in-process.
#include "encode/output_format.h"

#include <gtest/gtest.h>

using namespace tarnwik::encode;

namespace {

struct refine_case {
    int format;
    int channels;
    int expected;
    const char* why;
};

// Each expectation follows from the preference order and the subtypes the
// container takes: DPCM_16 first, then PCM_16, 8-bit PCM, the companded
// ones, wider PCM and floats; anything else ranks by its code.
const refine_case refine_cases[] = {
    {SF_FORMAT_WAV, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV takes no DPCM"},
    {SF_FORMAT_WAV, 32, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "channel count changes nothing"},
    {SF_FORMAT_XI, 1, SF_FORMAT_XI | SF_FORMAT_DPCM_16, "XI takes DPCM_16, ahead of all"},
    {SF_FORMAT_AIFF, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF"},
    {SF_FORMAT_FLAC, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC"},
    {SF_FORMAT_WVE, 1, SF_FORMAT_WVE | SF_FORMAT_ALAW, "A-law is all that WVE takes"},
    {SF_FORMAT_OGG, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Vorbis 0x60 before Opus 0x64"},
    {SF_FORMAT_MPEG, 1, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
     "layers I and II pass the check but cannot be encoded"},
    {SF_FORMAT_RAW | SF_ENDIAN_BIG, 1, SF_FORMAT_RAW | SF_ENDIAN_BIG | SF_FORMAT_PCM_16,
     "the byte order is kept"},
    {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
     "a subtype on entry is replaced by the preferred one"},
    // No subtype of XI takes two channels: the code stays as it came.
    {SF_FORMAT_XI, 2, SF_FORMAT_XI, "nothing accepted"},
};

TEST(refine_format, chooses_the_preferred_accepted_subtype)
{
    for (const refine_case& c : refine_cases) {
        SF_INFO sfi{};
        sfi.samplerate = 11025;
        sfi.channels = c.channels;
        sfi.format = c.format;
        refine_format(sfi);
        EXPECT_EQ(sfi.format, c.expected) << c.why;
    }
}

} // namespace
