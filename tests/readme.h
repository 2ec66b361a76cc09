// The examples a README or manual page shows: their lines, and README.md's
// indented code blocks with the headings they stand under.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

std::vector<std::string> lines_of(const std::filesystem::path& p);

struct code_block {
    std::string section;            // the "## " heading above it
    std::string subsection;         // the "### " heading above it in that section, or empty
    std::vector<std::string> lines; // without their indent
};

// Markdown's indented code blocks: lines indented four spaces or more, the
// first of them after a blank line.
std::vector<code_block> code_blocks(const std::filesystem::path& readme);
