// The examples of README.md and tarnwik(1) run as written, in a folder that
// holds the example files the project ships; and the manual page is clean.
#include "readme.h"
#include "run_tarnwik.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The commands of a shell line, without its comment.
std::vector<std::string> stages(std::string line)
{
    if (const auto hash = line.find(" #"); hash != std::string::npos)
        line.erase(hash);
    std::vector<std::string> out;
    static const std::regex separator(R"(\s*(\|\||&&|\||;)\s*)");
    for (std::sregex_token_iterator it(line.begin(), line.end(), separator, -1), end; it != end;
         ++it)
        if (it->length() > 0)
            out.push_back(it->str());
    return out;
}

std::string first_word(const std::string& command)
{
    std::istringstream in(command);
    std::string word;
    in >> word;
    return word;
}

bool runs(const std::string& line, const std::string& program)
{
    for (const auto& s : stages(line))
        if (first_word(s) == program)
            return true;
    return false;
}

// A line that plays its sound needs a sound card.
bool needs_sound_card(const std::string& line)
{
    for (const auto& s : stages(line)) {
        const std::string w = first_word(s);
        if (w == "aplay" || w == "play" || (w == "sox" && s.find(" -d") != std::string::npos))
            return true;
    }
    return false;
}

// README.md: the lines of its indented code blocks that run the encoder
// (the decoder's examples are its own tests' business), but not the
// synopsis.
std::vector<std::string> readme_examples()
{
    std::vector<std::string> found;
    for (const code_block& b : code_blocks(README_FILE))
        for (const std::string& command : b.lines)
            if (runs(command, "tarnwik") && !runs(command, "tarnwik-decode") &&
                command.find("[options]") == std::string::npos)
                found.push_back(command);
    return found;
}

// tarnwik(1): the .B lines of its EXAMPLES section, as the reader sees them.
std::vector<std::string> manual_examples()
{
    std::vector<std::string> found;
    bool in_examples = false;
    for (const std::string& line : lines_of(fs::path(MANUAL_DIR) / "tarnwik.1")) {
        if (line.rfind(".SH ", 0) == 0)
            in_examples = line == ".SH EXAMPLES";
        if (!in_examples || line.rfind(".B ", 0) != 0)
            continue;
        std::string text = std::regex_replace(line.substr(3), std::regex(R"(\\-)"), "-");
        found.push_back(text);
    }
    return found;
}

// The output files an example names with -o.
std::vector<std::string> outputs_of(const std::string& line)
{
    std::vector<std::string> names;
    static const std::regex output(R"((^|\s)-o\s+(\S+))");
    for (std::sregex_iterator it(line.begin(), line.end(), output), end; it != end; ++it)
        names.push_back((*it)[2].str());
    return names;
}

void run_examples(const std::vector<std::string>& examples, std::size_t at_least)
{
    temp_dir dir;
    for (const auto& e : fs::directory_iterator(EXAMPLES_DIR))
        fs::copy_file(e.path(), dir / e.path().filename().string());
    const std::string path =
        "PATH=" + fs::path(tarnwik_bin).parent_path().string() + ":/usr/bin:/bin";
    std::size_t ran = 0;
    for (const std::string& line : examples) {
        if (needs_sound_card(line))
            continue;
        SCOPED_TRACE(line);
        run_result r = run_program({"/bin/bash", "-o", "pipefail", "-c", line},
                                   {.cwd = dir.path, .env = {path}});
        EXPECT_EQ(r.status, 0) << r.err;
        if (line.find(" -v") == std::string::npos)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err, "");
        for (const std::string& name : outputs_of(line))
            EXPECT_GT(fs::file_size(dir / name), 0u) << name;
        ++ran;
    }
    // The extraction itself must find them.
    EXPECT_GE(ran, at_least);
}

TEST(docs, readme_examples_run_as_written)
{
    run_examples(readme_examples(), 10);
}

TEST(docs, manual_examples_run_as_written)
{
    run_examples(manual_examples(), 7);
}

TEST(docs, sound_card_examples_are_left_out_and_nothing_else)
{
    std::size_t played = 0;
    for (const auto& line : readme_examples())
        played += needs_sound_card(line);
    for (const auto& line : manual_examples())
        played += needs_sound_card(line);
    EXPECT_EQ(played, 3u) << "one in README.md, two in tarnwik(1)";
}

TEST(docs, manual_page_is_clean_for_mandoc)
{
    run_result r = run_program({"/usr/bin/mandoc", "-T", "lint", "-W", "warning",
                                (fs::path(MANUAL_DIR) / "tarnwik.1").string()});
    if (r.status == 127)
        GTEST_SKIP() << "mandoc is not installed";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

} // namespace
