// A 10,000-entry folder opened in the client's main window, from the listing
// event (WM_FOLDER_LISTING arriving at the window: the folder stored into the
// tree cache and the record database, then the listing thread's hand-over,
// the list filled, sorted and laid out) to the end of the first paint that
// shows it; beside, in the same round, the logic's listing call alone for the
// same folder (call to the answer in the reply table).
//
// The whole client runs in this process on the headless screen: its own
// start-up (CNimboFlaxApp with the client's main window), signed in from a
// stored account, the component host and the real logic against the fake
// service over loopback (the end-to-end tests' GUI harness stages the
// install and seeds the account). Each round opens a new folder of 10,000
// files from the root, as a user does, so the listing is never answered from
// the cache; the logic's call is then made for that folder again.
// Counters: milliseconds of each (medians) and their ratio (window / logic);
// of the window's, the handlers of the event (the folder stored) and of the
// hand-over (the list filled and laid out), and the paint.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "client/app/app_startup.h"
#include "client/app/logic_events.h"
#include "client/app/main_window_factory.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/install_config.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "tests/e2e/gui_harness.h"

namespace {

using nimbo_bench::clock_type;
using nimbo_bench::median;

constexpr int kEntries = 10000;
constexpr int kRounds = 7;
constexpr uint32_t kLongestMs = 60000;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::u16string folder_name(int round) { return u"many" + platform::utf8_to_utf16(std::to_string(round)); }

// The stored account must do: no dialog is shown.
class no_dialog : public client::sign_in_dialog {
 public:
  client::sign_in_outcome run(client::sign_in_answer&) override { return client::sign_in_outcome::not_shown; }
};

// Runs this thread's messages as the program's loop does; `before` sees each
// before it is dispatched, `after` after. True once `after` says so, false at
// the time limit or the quit message.
bool pump(const std::function<void(const ui::MSG&)>& before, const std::function<bool(const ui::MSG&)>& after,
          uint32_t limit_ms = kLongestMs) {
  const auto end = clock_type::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    ui::MSG m;
    if (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) {
      if (m.message == ui::WM_QUIT) return false;
      if (before) before(m);
      if (!ui::run_pretranslate_hooks(m)) {
        ui::translate_message(&m);
        ui::dispatch_message(&m);
      }
      if (after && after(m)) return true;
      continue;
    }
    if (clock_type::now() >= end) return false;
    ui::wait_message(20);
  }
}

// Runs messages until none has come for `quiet_ms` (the zoom transition and
// the other timers done).
void settle(uint32_t quiet_ms = 300) {
  const auto end = clock_type::now() + std::chrono::milliseconds(kLongestMs);
  while (clock_type::now() < end && ui::wait_message(quiet_ms)) {
    ui::MSG m;
    while (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) {
      if (!ui::run_pretranslate_hooks(m)) {
        ui::translate_message(&m);
        ui::dispatch_message(&m);
      }
    }
  }
}

// The client started in this process on the headless screen.
class client_in_process {
 public:
  explicit client_in_process(const std::filesystem::path& install) {
    platform::set_program_directory(install.string());
    platform::set_install_folder(install.string());
    ui::init_headless(ui::SIZE{1280, 1024});
    client::set_main_window_maker([this](const ui::RECT& r) -> ui::HWND {
      auto w = std::make_unique<client::CMainWnd>();
      if (!w->CreateMainWindow(r)) return nullptr;
      wnd_ = std::move(w);
      return wnd_->hwnd();
    });
    client::startup_hooks hooks;
    hooks.dialog = &dialog_;
    hooks.fatal = [](const std::u16string& text) {
      std::fprintf(stderr, "start-up: %s\n", platform::utf16_to_utf8(text).c_str());
    };
    app_.InitInstance({}, hooks);
  }
  ~client_in_process() {
    app_.ExitInstance();
    wnd_.reset();
    client::set_main_window_maker({});
  }
  client_in_process(const client_in_process&) = delete;
  client_in_process& operator=(const client_in_process&) = delete;

  client::CMainWnd* window() const { return app_.main_window() ? wnd_.get() : nullptr; }

 private:
  no_dialog dialog_;
  client::CNimboFlaxApp app_;
  std::unique_ptr<client::CMainWnd> wnd_;
};

// Where the window's time went: its handlers of the listing event and of
// the listing thread's hand-over, and the paint.
struct window_split {
  double store_ms = 0, layout_ms = 0, paint_ms = 0;
};

