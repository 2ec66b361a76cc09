// The bytes of one input as they come: a file, or standard input, which may
// be a pipe that a recorder is still writing. A file is read where it is
// asked; a stream that cannot seek is read once, and what has come is held
// only as far back as a reader may still seek.
#pragma once

#include "abc/stream.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarnwik::decode {

struct input_stream {
    std::string name;       // for messages: the file, or "stdin"
    unique_fd owned;        // the file, when it is not standard input
    int fd = -1;
    bool seekable = false;  // a plain file: read where asked
    std::uint64_t start = 0; // its offset where the input begins
    // A stream: bytes [held_from, held_from + held.size()) of it.
    std::vector<std::uint8_t> held;
    std::uint64_t held_from = 0;
    bool ended = false;     // no more bytes: the end, a failed read, or a stop asked for
    int error = 0;          // errno of a failed read
    // Where the next read begins.
    std::uint64_t pos = 0;
    // 0: a read waits for all it asks. Otherwise it gives what has come, in
    // whole units of this many bytes, waiting only for the first.
    std::size_t unit = 0;
    // What lies further back than this before the place of the next read
    // may be dropped; while a header is read, nothing is.
    std::uint64_t history = UINT64_MAX;
};

// "-" is standard input. An input that cannot be opened has ended, its
// `error` telling why.
input_stream open_input(const char* word);

// A stream of bytes already in memory, whole.
input_stream memory_input(std::span<const std::uint8_t> bytes, std::string name);

bool is_stdin_word(const char* word);

// The input as messages name it: the file, or "stdin".
std::string input_name(const char* word);

// Up to to.size() bytes from `pos` on: fewer only at the end, or by `unit`.
// Nothing from before what a stream still holds, nor from beyond what it
// has read so far (a reader looking for the end of a stream of unknown
// length).
std::size_t read_input(input_stream& in, std::span<std::uint8_t> to);

// Moves the place of the next read; false where a stream cannot go: back
// before what it still holds, or further on than `seek_reach` past what has
// come (what lies between is read first). A reader that skips a chunk gets
// there; one that looks for the end of a stream still coming is told no at
// once, rather than given nothing there for as long as it cares to search.
bool seek_input(input_stream& in, std::uint64_t to);
constexpr std::uint64_t seek_reach = 1 << 20;

// The first bytes of the input, up to `most`, held; the place of the next
// read stays where it is.
std::span<const std::uint8_t> input_prefix(input_stream& in, std::size_t most);

// Every byte of the input, from its start, held: up to `most` of them.
std::span<const std::uint8_t> read_whole(input_stream& in, std::size_t most);

// The input's length where it is known, or UINT64_MAX for a stream.
std::uint64_t input_length(const input_stream& in);

} // namespace tarnwik::decode
