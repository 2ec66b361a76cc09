// Round trip: random text and binary files through the built tarnwik and
// tarnwik-decode programs, for every valid combination of encoder settings,
// printed as a table. A row is green when every file comes back with its
// name and exactly its bytes (text without CR, binary padded to whole
// records).
//   decode_roundtrip [jobs]   (default 4 programs at a time)
#include "corpus.h"
#include "run_program.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct combo {
    std::string format; // "cas", "blk" or "wav"
    int samplerate = 0; // sound only
    int channels = 0;
    int baud = 0;
};

struct file_plan {
    std::string name;
    bool text;
    std::size_t size;
};

struct outcome {
    bool ok = false;
    std::string why;
    double seconds = 0;
};

constexpr int baud_rates[] = {300, 727, 1200, 2400, 2679};
constexpr int sample_rates[] = {8000, 11025, 22050, 44100, 48000};

// Sizes from empty to 20,000 bytes, with the record boundaries around 253.
constexpr std::size_t sizes[] = {0, 1, 252, 253, 254, 506, 1000, 2500, 5000, 10000, 20000};

// Bytes of files per tape, so that a slow rate does not make an hour of
// sound: at most some five minutes of data blocks at each rate.
std::size_t budget(const combo& c)
{
    if (c.format != "wav")
        return 60000;
    return static_cast<std::size_t>(c.baud) * 30;
}

std::vector<combo> all_combos()
{
    std::vector<combo> out;
    for (const char* raw : {"cas", "blk"})
        for (int b : baud_rates)
            out.push_back({raw, 0, 0, b});
    for (int sr : sample_rates)
        for (int ch : {1, 2})
            for (int b : baud_rates)
                if (sr >= 4 * b) // the encoder refuses less
                    out.push_back({"wav", sr, ch, b});
    return out;
}

// Three files a tape, sizes taken in turn from the table within the
// tape's budget; text and binary alternate.
std::vector<file_plan> files_for(std::size_t index, const combo& c)
{
    std::vector<file_plan> files;
    std::size_t left = budget(c);
    const std::size_t n = std::size(sizes);
    for (std::size_t k = 0, tried = 0; files.size() < 3 && tried < n; ++tried) {
        const std::size_t size = sizes[(index * 3 + k + tried) % n];
        if (size > left)
            continue;
        left -= size;
        const bool text = (index + files.size()) % 2 == 0 || size == 0; // empty input is text
        // In pieces: GCC 12 at -O3 sees a false overlap in "f" + to_string(k).
        std::string name = "f";
        name += std::to_string(files.size() + 1);
        name += text ? ".txt" : ".bin";
        files.push_back({name, text, size});
        ++k;
    }
    return files;
}

outcome run_combo(std::size_t index, const combo& c, const std::vector<file_plan>& files)
{
    outcome o;
    const temp_dir scratch;
    const fs::path& dir = scratch.path;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> enc = {TARNWIK_BIN, "-b", std::to_string(c.baud)};
    std::string tape = "tape." + c.format;
    if (c.format == "cas")
        enc.push_back("-C");
    else if (c.format == "blk")
        enc.push_back("-B");
    else
        enc.insert(enc.end(), {"-s", std::to_string(c.samplerate), "-c", std::to_string(c.channels)});
    enc.insert(enc.end(), {"-o", tape});
    std::vector<tape_file> made;
    for (std::size_t i = 0; i < files.size(); ++i) {
        made.push_back(random_file(files[i].name, files[i].text, files[i].size,
                                   static_cast<std::uint32_t>(index * 10 + i)));
        write_file(dir / files[i].name, made.back().bytes);
        enc.push_back(files[i].name);
    }
    fs::create_directory(dir / "out");
    run_options in_dir;
    in_dir.cwd = dir;
    if (const run_result r = run_program(enc, in_dir); r.status != 0) {
        o.why = "encoder failed: " + r.err;
    } else if (const run_result d = run_program({DECODE_BIN, "-q", "-o", "out", tape}, in_dir); d.status != 0) {
        o.why = "decoder status " + std::to_string(d.status) + ": " + d.err;
    } else {
        o.ok = true;
        for (std::size_t i = 0; i < files.size() && o.ok; ++i) {
            const fs::path p = dir / "out" / files[i].name;
            if (!fs::exists(p)) {
                o.ok = false;
                o.why = files[i].name + " not recovered";
            } else if (read_file(p) != made[i].expected) {
                o.ok = false;
                o.why = files[i].name + " differs";
            }
        }
        const auto n = std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator());
        if (o.ok && static_cast<std::size_t>(n) != files.size()) {
            o.ok = false;
            o.why = "extra files written";
        }
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (!o.why.empty() && o.why.back() == '\n')
        o.why.pop_back();
    return o;
}

std::string describe(const std::vector<file_plan>& files)
{
    std::string s;
    for (const auto& f : files) {
        if (!s.empty())
            s += ' ';
        s += std::to_string(f.size);
        s += f.text ? 't' : 'b';
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned jobs = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 4;
    const std::vector<combo> combos = all_combos();
    std::vector<std::vector<file_plan>> files;
    for (std::size_t i = 0; i < combos.size(); ++i)
        files.push_back(files_for(i, combos[i]));
    std::vector<outcome> results(combos.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < combos.size();)
                results[i] = run_combo(i, combos[i], files[i]);
        });
    for (auto& w : workers)
        w.join();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("%-6s %6s %3s %5s  %-26s %7s  %s\n", "format", "rate", "ch", "baud",
                "files (bytes, text/binary)", "time", "result");
    std::size_t green = 0;
    for (std::size_t i = 0; i < combos.size(); ++i) {
        const combo& c = combos[i];
        const outcome& o = results[i];
        green += o.ok;
        std::printf("%-6s %6s %3s %5d  %-26s %6.2fs  %s\n", c.format.c_str(),
                    c.samplerate ? std::to_string(c.samplerate).c_str() : "-",
                    c.channels ? std::to_string(c.channels).c_str() : "-", c.baud,
                    describe(files[i]).c_str(), o.seconds, o.ok ? "ok" : ("FAIL: " + o.why).c_str());
    }
    std::printf("%zu of %zu settings round-trip exactly (%.0f s with %u jobs)\n", green, combos.size(),
                total, jobs);
    return green == combos.size() ? 0 : 1;
}
