// The data rate a file was written at, as the writer's clock gave it.
#pragma once

#include <cstdint>

// The rate of the 93750 Hz clock divided by a whole number that wrote the
// data blocks, from what was measured. The header block always goes at 727
// baud, so its offset from that (a recording tarnwik made carries a quarter
// frame more than the ideal in every half-bit; a real machine its own
// offset, whatever it is) is taken off the data blocks' measured half-bit
// before the rate is snapped. A file without data blocks has the header's
// rate; 0 when nothing was measured (raw images).
std::uint32_t nominal_rate(double header_baud, double data_baud);

// The measured rate against the nominal one, in per cent (100 is on speed).
double speed_percent(double measured_baud, std::uint32_t nominal);
