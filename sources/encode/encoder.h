// The per-file encoder: an ABC file image and its ABC name become a header
// block and one data block per record, framed in the order they go to tape.
#pragma once

#include "abc/cas_block.h"
#include "encode/block_info.h"

#include <cstdint>
#include <functional>
#include <span>

namespace tarnwik::encode {

// Takes one framed block, with the modulator state it starts from; may
// carry that state on.
using block_sink = std::function<void(cas_block_info& cbi)>;

// Emits the header block at the ABC80 rate, then each record of `image` (a
// whole number of records) as a data block at `baudrate` snapped to the
// clock. A sound sink modulates them, silences included; a raw one writes
// their bytes.
void encode_file(std::span<const std::uint8_t> image, const abc_name& name,
                 std::uint32_t baudrate, const block_sink& emit);

} // namespace tarnwik::encode
