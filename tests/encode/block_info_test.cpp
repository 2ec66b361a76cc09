// The encoder's block state: a header framed through it is the shared
// core's, and starts the signal afresh.
#include "encode/block_info.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnwik::encode;

namespace {

const abc_name prog_bas = {'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', 'B', 'A', 'S', 0};

// The same header through a cas_block_info, which also starts the signal
// afresh.
TEST(block_info, header_through_the_encoders_state)
{
    cas_block_info cbi{};
    cbi.mangled_name = prog_bas;
    cbi.data_blocks = 2;
    cbi.block_nr = 7;
    cbi.ms = {1, 12345};
    cas_format_header(cbi);
    const cas_block expected = frame_header(prog_bas, 2);
    const auto got = block_bytes(cbi.blk), want = block_bytes(expected);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    EXPECT_EQ(cbi.block_nr, -1);
    EXPECT_EQ(cbi.ms.parity, -1);
    EXPECT_EQ(cbi.ms.fraction, 0u);
}

} // namespace
