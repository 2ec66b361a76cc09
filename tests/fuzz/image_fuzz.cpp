// libFuzzer target: arbitrary bytes as an input file, through everything
// the decoder does with an input but writing: its kind, as the program tells
// it (libsndfile first, then an image), its blocks (a sound file's from the
// takes of its channels), files, listing, text.
#include "decode/assemble/assembler.h"
#include "decode/app/recording_input.h"
#include "decode/release/listing.h"
#include "abc/abc_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

using namespace tarnwik::decode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    recording_input in;
    in.stream = memory_input(std::span(data, size), "fuzz");
    if (!start_recording(in).empty())
        return 0;
    recording rec;
    rec.timed = in.timed;
    // A header may claim any length of sound: some pieces are enough.
    for (int pieces = 0; pieces < 256 && read_blocks(in, rec.blocks); ++pieces) {
    }
    // The same input twice, as from two inputs, exercises merging.
    const std::vector<recording> recs{rec, rec};
    (void)block_lines(rec.blocks, rec.timed);
    std::size_t unnamed = 0;
    for (const recovered_file& f : assemble(recs).files) {
        const file_report r = describe(f, ++unnamed);
        (void)listing_line(r, {.input_width = 8, .verbose = true});
        // Only records that came are held, in order, each within the count.
        if (f.held.size() > f.records)
            __builtin_trap();
        for (std::size_t i = 0; i < f.held.size(); ++i)
            if (f.held[i].number >= f.records || (i > 0 && f.held[i].number <= f.held[i - 1].number) ||
                (f.held[i].state != record_state::bad) != (f.held[i].blk != nullptr))
                __builtin_trap();
        if (is_complete(f) && is_text_image(file_image(f)))
            (void)text_from_image(file_image(f));
    }
    return 0;
}
