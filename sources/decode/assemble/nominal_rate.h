// The data rate a file was written at, as the writer's clock gave it, and
// the speed the tape was played at.
#pragma once

#include <cstdint>

namespace tarnwik::decode {

struct rate_reading {
    std::uint32_t rate = 0; // of the data blocks; 0 when nothing was measured (raw images)
    double speed = 0;       // playback speed, 1 on speed; 0 when not known
};

// From the rates measured in a recording at `samplerate` Hz. The header
// always goes at 727 baud, so its measured half-bit gives the speed factor,
// by which the data blocks' half-bit is scaled back before their rate is
// snapped to the 93750 Hz clock divided by a whole number. Two writers are
// read: a real machine, whose half-bits are the ideal; and tarnwik, whose
// every half-bit lasts a quarter frame more (which the playback speed
// scales too). Where both readings land on a divisor alike, the one whose
// speed is nearer to 1 wins; else the one whose data rate lands nearer to a
// divisor. Without a header the data rate is snapped as measured; a file
// without data blocks has the header's rate.
rate_reading nominal_rate(double header_baud, double data_baud, double samplerate);

// The measured rate against the nominal one, in per cent (100 is on speed).
double speed_percent(double measured_baud, std::uint32_t nominal);

} // namespace tarnwik::decode
