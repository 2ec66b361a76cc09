// Biphase-mark (FM) modulation of framed cassette blocks into sample frames.
#pragma once

#include "cas_block.h"
#include "sound_output.h"

// Writes the block's frames, its tail frame and the silence after it, and
// carries the signal state on in cbi.ms.
void modulate(sound_stream& s, const SF_INFO& sfinfo, cas_block_info& cbi);
