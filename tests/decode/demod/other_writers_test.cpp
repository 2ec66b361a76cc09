// Tapes of other writers: the same block bytes from a free-running writer
// of the format that keeps none of tarnwik's timing (its silences, lead-in
// and lead-out lengths, half-bits, rates), read by the decoder program as a
// user runs it. Every file of every such tape comes back complete, at each
// of the three set-ups.
#include "decode_support.h"
#include "tape_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using setup = writer_setup;
constexpr const auto& setups = writer_setups;

struct writer_row {
    const char* name;
    std::function<void(tape_writer&)> change;
};

// Text and binary files of one to three records.
std::vector<tape_file> tape_files()
{
    return {random_file("notes.txt", true, 600, 11), random_file("code.bin", false, 300, 12),
            random_file("table.bin", false, 700, 13)};
}

TEST(decode_other_writers, every_file_of_every_tape_comes_back_complete)
{
    const writer_row rows[] = {
        {"silences of 0.02 s", [](tape_writer& w) { w.after_header = w.between_blocks = w.between_files = 0.02; }},
        {"silences of 3 s", [](tape_writer& w) { w.after_header = w.between_blocks = w.between_files = 3; }},
        {"silences of 30 s", [](tape_writer& w) { w.after_header = w.between_blocks = w.between_files = 30; }},
        {"random silences 0.05 to 4 s",
         [](tape_writer& w) {
             w.random_from = 0.05;
             w.random_to = 4;
         }},
        {"a pause of 90 s inside a file", [](tape_writer& w) { w.long_pause = tape_writer::pause{2, 1, 90}; }},
        {"lead-in of 8 bytes", [](tape_writer& w) { w.leadin = 8; }},
        {"lead-in of 400 bytes", [](tape_writer& w) { w.leadin = 400; }},
        {"no lead-out", [](tape_writer& w) { w.leadout = 0; }},
        {"lead-out of 60 bytes", [](tape_writer& w) { w.leadout = 60; }},
        {"data 5 % fast", [](tape_writer& w) { w.data_factor = 1.05; }},
        {"data 5 % slow", [](tape_writer& w) { w.data_factor = 0.95; }},
    };
    for (const writer_row& row : rows)
        for (const setup& s : setups) {
            const std::string what = std::string(row.name) + ", " + s.name;
            tape_writer w;
            w.samplerate = s.samplerate;
            w.data_baud = s.data_baud;
            w.seed = 7;
            w.snr_db = 40;
            row.change(w);
            const std::vector<tape_file> files = tape_files();
            temp_dir d;
            ASSERT_TRUE(write_wav((d / "t.wav").string(), write_files(files, w).signal, w.samplerate)) << what;
            const run_result r = decode({"-o", (d / "out").string(), (d / "t.wav").string()});
            EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
            std::size_t complete = 0;
            for (std::size_t p = 0; (p = r.out.find("  complete", p)) != std::string::npos; ++p)
                ++complete;
            EXPECT_EQ(complete, files.size()) << what << "\n" << r.out;
            for (const tape_file& f : files) {
                ASSERT_TRUE(fs::exists(d / "out" / f.name)) << what << ": " << f.name << "\n" << r.out;
                EXPECT_EQ(read_file(d / "out" / f.name), f.expected) << what << ": " << f.name;
            }
        }
}

} // namespace
