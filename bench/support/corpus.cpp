/*
 * Builds test recordings with the encoder program and scores a demodulator's blocks against what
 * was sent. make_corpus writes seeded random files to a scratch folder and encodes the same list
 * twice, once as sound and once as a block image, so the image tells which blocks the sound holds.
 * score_blocks looks for those blocks among the found ones in order, and score_decoder adds a
 * check of the files that assemble joins from them.
 */
#include "corpus.h"

#include "decode/assembler.h"
#include "decode/image_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sndfile.h>
#include <stdexcept>
#include <unistd.h>

namespace {

struct scratch_dir {
    std::filesystem::path path;
    scratch_dir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "tarnwik-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("cannot make a scratch directory");
        path = templ;
    }
    ~scratch_dir() { std::filesystem::remove_all(path); }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
};

void run(const std::string& cmd)
{
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("failed: " + cmd);
}

std::string shell_word(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

std::vector<std::uint8_t> slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each file's blocks, a header opening each file.
std::vector<std::vector<cas_block>> files_of(const std::vector<tape_block>& blocks)
{
    std::vector<std::vector<cas_block>> files;
    for (const tape_block& tb : blocks) {
        // A type 0xFF block is a header and opens a new file; the empty() test gives back() a file
        // to work on even when the first block is no header.
        if (tb.blk.blktype == 0xFF || files.empty())
            files.emplace_back();
        files.back().push_back(tb.blk);
    }
    return files;
}

samples read_wav(const std::filesystem::path& p, int& samplerate)
{
    SF_INFO info{};
    SNDFILE* sf = sf_open(p.c_str(), SFM_READ, &info);
    // x has room for one float per frame, so a recording with more channels would overrun it.
    if (!sf || info.channels != 1)
        throw std::runtime_error("cannot read the recording");
    samples x(static_cast<std::size_t>(info.frames));
    x.resize(static_cast<std::size_t>(sf_readf_float(sf, x.data(), info.frames)));
    sf_close(sf);
    samplerate = info.samplerate;
    return x;
}

} // namespace

corpus make_corpus(const std::string& tarnwik, int samplerate, std::uint32_t baudrate, int files, int max_records,
                   std::uint32_t seed)
{
    scratch_dir dir;
    std::mt19937 rng(seed);
    std::string names;
    for (int f = 0; f < files; ++f) {
        // Binary (a 0x00 byte at the start), so the image is the bytes unchanged.
        const std::size_t records = 1 + rng() % static_cast<std::uint32_t>(max_records);
        // Takes 0 to 199 bytes off the full records, so that sizes off a record boundary occur
        // too; abc_record_size must be at least 199, or a one-record size could wrap.
        std::string bytes(records * abc_record_size - rng() % 200, '\0');
        for (std::size_t i = 1; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(rng());
        const auto path = dir.path / ("file" + std::to_string(f) + ".bin");
        std::ofstream(path, std::ios::binary) << bytes;
        names += " " + shell_word(path);
    }
    const std::string common = shell_word(tarnwik) + " -b " + std::to_string(baudrate);
    run(common + " -s " + std::to_string(samplerate) + " -f wav -o " +
        shell_word(dir.path / "tape.wav") + names);
    run(common + " -C -o " + shell_word(dir.path / "tape.cas") + names);

    corpus c;
    c.signal = read_wav(dir.path / "tape.wav", c.samplerate);
    c.files = files_of(read_cas_image(slurp(dir.path / "tape.cas")));
    for (const auto& f : c.files)
        c.blocks += f.size();
    return c;
}

score score_blocks(const corpus& c, const std::vector<tape_block>& found)
{
    score s;
    std::size_t next = 0;
    for (const auto& file : c.files) {
        int got = 0;
        for (const cas_block& want : file) {
            // next moves only on a match, so a lost block costs just itself, while a found block
            // that is passed over is not tried again. Sent A, B, C and found A, C, B: B matches at
            // index 2, next becomes 3, and C is missed, giving 2.
            for (std::size_t j = next; j < found.size(); ++j) {
                const cas_block& b = found[j].blk;
                const std::uint16_t sum = cas_checksum(b);
                // The checksum is stored low byte first: a sum of 0x1234 needs csum[0] 0x34 and
                // csum[1] 0x12.
                const bool framed = b.etx == cas_etx && b.csum[0] == (sum & 0xFF) &&
                                    b.csum[1] == (sum >> 8);
                if (framed && std::memcmp(&b.stx, &want.stx, cas_etx_offset + 3 - 35) == 0) {
                    ++got;
                    next = j + 1;
                    break;
                }
            }
        }
        s.blocks += got;
        if (got == static_cast<int>(file.size()))
            ++s.files;
    }
    return s;
}

score score_decoder(const corpus& c, const std::vector<tape_block>& found)
{
    score s = score_blocks(c, found);
    const std::vector<recording> recs{recording{"bench", found, true}};
    for (const recovered_file& f : assemble(recs).files) {
        if (!is_complete(f))
            continue;
        const auto sent = std::find_if(c.files.begin(), c.files.end(), [&](const std::vector<cas_block>& blocks) {
            return std::equal(f.name.begin(), f.name.begin() + 11, blocks.front().data.begin());
        });
        // The header takes one block, so 3 records need 4 sent blocks. A name that matches no sent
        // file leaves same false and counts as wrong.
        bool same = sent != c.files.end() && sent->size() == f.records + 1;
        for (std::size_t k = 0; same && k < f.records; ++k)
            same = std::equal((*sent)[k + 1].data.begin(), (*sent)[k + 1].data.end(),
                              f.image.begin() + static_cast<std::ptrdiff_t>(k * abc_record_size));
        ++(same ? s.complete : s.wrong);
    }
    return s;
}
