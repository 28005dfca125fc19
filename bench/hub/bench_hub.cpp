// One scheduling round of the record hub with 20,000 queued records (half
// uploads, half downloads; 15 of each running, the rest waiting) beside the
// same round with 20 queued records (10 and 10, all running). Both hubs are
// built once; every iteration times a batch of rounds of each, in turn.
// Counters: ns per round of each and their ratio (many / few).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "client/transfer/record_wnd.h"
#include "platform/text.h"

namespace {

using namespace client;
using clock_type = std::chrono::steady_clock;

constexpr int kBatch = 1000;

class accepting_logic : public task_logic {
 public:
  bool Upload(int64_t, const std::u16string&, const std::u16string&) override { return true; }
  bool Download(int64_t, const std::u16string&, const std::u16string&, int64_t) override { return true; }
  bool CreateFolder(int64_t, const std::u16string&) override { return true; }
  bool Move(int64_t, const std::u16string&, const std::u16string&) override { return true; }
  bool Copy(int64_t, const std::u16string&, const std::u16string&) override { return true; }
  bool Delete(int64_t, const std::u16string&) override { return true; }
  bool GetConfigValue(const std::u16string&, std::u16string& value) override {
    value.clear();
    return true;
  }
  bool SetConfigValue(const std::u16string&, const std::u16string&) override { return true; }
};

struct hub_with {
  accepting_logic logic;
  CSpeedTracker speeds;
  std::unique_ptr<CRecordWnd> hub;

  explicit hub_with(int records) {
    record_hub_parts parts;
    parts.logic = &logic;
    parts.speeds = &speeds;
    hub = std::make_unique<CRecordWnd>(std::move(parts));
    for (int i = 0; i < records; ++i) {
      const std::u16string n = u"Projects\\report_" + platform::utf8_to_utf16(std::to_string(i));
      const bool up = i % 2 == 0;
      hub->AddRecord(up ? LIST_UPLOADS : LIST_DOWNLOADS,
                     MakeTaskRecord(up ? TASK_UPLOAD : TASK_DOWNLOAD, i + 1, n, u"/home/user/" + n, 1048576), false,
                     nullptr);
    }
    hub->SetEnabled(true);
    hub->Schedule();  // the first round starts 15 of each
  }

  double batch_seconds() {
    const auto t = clock_type::now();
    for (int i = 0; i < kBatch; ++i) hub->Schedule();
    return std::chrono::duration<double>(clock_type::now() - t).count();
  }
};

void BM_ScheduleRound(benchmark::State& state) {
  hub_with many(20000);
  hub_with few(20);
  double many_s = 0;
  double few_s = 0;
  int round = 0;
  for (auto _ : state) {
    if (round++ % 2 == 0) {
      many_s += many.batch_seconds();
      few_s += few.batch_seconds();
    } else {
      few_s += few.batch_seconds();
      many_s += many.batch_seconds();
    }
  }
  const double rounds = static_cast<double>(round) * kBatch;
  state.counters["many_ns_per_round"] = many_s / rounds * 1e9;
  state.counters["few_ns_per_round"] = few_s / rounds * 1e9;
  state.counters["ratio"] = many_s / few_s;
}
BENCHMARK(BM_ScheduleRound)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
