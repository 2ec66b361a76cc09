// SIGINT, SIGTERM and SIGHUP stop the reading of the inputs: the decoder then
// finishes with what it has read (a second signal ends it at once).
#pragma once

namespace tarnwik::decode {

void catch_stop_signals();

// Whether one of those signals has come.
bool stop_requested();

} // namespace tarnwik::decode
