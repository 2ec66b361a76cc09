/*
 * Frames header and data blocks in place, each result overwriting cbi.blk.
 */
#include "encode/block_info.h"

namespace tarnwik::encode {

void cas_format_block(cas_block_info& cbi)
{
    cbi.blk = frame_block(cbi.block_nr, cbi.blk.data);
}

void cas_format_header(cas_block_info& cbi)
{
    // Starts at the negative level, no fraction carried over.
    cbi.ms = {-1, 0};
    cbi.block_nr = -1;
    cbi.blk = frame_header(cbi.mangled_name, cbi.data_blocks);
}

} // namespace tarnwik::encode
