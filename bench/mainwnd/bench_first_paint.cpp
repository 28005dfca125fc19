// Start to first paint of the client program with a stored account, beside a
// bare GTK window program, both started the same way in turn on a private
// Xvfb (the end-to-end tests' GUI harness: the fake service in this process,
// a staged install, private HOME and XDG folders).
//
// Start: just before the program is spawned. First paint: the line
// "first paint <ns>" each writes on standard error, its CLOCK_MONOTONIC
// time; the client writes it (NIMBO_FIRST_PAINT set) once its main window
// has drawn its list area, the bare program at its window's first draw.
// The client signs in from the account an earlier start stored (seeded once)
// and is closed through its window after each start.
// Counters: milliseconds of each (medians) and their ratio (client / GTK).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/gui_harness.h"

namespace {

using nimbo_bench::clock_type;
using nimbo_bench::median;

constexpr char MAIN_TITLE[] = "云帆Oru";
constexpr auto LONGEST = std::chrono::seconds(30);

// The nanoseconds of the program's "first paint <ns>" line; none while absent.
std::optional<int64_t> first_paint_ns(const gui_e2e::child& c) {
  const std::string text = c.stderr_text();
  const size_t at = text.find("first paint ");
  if (at == std::string::npos) return std::nullopt;
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  return std::stoll(text.substr(at + 12, end - at - 12));
}

int64_t ns_of(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Milliseconds from the spawn to the first paint; -1 (with the reason on
// standard error) when it did not come or the program failed.
double start_to_first_paint(gui_e2e::harness& h, const std::vector<std::string>& argv, const std::string& name,
                            bool close_main_window) {
  const auto start = clock_type::now();
  auto c = h.start(argv, name);
  if (!c) return -1;
  // The line carries its own time: how often it is looked for does not count.
  std::optional<int64_t> painted;
  for (;;) {
    painted = first_paint_ns(*c);
    if (painted || c->wait(0) || clock_type::now() - start >= LONGEST) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!painted) painted = first_paint_ns(*c);
  if (!painted) {
    std::fprintf(stderr, "%s: no first paint\n%s\n", name.c_str(), c->stderr_text().c_str());
    return -1;
  }
  const double ms = static_cast<double>(*painted - ns_of(start)) / 1e6;
  if (close_main_window) {
    // Closed as a user closes it, so the next start finds everything stored.
    const auto w = h.wait_for_window(MAIN_TITLE, 10000);
    if (w) ui_test::x_close_window(w->id);
  }
  if (!c->wait(20000) || c->exit_code() != 0) {
    std::fprintf(stderr, "%s: did not end cleanly (%d)\n%s\n", name.c_str(), c->exit_code(), c->stderr_text().c_str());
    return -1;
  }
  return ms;
}

void BM_StartToFirstPaint(benchmark::State& state) {
  gui_e2e::harness h;
  if (!h.ready() || !h.seed_stored_account()) {
    state.SkipWithError("the harness or the stored account failed");
    return;
  }
  const char* before = getenv("NIMBO_FIRST_PAINT");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("NIMBO_FIRST_PAINT", "1", 1);
  const std::vector<std::string> client{(h.install() / "Nimbo_Oru").string()};
  const std::vector<std::string> bare{BARE_GTK_WINDOW};
  auto client_ms = [&] { return start_to_first_paint(h, client, "client", true); };
  auto bare_ms = [&] { return start_to_first_paint(h, bare, "bare", false); };

  // One start of each first, so that both find the files they read cached.
  bool ok = client_ms() > 0 && bare_ms() > 0;
  std::vector<double> client_all, bare_all;
  int round = 0;
  for (auto _ : state) {
    if (!ok) break;
    double c = -1, b = -1;
    nimbo_bench::in_turn(round++, [&] { c = client_ms(); }, [&] { b = bare_ms(); });
    if (c <= 0 || b <= 0) {
      ok = false;
      break;
    }
    client_all.push_back(c);
    bare_all.push_back(b);
    std::fprintf(stderr, "round %d: client %.1f ms, bare GTK window %.1f ms\n", round, c, b);
    state.SetIterationTime(c / 1000);
  }
  if (saved) setenv("NIMBO_FIRST_PAINT", saved->c_str(), 1);
  else unsetenv("NIMBO_FIRST_PAINT");
  if (!ok || client_all.empty()) {
    state.SkipWithError("a start failed");
    return;
  }
  const double c = median(client_all), b = median(bare_all);
  state.counters["client_ms"] = c;
  state.counters["bare_gtk_ms"] = b;
  state.counters["ratio"] = c / b;
  std::printf("start to first paint: client %.1f ms (aim: under 1000), bare GTK window %.1f ms, ratio %.2f (aim: at most 3)\n",
              c, b, c / b);
}
BENCHMARK(BM_StartToFirstPaint)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
