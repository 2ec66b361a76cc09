// SIGINT, SIGTERM and SIGHUP stop the reading of the inputs: the decoder then
// finishes with what it has read. A second signal ends it at once, first
// removing the temporary files it was writing.
#pragma once

namespace tarnwik::decode {

void catch_stop_signals();

// Whether one of those signals has come.
bool stop_requested();

// A temporary file, `name` in the folder `dirfd`, that a second stop signal
// removes before the program ends; the guard gives up its place when it
// goes. Names longer than a folder entry, or more temporaries at once than
// the run ever holds, are not kept.
struct removed_on_stop {
    int slot = -1;

    removed_on_stop() = default;
    removed_on_stop(int dirfd, const char* name);
    removed_on_stop(const removed_on_stop&) = delete;
    removed_on_stop& operator=(const removed_on_stop&) = delete;
    ~removed_on_stop();
};

} // namespace tarnwik::decode
