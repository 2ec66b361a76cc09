/*
 * Gives readers one way to read and seek over two kinds of input. A plain file is read with pread
 * at start + pos, while a stream is read once, in order, into held, where held_from gives the
 * stream offset of its first byte. Reads advance pos and seeks set it; on a stream both pull in
 * more bytes as needed, and reads drop old ones. Once ended is set, nothing more is asked of the
 * system.
 */
#include "decode/input/input_stream.h"

#include "decode/input/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwik::decode {

namespace {

// Bytes asked of the system at a time.
constexpr std::size_t read_chunk = 64 * 1024;

// Bytes of a stream dropped from the front at a time, at least.
constexpr std::size_t dropped = 1 << 20;

// Reads what has come of a stream, at most `most` bytes, waiting only for
// the first; false once there is no more.
bool take_more(input_stream& in, std::size_t most)
{
    if (in.ended)
        return false;
    // The buffer grows by the full request, then shrinks to what came: if 300 bytes of 65536
    // arrive, held ends up 300 longer.
    const std::size_t old = in.held.size();
    in.held.resize(old + most);
    for (;;) {
        const ssize_t n = ::read(in.fd, in.held.data() + old, most);
        if (n > 0) {
            in.held.resize(old + static_cast<std::size_t>(n));
            return true;
        }
        in.held.resize(old);
        if (n < 0 && errno == EINTR && !stop_requested())
            continue;
        // EINTR gets this far only when a stop was asked for, which ends the input without
        // counting as an error.
        if (n < 0 && errno != EINTR)
            in.error = errno;
        in.ended = true;
        return false;
    }
}

// Reads from a plain file at the place of the next read.
std::size_t read_file_at(input_stream& in, std::span<std::uint8_t> to)
{
    std::size_t n = 0;
    while (n < to.size() && !in.ended) {
        // pread leaves the descriptor's own offset alone, so pos by itself decides the place. It
        // may return less than asked, hence the loop.
        const ssize_t r = ::pread(in.fd, to.data() + n, to.size() - n,
                                  static_cast<off_t>(in.start + in.pos + n));
        if (r > 0) {
            n += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR && !stop_requested())
            continue;
        if (r < 0)
            in.error = errno;
        // Reaching the end of the file does not set ended, so a reader can still seek back and
        // read again.
        if (r < 0 || stop_requested())
            in.ended = true;
        break;
    }
    in.pos += n;
    return n;
}

// Drops what lies further back than the history a reader may seek to.
void drop_history(input_stream& in)
{
    // The unlimited case is tested first because the sum would wrap. Erasing moves all that
    // remains, so it is done in large steps: with a history of 1000 and held_from 0, nothing goes
    // until pos is 1049576, and then 1048576 bytes go at once.
    if (in.history == UINT64_MAX || in.pos < in.held_from + in.history + dropped)
        return;
    const auto dead = static_cast<std::size_t>(
        std::min<std::uint64_t>(in.pos - in.history - in.held_from, in.held.size()));
    in.held.erase(in.held.begin(), in.held.begin() + static_cast<std::ptrdiff_t>(dead));
    in.held_from += dead;
}

} // namespace

bool is_stdin_word(const char* word)
{
    return std::string_view(word) == "-";
}

std::string input_name(const char* word)
{
    return is_stdin_word(word) ? "stdin" : word;
}

input_stream open_input(const char* word)
{
    input_stream in;
    in.name = input_name(word);
    if (is_stdin_word(word)) {
        in.fd = STDIN_FILENO;
    } else {
        in.owned = unique_fd(::open(word, O_RDONLY | O_CLOEXEC));
        in.fd = in.owned.fd;
    }
    // An input that cannot be read has ended before its first byte.
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        in.error = in.fd >= 0 && S_ISDIR(st.st_mode) ? EISDIR : errno;
        in.ended = true;
        return in;
    }
    // Standard input may be a file opened at some place: it begins there.
    const off_t at = S_ISREG(st.st_mode) ? lseek(in.fd, 0, SEEK_CUR) : -1;
    // Pipes, terminals and devices have -1 here and are read as streams. For a file already read
    // up to offset 128, start is 128 and pos 0 means that byte.
    if (at >= 0) {
        in.seekable = true;
        in.start = static_cast<std::uint64_t>(at);
    }
    return in;
}

