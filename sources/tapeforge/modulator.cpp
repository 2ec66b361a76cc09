/*
 * Gives modulate an empty body: no frames, cbi left unchanged.
 */
#include "modulator.h"

void modulate(sound_stream&, const SF_INFO&, cas_block_info&) {}
