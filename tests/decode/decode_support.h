// What the decoder's end-to-end tests share: small files to put on tape,
// the encoder to record them, the decoder run as a user runs it.
#pragma once

#include "run_program.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

constexpr std::size_t record = 253;

// 300 bytes of text in lines: two data records and the closing record.
inline std::string text_file()
{
    std::string s;
    for (int line = 10; s.size() < 290; line += 10)
        s += std::to_string(line) + " PRINT \"HELLO\"\n";
    return s.substr(0, 299) + "\n";
}

// 600 random bytes, binary for sure: three records, the last padded.
inline std::string binary_file()
{
    std::mt19937 rng(7);
    std::string s(600, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    s[0] = '\0';
    return s;
}

inline std::string padded(std::string s)
{
    s.resize((s.size() + record - 1) / record * record, '\0');
    return s;
}

struct fixture_files {
    temp_dir dir;
    fixture_files()
    {
        write_file(dir / "prog.bas", text_file());
        write_file(dir / "data.bin", binary_file());
        write_file(dir / "empty.txt", "");
    }
};

// Runs the encoder in `dir` on files named there, writing `tape`.
inline void encode(const std::filesystem::path& dir, std::vector<std::string> args,
                   const std::string& tape, const std::vector<std::string>& files)
{
    args.insert(args.begin(), TARNWIK_BIN);
    args.push_back("-o");
    args.push_back(tape);
    args.insert(args.end(), files.begin(), files.end());
    run_options o;
    o.cwd = dir;
    const run_result r = run_program(args, o);
    ASSERT_EQ(r.status, 0) << r.err;
}

inline run_result decode(std::vector<std::string> args, const run_options& o = {})
{
    args.insert(args.begin(), DECODE_BIN);
    return run_program(args, o);
}

inline std::string err_line(const std::string& rest)
{
    return std::string(DECODE_BIN) + ": " + rest + "\n";
}

// A blk image by hand: a header block with this name field and one data
// block.
inline std::string blk_with_name(const std::string& name11)
{
    std::string header(256, '\0'), data(256, '\0');
    header[0] = header[1] = header[2] = '\xFF';
    header.replace(3, 11, name11);
    header[3 + 251] = 1; // one record
    data.replace(3, 4, "ABCD");
    data[3] = '\x01'; // keeps it binary: no ETX
    return header + data;
}

// Seconds at which each block starts, as -v reports them.
inline std::vector<double> block_times(const std::filesystem::path& tape)
{
    const run_result r = decode({"-v", "-l", tape.string()});
    std::vector<double> t;
    const std::string key = tape.string() + ": ";
    for (std::size_t p = 0; (p = r.err.find(key, p)) != std::string::npos; p += key.size())
        t.push_back(std::stod(r.err.substr(p + key.size())));
    return t;
}

// Silences `seconds` of a recording, `at` seconds in: a total dropout.
inline void drop_out(const std::filesystem::path& wav, double at, double seconds = 0.05)
{
    SF_INFO info{};
    SNDFILE* in = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    const sf_count_t n = info.frames; // opening for writing sets it to 0
    std::vector<short> frames(static_cast<std::size_t>(n * info.channels));
    ASSERT_EQ(sf_readf_short(in, frames.data(), n), n);
    sf_close(in);
    const auto first = static_cast<std::ptrdiff_t>(at * info.samplerate) * info.channels;
    const auto count = static_cast<std::ptrdiff_t>(seconds * info.samplerate) * info.channels;
    std::fill_n(frames.begin() + first, count, 0);
    SNDFILE* out = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(sf_writef_short(out, frames.data(), n), n);
    sf_close(out);
}
