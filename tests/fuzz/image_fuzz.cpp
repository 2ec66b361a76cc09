// libFuzzer target: arbitrary bytes as an input file, through everything
// the decoder does with an image but writing: kind, blocks, files, listing,
// text.
#include "decode/assembler.h"
#include "decode/image_reader.h"
#include "decode/listing.h"
#include "decode/sound_reader.h"
#include "decode/takes.h"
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
        // Our reading of libsndfile's results, and the takes of its
        // channels: header claims against the bytes there are.
        input_stream in = memory_input(bytes, "fuzz");
        sound_input sound;
        std::string error;
        if (!open_sound(in, sound, error))
            return 0;
        take_set takes = start_takes(sound.info.samplerate, sound.info.channels);
        std::vector<float> piece(4096 * static_cast<std::size_t>(sound.info.channels));
        std::vector<tape_block> found;
        for (std::size_t frames = 0, got; frames < (1 << 20) && (got = read_frames(sound, piece)) > 0; frames += got)
            feed_frames(takes, std::span(piece).first(got * static_cast<std::size_t>(sound.info.channels)), found);
        finish_takes(takes, found);
        return 0;
    }
    // The same image twice, as from two inputs, exercises merging.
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
