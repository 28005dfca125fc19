// Message throughput and send round trip of the frame plug-in, loaded with
// dlopen as the host loads it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/test_host.h"

namespace {

// Times the frame plug-in in two ways: how many posted messages per second reach a sink, and how
// long a single send takes to return. Both benchmarks use one shared running frame and attach a
// sink from their own stack, which they detach before it goes away. Posting does not wait for
// delivery, so the first benchmark watches the sink's counter to know when a batch is through.
struct counting_sink : IAsynMessageEvents {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Fixed counts: the sink lives on the stack, so counting must never delete it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnMessage(int32_t, void*, intptr_t) override {
    // A separate load and store, exact only while one thread delivers. The release pairs with the
    // acquire in the waiting loop.
    delivered.store(delivered.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return S_OK;
  }
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }
  std::atomic<uint64_t> delivered{0};
};

nimbo_test::running_frame& frame() {
  static nimbo_test::running_frame rf(NIMBO_BIN_DIR "/kframe.so");
  return rf;
}

// Items: messages posted and delivered; arg: posting threads.
void BM_PostDeliver(benchmark::State& state) {
  constexpr uint64_t kPerIteration = 1000000;
  const int posters = static_cast<int>(state.range(0));
  IAsynFrame* f = frame().frame();
  counting_sink sink;
  f->AttachMessageEvents(&sink);
  uint64_t target = 0;
  for (auto _ : state) {
    // Cumulative, because the sink's counter is never reset.
    target += kPerIteration;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
      threads.emplace_back([&, p] {
        // The first thread takes the remainder so the shares add up to the target; three posters
        // would send 333334, 333333 and 333333.
        uint64_t n = kPerIteration / static_cast<uint64_t>(posters) + (p == 0 ? kPerIteration % posters : 0);
        for (uint64_t i = 0; i < n; ++i) f->PostAsynMessage(&sink, 1, nullptr, static_cast<int32_t>(i));
      });
    }
    for (auto& t : threads) t.join();
    while (sink.delivered.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
  f->DetachMessageEvents(&sink);
  state.SetItemsProcessed(static_cast<int64_t>(target));
}
BENCHMARK(BM_PostDeliver)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One cross-thread send per iteration; the median of the single round trips.
void BM_SendRoundTrip(benchmark::State& state) {
  IAsynFrame* f = frame().frame();
  counting_sink sink;
  f->AttachMessageEvents(&sink);
  std::vector<double> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f->SendAsynMessage(&sink, 1, nullptr, nullptr);
    auto t1 = std::chrono::steady_clock::now();
    // Stops at the reserved capacity, so no reallocation disturbs the loop.
    if (samples.size() < samples.capacity()) samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  f->DetachMessageEvents(&sink);
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  }
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
