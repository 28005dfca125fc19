// Looks up the API host 20,000 times as every download and thumbnail
// handler, finished transfer and multipart task does (install_value, from
// the kept parse of "nimbo_install.ini"), and in the same iteration reads and
// parses the same file for each lookup, as every lookup did before the parse
// was kept. Counters: lookups/s of each and their ratio (kept / read each time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "logic/protocol/handler_pools.h"
#include "platform/install_config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kLookups = 20000;

void BM_ApiHostLookups(benchmark::State& state) {
  nimbo_test::temp_dir install;
  // The values an installation carries.
  nimbo_test::write_file(install / "nimbo_install.ini",
                         std::string("[install]\nsettings_key=") + nimbo_test::TEST_SETTINGS_KEY +
                             "\nstat_salt=" + nimbo_test::TEST_STAT_SALT +
                             "\napi_host=api.example.test\nupload_host=up.example.test\n"
                             "storage_host=storage.example.test\nshare_host=share.example.test\n"
                             "oauth_host=auth.example.test\ndiagnosis_host=diag.example.test\nredirect_uri=" +
                             nimbo_test::TEST_REDIRECT_URI + "\napp_key=" + nimbo_test::TEST_APP_KEY +
                             "\nother_app_key=other_key1\napp_secret=" + nimbo_test::TEST_APP_SECRET +
                             "\nupdate_url=https://update.example.test/nimboupdate_flax.xml\n");
  const std::string folder = install.str();
  platform::set_install_folder(folder);
  double kept_s = 0, read_s = 0;
  size_t sink = 0;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    for (int i = 0; i < kLookups; ++i) sink += logic::install_value(platform::INSTALL_API_HOST).size();
    auto t1 = clock_type::now();
    for (int i = 0; i < kLookups; ++i)
      sink += platform::install_config::load(folder)
                  .required(platform::INSTALL_SECTION, platform::INSTALL_API_HOST)
                  .size();
    auto t2 = clock_type::now();
    const double k = std::chrono::duration<double>(t1 - t0).count();
    const double r = std::chrono::duration<double>(t2 - t1).count();
    kept_s += k;
    read_s += r;
    state.SetIterationTime(k + r);
  }
  benchmark::DoNotOptimize(sink);
  platform::set_install_folder("");
  const double n = static_cast<double>(kLookups) * static_cast<double>(state.iterations());
  state.counters["kept_lookups_per_s"] = n / kept_s;
  state.counters["read_each_time_lookups_per_s"] = n / read_s;
  state.counters["ratio"] = read_s / kept_s;
}

}  // namespace

BENCHMARK(BM_ApiHostLookups)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