// Opens the folder from the root; milliseconds from the listing event to the
// end of the first paint of the filled list, -1 when it did not come.
double open_folder(client::CMainWnd& w, const std::u16string& folder, window_split& split) {
  if (!w.Navigate(folder, 0, 0)) return -1;
  std::optional<clock_type::time_point> event, painted;
  clock_type::time_point dispatched;
  const bool shown = pump(
      [&](const ui::MSG& m) {
        dispatched = clock_type::now();
        if (!event && m.hwnd == w.hwnd() && m.message == client::WM_FOLDER_LISTING) event = dispatched;
      },
      [&](const ui::MSG& m) {
        if (!event || m.hwnd != w.hwnd()) return false;
        const double ms = ms_between(dispatched, clock_type::now());
        if (m.message == client::WM_FOLDER_LISTING) split.store_ms += ms;
        if (m.message == client::WM_LISTING_LOADED) split.layout_ms += ms;
        if (m.message != ui::WM_PAINT) return false;
        split.paint_ms = ms;
        if (w.m_loading || w.ShownFolder() != folder || w.list().GetItemCount() != kEntries) return false;
        painted = clock_type::now();
        return true;
      });
  if (!shown) {
    std::fprintf(stderr, "%s: not shown (event %d, %d items, loading %d, failed %d)\n",
                 platform::utf16_to_utf8(folder).c_str(), event.has_value(), w.list().GetItemCount(), w.m_loading,
                 w.m_failed.load());
    return -1;
  }
  return ms_between(*event, *painted);
}

// The logic's listing of the folder alone: milliseconds from the call to the
// answer in the reply table; -1 when it failed.
double logic_listing(client::CMainWnd& w, const std::u16string& folder) {
  const auto id = static_cast<int64_t>(w.NextRequestId());
  client::reply_table_register(id);
  const auto start = clock_type::now();
  if (client::CNimboMgr::Instance()->ListFolder(id, folder, 1, u"") != 1) {
    client::reply_table_remove(id);
    return -1;
  }
  uint32_t wait_result = client::REPLY_WAIT_TIMEOUT;
  const auto list = client::reply_table_wait(id, kLongestMs, &wait_result);
  const auto end = clock_type::now();
  client::reply_table_remove(id);
  if (!list || list->size() != static_cast<size_t>(kEntries)) {
    std::fprintf(stderr, "logic listing: %zu entries (status %d)\n", list ? list->size() : 0,
                 client::reply_table_status(id));
    return -1;
  }
  return ms_between(start, end);
}

void BM_Folder10kToPaintedList(benchmark::State& state) {
  gui_e2e::harness h;
  if (!h.ready() || !h.seed_stored_account()) {
    state.SkipWithError("the harness or the stored account failed");
    return;
  }
  for (int r = 0; r < kRounds; ++r)
    h.cloud().put_many_files("/" + platform::utf16_to_utf8(folder_name(r)), kEntries, 64);

  client_in_process client(h.install());
  client::CMainWnd* w = client.window();
  if (!w) {
    state.SkipWithError("the client did not start");
    return;
  }
  // The root listed (the folders of the rounds).
  if (!pump(nullptr, [&](const ui::MSG&) { return w->m_started && !w->m_loading && w->list().GetItemCount() >= kRounds; })) {
    state.SkipWithError("the root was not listed");
    return;
  }
  settle();

  std::vector<double> window_ms, logic_ms, store_ms, layout_ms, paint_ms;
  int round = 0;
  for (auto _ : state) {
    if (round >= kRounds) break;
    const std::u16string folder = folder_name(round++);
    window_split split;
    const double shown = open_folder(*w, folder, split);
    settle();
    const double answered = shown > 0 ? logic_listing(*w, folder) : -1;
    settle();
    if (shown <= 0 || answered <= 0) {
      state.SkipWithError("a listing failed");
      return;
    }
    window_ms.push_back(shown);
    logic_ms.push_back(answered);
    store_ms.push_back(split.store_ms);
    layout_ms.push_back(split.layout_ms);
    paint_ms.push_back(split.paint_ms);
    std::fprintf(stderr,
                 "round %d: event to painted list %.1f ms (stored %.1f, laid out %.1f, painted %.1f), logic's listing "
                 "%.1f ms\n",
                 round, shown, split.store_ms, split.layout_ms, split.paint_ms, answered);
    state.SetIterationTime(shown / 1000);
    // Back to the root, from the cache.
    w->Navigate(u".", 0, 0);
    settle();
  }
  const double a = median(window_ms), b = median(logic_ms);
  state.counters["event_to_painted_ms"] = a;
  state.counters["logic_listing_ms"] = b;
  state.counters["store_ms"] = median(store_ms);
  state.counters["layout_ms"] = median(layout_ms);
  state.counters["paint_ms"] = median(paint_ms);
  state.counters["ratio"] = a / b;
  std::printf("10,000 entries: event to painted list %.1f ms, logic's listing %.1f ms, ratio %.2f (aim: at most 1)\n", a,
              b, a / b);
}
BENCHMARK(BM_Folder10kToPaintedList)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
