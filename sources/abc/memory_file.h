// Sound files in memory, through libsndfile's virtual I/O: the decoder reads
// its input from the bytes it has read once; the encoder builds a file there
// when standard output is a pipe and the container needs seeking.
#pragma once

#include <cstdint>
#include <memory>
#include <sndfile.h>
#include <span>
#include <vector>

struct sndfile_closer {
    void operator()(SNDFILE* sf) const { sf_close(sf); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

// The file's bytes and the stream's position in them. A stream opened for
// reading reads `bytes` (not owned); one opened for writing writes into
// `written`, which `bytes` then shows. It must stay where it is while a
// stream is open on it.
struct memory_file {
    std::span<const std::uint8_t> bytes;
    std::vector<std::uint8_t> written{};
    sf_count_t pos = 0;
};

// Opens a libsndfile stream on the file, from its start, in `mode`
// (SFM_READ or SFM_WRITE). Null on failure, as sf_open gives it.
sndfile_ptr open_memory_file(memory_file& file, int mode, SF_INFO& info);
