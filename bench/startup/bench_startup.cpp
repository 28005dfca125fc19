// How soon the logic starts what it is asked for, against the fake service
// in its own process over plain HTTP:
//  - start-up: from loading kdm.so (host start, user folder, sign-in) to the
//    first listing's result, and from the sign-in call to that result, the
//    listing being asked for right after the sign-in as the client does;
//  - call to result of a listing of a small folder and of a 4 KiB download,
//    one at a time, each an upper bound of the time to its start.
// The reference is libcurl in this process asking for the same address on a
// kept connection; the ratios are reference / logic (1 = no overhead).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "logic/logic_interfaces.h"
#include "logic/tests/logic_test_support.h"
#include "platform/text.h"
#include "tests/support/client_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using nimbo_bench::clock_type;
using nimbo_bench::median;

constexpr auto LONGEST = std::chrono::seconds(20);
constexpr int CALLS = 30;
constexpr size_t SMALL_FILE = 4096;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class timed_sink : public logic_test::recording_sink {
 public:
  HRESULT OnListFolderResult(int64_t id, int32_t error, BSTR, const std::vector<ListingEntry>*,
                             const ListingEntry*) override {
    results.put(id, error);
    return S_OK;
  }
  HRESULT OnDownloadResult(int64_t id, int32_t error, BSTR) override {
    results.put(id, error);
    return S_OK;
  }
  HRESULT OnProgress(int64_t, int64_t, int64_t) override { return S_OK; }
  HRESULT OnProgressEx(int64_t, int32_t, BSTR, int64_t, int64_t) override { return S_OK; }
  HRESULT OnTransferStat(const transfer_stat_record*) override { return S_OK; }
  HRESULT OnDownloadResultEx(int64_t, int32_t, BSTR, BSTR) override { return S_OK; }
  nimbo_bench::timed_results results;
};

// Milliseconds from `start` to the result of `id`; -1 when it failed or
// did not come.
double ms_to_result(timed_sink& sink, int64_t id, clock_type::time_point start) {
  int32_t error = -1;
  clock_type::time_point at;
  if (!sink.results.wait(id, LONGEST, error, at) || error != 0) {
    std::fprintf(stderr, "request %lld: result %d\n", static_cast<long long>(id), error);
    return -1;
  }
  return ms_between(start, at);
}

// libcurl on one easy handle, so the connection is kept between requests.
class curl_reference {
 public:
  curl_reference() : easy_(curl_easy_init()) {
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  }
  ~curl_reference() { curl_easy_cleanup(easy_); }
  curl_reference(const curl_reference&) = delete;
  curl_reference& operator=(const curl_reference&) = delete;
  // Milliseconds of one GET; -1 unless it was answered 200.
  double get(const std::string& url) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    const auto start = clock_type::now();
    if (curl_easy_perform(easy_) != CURLE_OK) return -1;
    const double ms = ms_between(start, clock_type::now());
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 ? ms : -1;
  }

 private:
  CURL* easy_;
};

void BM_StartupAndCallLatency(benchmark::State& state) {
  nimbo_test::temp_dir tmp;
  nimbo_test::use_private_user_folders(tmp.path());
  fs::create_directories(tmp / "cloud");
  nimbo_bench::cloud_process cloud(tmp / "cloud");
  const std::string token = cloud.value("token");
  const fs::path cloud_files = cloud.value("files");
  if (token.empty() || cloud_files.empty()) {
    state.SkipWithError("the fake service did not start");
    return;
  }
  fs::create_directories(cloud_files / "bench");
  for (int i = 0; i < 5; ++i) nimbo_test::write_file(cloud_files / "bench" / ("f" + std::to_string(i)), std::string(SMALL_FILE, 'a' + i));
  const fs::path install = tmp / "install";
  nimbo_test::stage_client_install(NIMBO_BIN_DIR, install, {cloud.http_host(), cloud.http_host(), ""});
  const std::u16string users = platform::utf8_to_utf16((tmp / "users").string());
  const std::u16string token16 = platform::utf8_to_utf16(token);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<double> load_to_list, login_to_list, list_ms, download_ms, curl_list_ms, curl_download_ms;
  int64_t next_id = 1;
  int round = 0;
  for (auto _ : state) {
    timed_sink sink;
    nimbo_test::client_host host;
    const auto loading = clock_type::now();
    std::string failed = host.load(install);
    if (failed.empty()) {
      host.set_int("init_setting", "enable_https", 0);
      failed = host.start(&sink);
    }
    if (failed.empty() && host.logic()->SetUserFolder(users.c_str(), u"10001") != 0) failed = "no user folder";
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    const auto signing_in = clock_type::now();
    host.logic()->Login(token16.c_str(), 10001, u"3600");
    const int64_t first = next_id++;
    host.logic()->ListFolder(first, u"/bench", 0, 0, u"", nullptr);
    const double from_login = ms_to_result(sink, first, signing_in);
    if (from_login < 0) {
      state.SkipWithError("the first listing failed");
      break;
    }
    load_to_list.push_back(from_login + ms_between(loading, signing_in));
    login_to_list.push_back(from_login);

    // One call at a time, each after the last result.
    for (int i = 0; i < CALLS; ++i) {
      const int64_t id = next_id++;
      const auto start = clock_type::now();
      host.logic()->ListFolder(id, u"/bench", 0, 0, u"", nullptr);
      list_ms.push_back(ms_to_result(sink, id, start));
    }
    for (int i = 0; i < CALLS; ++i) {
      const int64_t id = next_id++;
      const std::u16string local =
          platform::utf8_to_utf16((tmp / ("down_" + std::to_string(round) + "_" + std::to_string(i))).string());
      const auto start = clock_type::now();
      host.logic()->Download(id, u"/bench/f1", local.c_str(), SMALL_FILE);
      download_ms.push_back(ms_to_result(sink, id, start));
    }
    curl_reference curl;
    const std::string base = "http://" + cloud.http_host();
    for (int i = 0; i < CALLS; ++i) {
      curl_list_ms.push_back(curl.get(base + "/2/metadata/basic/bench?list=true&access_token=" + token));
      curl_download_ms.push_back(curl.get(base + "/2/files/basic/bench/f1?access_token=" + token));
    }
    host.close();
    ++round;
    std::fprintf(stderr, "round %d: load to first listing %.1f ms, sign-in to first listing %.1f ms\n", round,
                 load_to_list.back(), login_to_list.back());
    state.SetIterationTime(load_to_list.back() / 1000);
  }
  curl_global_cleanup();
  for (const auto* v : {&list_ms, &download_ms, &curl_list_ms, &curl_download_ms})
    for (double x : *v)
      if (x < 0) {
        state.SkipWithError("a request failed");
        return;
      }
  if (load_to_list.empty()) return;
  state.counters["load_to_first_list_ms"] = median(load_to_list);
  state.counters["signin_to_first_list_ms"] = median(login_to_list);
  state.counters["list_call_to_result_ms"] = median(list_ms);
  state.counters["download_call_to_result_ms"] = median(download_ms);
  state.counters["curl_list_ms"] = median(curl_list_ms);
  state.counters["curl_download_ms"] = median(curl_download_ms);
  state.counters["list_ratio"] = median(curl_list_ms) / median(list_ms);
  state.counters["download_ratio"] = median(curl_download_ms) / median(download_ms);
}
BENCHMARK(BM_StartupAndCallLatency)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
