// A start-up timing mark for benchmarks. With NIMBO_FIRST_PAINT set to
// anything but "" or "0", the first time the main window has drawn its list
// area it writes one line on standard error:
//
//   first paint <ns>
//
// <ns> being CLOCK_MONOTONIC in nanoseconds (the clock of
// std::chrono::steady_clock), so another process can time the start-up
// against its own clock. Off by default; off, it costs one flag test per
// paint and reads the environment once.
#pragma once

namespace client {

// Called by the main window after each drawing of its list area (UI thread).
void NoteListAreaPainted();

}  // namespace client
