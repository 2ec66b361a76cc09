#include "corpus.h"

#include "run_program.h"
#include "sound_file.h"

#include <random>
#include <stdexcept>

tape_file random_file(const std::string& name, bool text, std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    tape_file f{name, std::string(size, '\0'), {}};
    for (char& ch : f.bytes)
        ch = text ? (rng() % 16 == 0 ? '\n' : static_cast<char>(0x20 + rng() % 0x5F))
                  : static_cast<char>(rng());
    if (!text && size > 0)
        f.bytes[0] = '\0'; // binary for certain
    f.expected = f.bytes;
    if (!text)
        f.expected.resize((size + abc_record_size - 1) / abc_record_size * abc_record_size, '\0');
    return f;
}

namespace {

// The encoder's silences are exact zeros, and a block's signal is zero at
// most in a frame where a level change falls half-way. Five seconds of
// silence open a file, whose first block is its header; within a file the
// gaps are 1.5 s at most.
std::vector<block_span> find_spans(const samples& x, int samplerate)
{
    std::vector<block_span> spans;
    const auto least_gap = static_cast<std::size_t>(samplerate / 10);
    const auto file_gap = static_cast<std::size_t>(3 * samplerate);
    std::size_t i = 0;
    for (;;) {
        while (i < x.size() && x[i] == 0.0f)
            ++i;
        if (i == x.size())
            return spans;
        std::size_t end = i + 1, zeros = 0;
        for (std::size_t j = end; j < x.size() && zeros < least_gap; ++j) {
            zeros = x[j] == 0.0f ? zeros + 1 : 0;
            if (x[j] != 0.0f)
                end = j + 1;
        }
        const bool header = spans.empty() || i - spans.back().end > file_gap;
        spans.push_back({i, end, header});
        i = end;
    }
}

} // namespace

corpus make_corpus(const std::string& tarnwik, const corpus_recipe& recipe)
{
    temp_dir dir;
    std::mt19937 rng(recipe.seed);
    corpus c;
    std::vector<std::string> enc = {tarnwik, "-s", std::to_string(recipe.samplerate), "-f", "wav"};
    enc.insert(enc.end(), recipe.rate_args.begin(), recipe.rate_args.end());
    enc.insert(enc.end(), {"-o", "tape.wav"});
    for (int i = 0; i < recipe.files; ++i) {
        const bool text = i % 2 == 0;
        const auto span = static_cast<std::uint32_t>(recipe.max_records - recipe.min_records + 1);
        const std::size_t records = static_cast<std::size_t>(recipe.min_records) + rng() % span;
        // A text record holds 252 bytes and its ETX; some room left in the last.
        const std::size_t size = records * (abc_record_size - 1) - 20 - rng() % 150;
        c.files.push_back(random_file("file" + std::to_string(i) + (text ? ".txt" : ".bin"), text, size,
                                      static_cast<std::uint32_t>(rng())));
        write_file(dir.path / c.files.back().name, c.files.back().bytes);
        for (int k = 0; k < recipe.copies; ++k)
            enc.push_back(c.files.back().name);
    }
    run_options in_dir;
    in_dir.cwd = dir.path;
    if (const run_result r = run_program(enc, in_dir); r.status != 0)
        throw std::runtime_error("the encoder failed: " + r.err);
    sound tape = read_sound(dir.path / "tape.wav");
    if (tape.channels != 1)
        throw std::runtime_error("cannot read the recording");
    c.signal = std::move(tape.frames);
    c.samplerate = tape.samplerate;
    c.spans = find_spans(c.signal, c.samplerate);
    return c;
}