input_stream memory_input(std::span<const std::uint8_t> bytes, std::string name)
{
    input_stream in;
    in.name = std::move(name);
    in.held.assign(bytes.begin(), bytes.end());
    // With ended set, take_more returns before it would read from descriptor -1.
    in.ended = true;
    return in;
}

std::size_t read_input(input_stream& in, std::span<std::uint8_t> to)
{
    if (in.seekable)
        return read_file_at(in, to);
    const std::uint64_t held_end = in.held_from + in.held.size();
    if (in.pos < in.held_from || in.pos > held_end)
        return 0;
    // With a unit set, one unit is enough to stop waiting, so a live recording is handed on as it
    // arrives.
    const std::size_t wait_for = in.unit ? std::min(to.size(), in.unit) : to.size();
    while (in.held_from + in.held.size() < in.pos + wait_for && take_more(in, read_chunk)) {
    }
    const auto have = static_cast<std::size_t>(in.held_from + in.held.size() - in.pos);
    std::size_t n = std::min(to.size(), have);
    // A partial unit stays in held for the next read: with a unit of 4 and 10 bytes there, 8 are
    // given. After the end no more can complete it, so the odd tail is given too.
    if (in.unit && n < to.size() && !in.ended)
        n -= n % in.unit;
    std::copy_n(in.held.begin() + static_cast<std::ptrdiff_t>(in.pos - in.held_from), n, to.begin());
    in.pos += n;
    drop_history(in);
    return n;
}

bool seek_input(input_stream& in, std::uint64_t to)
{
    if (!in.seekable) {
        // The first test also keeps the subtraction from wrapping below zero.
        if (to < in.held_from || to - in.held_from > in.held.size() + seek_reach)
            return false;
        while (in.held_from + in.held.size() < to && take_more(in, read_chunk)) {
        }
        // The stream ended before the target. pos is unchanged, and what was read stays in held.
        if (in.held_from + in.held.size() < to)
            return false;
    }
    in.pos = to;
    return true;
}

// The span points into held, so it is good only until held next changes. For a stream, held must
// still begin at the first byte.
std::span<const std::uint8_t> input_prefix(input_stream& in, std::size_t most)
{
    if (in.seekable) {
        in.held.resize(most);
        const std::uint64_t pos = in.pos;
        // For a file held is only a buffer here, and read_file_at moves pos, so pos is saved and
        // put back.
        in.pos = 0;
        in.held.resize(read_file_at(in, in.held));
        in.pos = pos;
        return in.held;
    }
    while (in.held.size() < most && take_more(in, most - in.held.size())) {
    }
    return std::span(in.held).first(std::min(most, in.held.size()));
}

std::span<const std::uint8_t> read_whole(input_stream& in, std::size_t most)
{
    if (in.seekable) {
        const std::uint64_t pos = in.pos;
        in.pos = 0;
        in.held.clear();
        // A chunk that comes back short means the end, a failure or a stop. Whole chunks can
        // overshoot: with most at 100000, up to 131072 bytes are held and the span is cut to
        // 100000.
        for (std::size_t got = read_chunk; got == read_chunk && in.held.size() < most;) {
            in.held.resize(in.held.size() + read_chunk);
            got = read_file_at(in, std::span(in.held).last(read_chunk));
            in.held.resize(in.held.size() - read_chunk + got);
        }
        in.pos = pos;
    } else {
        while (in.held.size() < most && take_more(in, read_chunk)) {
        }
    }
    return std::span(in.held).first(std::min(most, in.held.size()));
}

std::uint64_t input_length(const input_stream& in)
{
    // Asked afresh at each call, so a file still growing gives its present size. A file of 1000
    // bytes begun at 128 has length 872; one now shorter than start counts as unknown, since the
    // difference would wrap.
    struct stat st;
    if (!in.seekable || fstat(in.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < in.start)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(st.st_size) - in.start;
}

} // namespace tarnwik::decode
