#include "encode/encoder.h"

#include "abc/diagnostics.h"
#include "encode/modulator.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sys/stat.h>
#include <vector>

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

prepared_input prepare_input(const input_word& word)
{
    prepared_input in;
    in.name = word.is_stdin ? "stdin" : word.file;
    if (mangle_name(in.mangled_name, word.name_source) != 0)
        fail("%s: invalid ABC output filename: %s", in.name.c_str(),
             word.name_source.c_str());

    file_ptr owned;
    std::FILE* f = stdin;
    if (!word.is_stdin) {
        owned.reset(std::fopen(word.file.c_str(), "rb"));
        if (!owned)
            fail("%s: %s", in.name.c_str(), std::strerror(errno));
        f = owned.get();
    }
    struct stat st;
    if (fstat(fileno(f), &st) == 0) {
        in.identified = true;
        in.dev = st.st_dev;
        in.ino = st.st_ino;
    }
    std::vector<std::uint8_t> contents;
    if (int err = read_input(f, contents))
        fail("%s: %s", in.name.c_str(), std::strerror(err));
    auto file = make_abcfile(contents);
    if (!file)
        fail("%s: %s", in.name.c_str(), std::strerror(EFBIG));
    in.file = std::move(*file);
    return in;
}

void encode_block(output& out, const SF_INFO& sfinfo, cas_block_info& cbi)
{
    if (is_sndformat(sfinfo.format)) {
        modulate(out.sound.sink, sfinfo, cbi);
        return;
    }
    auto bytes = block_bytes(cbi.blk);
    if (sfinfo.format == format_blk) {
        write_raw(out, bytes.subspan(cas_blktype_offset, cas_etx_offset - cas_blktype_offset));
    } else {
        write_raw(out, bytes);
        // Idle time between blocks as 0xFF bytes, three times as long after
        // the header block. Snapped rates never exceed the clock's 93750.
        static const std::vector<std::uint8_t> idle(93750 / 16, 0xFF);
        std::uint32_t postgap = (cbi.block_nr < 0 ? 3u : 1u) * cbi.baudrate / 16;
        write_raw(out, std::span(idle).first(postgap));
    }
    flush_raw(out);
}

void process_input_file(output& out, const SF_INFO& sfinfo, prepared_input& in,
                        std::uint32_t baudrate, bool first, bool verbose)
{
    cas_block_info cbi{};
    cbi.filename = in.name.c_str();
    cbi.mangled_name = in.mangled_name;
    cbi.data = in.file.image;
    cbi.data_blocks = static_cast<std::uint32_t>(in.file.image.size() / abc_record_size);

    if (is_sndformat(sfinfo.format)) {
        if (first) {
            cbi.baudrate = baudrate;
            cbi.divisor = fudge_baudrate(cbi.baudrate);
            set_title(out.sound, cbi);
        } else {
            insert_silence(out.sound, sfinfo, 5);
        }
    }

    cbi.baudrate = abc80_baudrate;
    cbi.divisor = 0;
    cas_format_header(cbi);
    encode_block(out, sfinfo, cbi);

    cbi.baudrate = baudrate;
    cbi.divisor = fudge_baudrate(cbi.baudrate);
    if (verbose)
        std::fprintf(stderr, "%s: %s: ABC name \"%.11s\", %u records, %s, %u baud\n", _progname,
                     in.name.c_str(), reinterpret_cast<const char*>(cbi.mangled_name.data()),
                     cbi.data_blocks, in.file.text ? "text" : "binary", cbi.baudrate);

    for (std::uint32_t i = 0; i < cbi.data_blocks; ++i) {
        ++cbi.block_nr;
        std::copy_n(cbi.data.begin() + cbi.offset, abc_record_size, cbi.blk.data.begin());
        cas_format_block(cbi);
        encode_block(out, sfinfo, cbi);
        cbi.offset += abc_record_size;
    }
    in.file = {};
}
