// libFuzzer target: arbitrary bytes as an input file, through everything
// the decoder does with an image but writing: kind, blocks, files, listing,
// text.
#include "decode/assembler.h"
#include "decode/image_reader.h"
#include "decode/listing.h"
#include "decode/sound_reader.h"
#include "abc/abc_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    recording rec;
    if (auto blocks = read_image(bytes)) {
        rec.blocks = std::move(*blocks);
    } else {
        // Our reading of libsndfile's results, not the demodulator (it has
        // its own target): header claims against the bytes there are.
        mono_signal signal;
        std::string error;
        read_sound(bytes, signal, error);
        return 0;
    }
    // The same image twice, as from two inputs, exercises merging.
    const std::vector<recording> recs{rec, rec};
    (void)block_lines(rec.blocks, rec.timed);
    std::size_t unnamed = 0;
    for (const recovered_file& f : assemble(recs).files) {
        const file_report r = describe(f, ++unnamed);
        (void)listing_line(r, {.input_width = 8, .verbose = true});
        if (f.image.size() != std::size_t{f.records} * abc_record_size || f.state.size() != f.records)
            __builtin_trap();
        if (is_text_image(f.image))
            (void)text_from_image(f.image);
    }
    return 0;
}
