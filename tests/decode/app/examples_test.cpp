// The examples of tarnwik-decode(1) and of the README's archivist's path
// run as written: each in a fresh folder holding the shipped example and
// recordings of it under the names the examples use, with the built
// programs first on PATH.
#include "decode_support.h"
#include "readme.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using script = std::vector<std::string>;

// roff's escapes in example text: \- is a hyphen, \e a backslash, \& nothing.
std::string unescaped(const std::string& roff)
{
    std::string out;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] != '\\' || i + 1 == roff.size()) {
            out += roff[i];
            continue;
        }
        const char c = roff[++i];
        if (c == '-')
            out += '-';
        else if (c == 'e')
            out += '\\';
        else if (c != '&')
            out += std::string("\\") + c;
    }
    return out;
}

// Every .nf ... .fi block of the EXAMPLES section.
std::vector<script> man_examples(const fs::path& page)
{
    std::vector<script> out;
    bool in_section = false, in_block = false;
    for (const std::string& l : lines_of(page)) {
        if (l.starts_with(".SH"))
            in_section = l == ".SH EXAMPLES";
        else if (in_section && l == ".nf") {
            in_block = true;
            out.emplace_back();
        } else if (in_section && l == ".fi")
            in_block = false;
        else if (in_block)
            out.back().push_back(unescaped(l));
    }
    return out;
}

bool is_command(const std::string& line)
{
    std::istringstream words(line);
    std::string first;
    words >> first;
    for (const char* program : {"tarnwik", "tarnwik-decode", "cat", "cmp"})
        if (first == program)
            return true;
    return false;
}

// The commands of the code blocks, from the archivist's path to the end of
// its section: each run of command lines one script.
std::vector<script> readme_examples(const fs::path& readme)
{
    std::vector<script> out;
    bool in_part = false;
    std::string part;
    for (const code_block& b : code_blocks(readme)) {
        if (b.subsection == "### The archivist's path") {
            in_part = true;
            part = b.section;
        }
        in_part = in_part && b.section == part;
        if (!in_part)
            continue;
        bool in_script = false;
        for (const std::string& l : b.lines) {
            const bool command = is_command(l);
            if (command && !in_script)
                out.emplace_back();
            if (command)
                out.back().push_back(l);
            in_script = command;
        }
    }
    return out;
}

struct example_folder {
    temp_dir source;
    example_folder()
    {
        fs::copy_file(fs::path(EXAMPLES_DIR) / "hello.bas", source / "hello.bas");
        for (const char* name : {"tape1.flac", "tape1-take1.flac", "tape1-take2.flac"})
            encode(source.path, {"-s", "44100", "-f", "flac"}, name, {"hello.bas"});
    }
};

void run_examples(const std::vector<script>& scripts, const char* where)
{
    ASSERT_FALSE(scripts.empty()) << "no examples found in " << where;
    example_folder f;
    const std::string path = "PATH=" + fs::path(DECODE_BIN).parent_path().string() + ":/usr/bin:/bin";
    for (const script& s : scripts) {
        temp_dir d;
        fs::copy(f.source.path, d.path);
        std::string text = "set -e\n";
        for (const std::string& l : s)
            text += l + "\n";
        const run_result r = run_program({"/bin/sh", "-c", text}, run_options{.cwd = d.path, .env = {path}});
        EXPECT_EQ(r.status, 0) << where << ":\n" << text << r.err;
    }
}

TEST(decode_examples, of_the_manual_page_run_as_written)
{
    run_examples(man_examples(MAN_PAGE), MAN_PAGE);
}

TEST(decode_examples, of_the_readme_run_as_written)
{
    run_examples(readme_examples(README_FILE), README_FILE);
}

TEST(decode_examples, manual_page_is_clean_for_mandoc)
{
    const run_result r = run_program({"/usr/bin/mandoc", "-T", "lint", "-W", "warning", MAN_PAGE});
    if (r.status == 127)
        GTEST_SKIP() << "mandoc is not installed";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

} // namespace
