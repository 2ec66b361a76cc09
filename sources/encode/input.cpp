#include "encode/input.h"

#include "abc/cas_block.h"
#include "abc/diagnostics.h"
#include "abc/national_text.h"
#include "abc/stream.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sys/stat.h>
#include <vector>

namespace tarnwik::encode {

bool is_stdio(const char* name)
{
    return name == nullptr || name[0] == '\0' || std::strcmp(name, "-") == 0;
}

namespace {

enum class char_kind { equals, name, other };

// The word's characters, classified for the backward scan. In a
// multibyte locale the word is decoded first, so that a national letter
// counts as the letter it is; bytes that form no character count as other.
struct character {
    std::size_t pos;
    char_kind kind;
};

std::vector<character> classify(std::string_view word)
{
    std::vector<character> chars;
    auto kind_of = [](wint_t c, bool alnum) {
        return c == L'=' ? char_kind::equals
                         : (c == L'.' || alnum) ? char_kind::name : char_kind::other;
    };
    if (MB_CUR_MAX == 1) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            auto b = static_cast<unsigned char>(word[i]);
            chars.push_back({i, kind_of(b, std::isalnum(b))});
        }
        return chars;
    }
    std::mbstate_t st{};
    for (std::size_t i = 0; i < word.size();) {
        wchar_t wc;
        std::size_t n = std::mbrtowc(&wc, word.data() + i, word.size() - i, &st);
        if (n == 0 || n > word.size() - i) {
            chars.push_back({i, char_kind::other});
            st = {};
            ++i;
        } else {
            chars.push_back({i, kind_of(static_cast<wint_t>(wc), std::iswalnum(static_cast<wint_t>(wc)))});
            i += n;
        }
    }
    return chars;
}

} // namespace

input_word split_input_word(std::string_view word)
{
    // Only the last '=' counts, and only when dots and alphanumerics alone
    // follow it; without one the name is the word's trailing such run.
    std::size_t cut = word.size(), outname = 0;
    auto chars = classify(word);
    for (std::size_t k = chars.size(); k-- > 0;) {
        if (chars[k].kind == char_kind::equals) {
            cut = chars[k].pos;
            outname = cut + 1;
            break;
        }
        if (chars[k].kind == char_kind::other) {
            outname = k + 1 < chars.size() ? chars[k + 1].pos : word.size();
            break;
        }
    }
    input_word w;
    w.file = word.substr(0, cut);
    w.is_stdin = is_stdio(w.file.c_str());
    if (outname < word.size())
        w.name_source = word.substr(outname);
    else
        w.name_source = w.is_stdin ? "stdin" : w.file;
    return w;
}

namespace {

// Past this an input cannot fit a tape file even as UTF-8, whose letters take
// two bytes each: it is refused without being read to its end.
constexpr std::uint64_t read_limit = 2 * std::uint64_t{max_records} * abc_record_size;

// The machines' text of a UTF-8 input; gives the first character they cannot
// hold, naming its line.
file_error national_text(const std::string& name, std::span<const std::uint8_t> utf8,
                         std::vector<std::uint8_t>& text)
{
    const auto fault = abc_text_from_utf8(utf8, text);
    if (!fault)
        return {};
    if (fault->not_utf8)
        return {name, formatted("line %zu: not UTF-8 (byte 0x%02X)", fault->line,
                                static_cast<unsigned>(fault->character))};
    const auto c = static_cast<std::uint32_t>(fault->character);
    // The character itself too, as the input spells it, where it prints.
    if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
        return {name, formatted("line %zu: no ABC character for U+%04X", fault->line, c)};
    return {name, formatted("line %zu: no ABC character for '%.*s' (U+%04X)", fault->line,
                            static_cast<int>(fault->size),
                            reinterpret_cast<const char*>(utf8.data() + fault->at), c)};
}

} // namespace

file_error prepare_input(const input_word& word, bool utf8, prepared_input& in)
{
    in.name = word.is_stdin ? "stdin" : word.file;
    if (mangle_name(in.mangled_name, word.name_source) != 0)
        return {in.name, "invalid ABC output filename: " + word.name_source};

    file_ptr owned;
    std::FILE* f = stdin;
    if (!word.is_stdin) {
        owned.reset(std::fopen(word.file.c_str(), "rb"));
        if (!owned) {
            const int err = errno; // before the name is copied
            return {in.name, std::strerror(err)};
        }
        f = owned.get();
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0) {
        in.identified = true;
        in.dev = st.st_dev;
        in.ino = st.st_ino;
    }
    const auto too_large = [&] {
        return file_error{in.name, formatted("too large: a file holds at most %u records of %zu bytes",
                                             max_records, abc_record_size)};
    };
    std::vector<std::uint8_t> contents;
    if (int err = read_stream(f, contents, read_limit))
        return err == EFBIG ? too_large() : file_error{in.name, std::strerror(err)};
    if (utf8) {
        std::vector<std::uint8_t> text;
        if (file_error e = national_text(in.name, contents, text))
            return e;
        contents = std::move(text);
    }
    auto file = make_abcfile(contents);
    if (!file || file->image.size() / abc_record_size > max_records)
        return too_large();
    in.file = std::move(*file);
    return {};
}

file_error prepare_inputs(std::span<char*> words, bool utf8, std::vector<prepared_input>& inputs)
{
    std::vector<input_word> split;
    int stdin_words = 0;
    for (const char* w : words) {
        split.push_back(split_input_word(w));
        stdin_words += split.back().is_stdin;
    }
    if (stdin_words > 1)
        return {"stdin", "standard input given more than once"};
    for (const auto& w : split)
        if (file_error e = prepare_input(w, utf8, inputs.emplace_back()))
            return e;
    return {};
}

file_error check_output_not_input(const char* outputfile, std::span<const prepared_input> inputs)
{
    struct stat st;
    if (is_stdio(outputfile) || stat(outputfile, &st) != 0)
        return {};
    for (const auto& in : inputs)
        if (in.identified && in.dev == st.st_dev && in.ino == st.st_ino)
            return {outputfile, "output file is also an input"};
    return {};
}

} // namespace tarnwik::encode
