/*
 * Splits a text file into lines and gathers its indented code blocks in one pass, carrying the
 * headings and the previous line's state along. A file that cannot be opened gives no lines, hence
 * no blocks.
 */
#include "readme.h"

#include <fstream>

std::vector<std::string> lines_of(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<code_block> code_blocks(const std::filesystem::path& readme)
{
    std::vector<code_block> blocks;
    std::string section, subsection;
    bool in_block = false, after_blank = true;
    for (const std::string& line : lines_of(readme)) {
        if (line.starts_with("## ")) {
            section = line;
            subsection.clear();
        } else if (line.starts_with("### ")) {
            subsection = line;
        }
        const std::size_t text = line.find_first_not_of(' ');
        const bool indented = text != std::string::npos && text >= 4;
        // A blank line is not code, so it ends a block: code, blank, code gives two blocks.
        const bool code = indented && (in_block || after_blank);
        if (code && !in_block)
            blocks.push_back({section, subsection, {}});
        if (code)
            blocks.back().lines.push_back(line.substr(text));
        in_block = code;
        after_blank = text == std::string::npos;
    }
    return blocks;
}
