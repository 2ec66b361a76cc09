// Whether a sound container reads back as written: its rate, and its
// samples' sign and level (within a lossy coder's tolerance), tried on a
// short recording in memory before anything is created; and whether the
// whole recording fits the 32-bit sizes of WAV, AIFF and AU.
#pragma once

#include "abc/diagnostics.h"

#include <cstdint>
#include <sndfile.h>
#include <string>

namespace tarnwik::encode {

// What the output needs so that it reads back as written.
struct recording_mend {
    bool clipping = false; // libsndfile's clipping of conversions
    double ceiling = 1.0;  // the highest level the container keeps the sign of
};

// Tries the format as the output will be written, and sets what it needs.
// Gives the refusal of a container that cannot hold the rate, or whose
// samples come back wrong however it is mended.
file_error check_recording(const SF_INFO& sfinfo, const std::string& display, recording_mend& mend);

// The refusal of a recording of `frames` frames that would pass what the
// container's 32-bit sizes hold.
file_error check_container_size(const SF_INFO& sfinfo, std::uint64_t frames, const std::string& display);

// The bytes the sample data of such a recording takes, a bound from above;
// 0 for containers without 32-bit sizes.
std::uint64_t sized_container_bytes(const SF_INFO& sfinfo, std::uint64_t frames);

} // namespace tarnwik::encode
