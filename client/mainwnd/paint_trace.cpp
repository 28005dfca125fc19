/*
 * Turns the first call into a clock reading on standard error, if the environment asks for one.
 */
#include "client/mainwnd/paint_trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace client {

namespace {
bool g_noted = false;
}  // namespace

void NoteListAreaPainted() {
  if (g_noted) return;
  // Set before the environment is read, so later calls skip that look-up even when the mark is
  // off.
  g_noted = true;
  const char* on = std::getenv("NIMBO_FIRST_PAINT");
  if (!on || !*on || std::strcmp(on, "0") == 0) return;
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  std::fprintf(stderr, "first paint %lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
  std::fflush(stderr);
}

}  // namespace client
