// Downloads a 1 GiB file through the logic's download road (the logic
// object's Download, the scheduler, the download task with its resume file,
// the download handler, the engine) and with the curl program from the same
// URL, in alternating rounds, over HTTP and HTTPS. nginx serves a sparse file
// from its own process on loopback, so neither the server nor this process's
// memory is in the way: curl's figure is the ceiling. The targets go to a
// memory-backed folder when there is room, so that disk write-back does not
// pace both sides alike.
// Counters: MiB/s of each side (medians), the median of the rounds' ratios
// (curl's time over the logic's), the logic's peak memory growth during a
// download.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "framework/setting.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/download_record_cache.h"
#include "logic/http_handler_base.h"
#include "logic/multi_http_manager.h"
#include "logic/nimbo_logic.h"
#include "logic/tests/logic_test_support.h"
#include "platform/text.h"
#include "tests/support/fake_cloud/test_ca.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

namespace fs = std::filesystem;
using nimbo_bench::clock_type;
using nimbo_bench::median;
using nimbo_bench::read_text;
using nimbo_bench::seconds_since;
using dispatcher_singleton = framework::singleton_ex<logic::task_dispatcher>;

constexpr uint64_t BIG = uint64_t{1} << 30;
constexpr uint64_t MIB = 1024 * 1024;
constexpr char FILE_NAME[] = "big.bin";
constexpr auto LONGEST_DOWNLOAD = std::chrono::minutes(5);

// Seconds of the curl program's whole run; 0 when it failed.
double run_curl(const std::string& url, const fs::path& ca, const fs::path& target) {
  const fs::path log = target.string() + ".log";
  const nimbo_bench::finished run =
      nimbo_bench::run_to_end({"/usr/bin/curl", "-sS", "-o", target.string(), "--cacert", ca.string(), url}, log);
  if (!run.started) return 0;
  if (!run.ok()) {
    std::fprintf(stderr, "curl: %s\n", read_text(log).c_str());
    return 0;
  }
  return run.seconds;
}

// The download results, with the time each arrived.
class result_sink : public logic_test::recording_sink {
 public:
  HRESULT OnDownloadResult(int64_t id, int32_t error, BSTR local_path) override {
    results.put(id, error);
    return recording_sink::OnDownloadResult(id, error, local_path);
  }
  nimbo_bench::timed_results results;
};

// The logic as the plug-in starts it, in this process: the real frame, a
// settings object, the frame client, the record cache, the engine, the
// scheduler with its tick, and the logic object with a sink attached.
class logic_env {
 public:
  explicit logic_env(const fs::path& ca) {
    settings_.set_string("init_setting", "ca_file", ca.string());
    frame_ = std::make_unique<nimbo_test::running_frame>(NIMBO_BIN_DIR "/kframe.so");
    frame_->host().RegisterObject(ISetting::iid, &settings_);
    framework::BaseComFactory::Create(&frame_->host());
    framework::setting::create(&settings_);
    runner_ = std::make_unique<nimbo_test::frame_runner>();
    logic::download_record_cache::acquire();
    logic::multi_http_manager::start_engine();
    logic::http_handler_hooks().access_token = [] { return std::u16string(u"bench_token"); };
    dispatcher_singleton::acquire();
    d_ = dispatcher_singleton::instance();
    logic_ = new logic::CNimboLogic();
    d_->set_logic(logic_);
    logic_->Advise(&sink_);
    runner_->run([&] {
      framework::asyn_io_frame::instance()->set_timer(d_, logic::TICK_TIMER_ID, logic::TICK_MILLISECONDS, true);
    });
  }
  ~logic_env() {
    runner_->run([&] { framework::asyn_io_frame::instance()->frame()->KillAllTimers(d_->timer_sink()); });
    logic_->Unadvise(&sink_);
    d_->set_logic(nullptr);
    dispatcher_singleton::release();
    logic::multi_http_manager::stop_engine();
    logic::download_record_cache::release();
    logic::http_handler_hooks() = {};
    logic_->Release();
    runner_.reset();
    frame_->stop();
    framework::asyn_io_frame::destroy_instance();
    framework::setting::destroy();
    delete framework::BaseComFactory::s_Instance;
  }
  logic_env(const logic_env&) = delete;
  logic_env& operator=(const logic_env&) = delete;

  // Seconds from Download() to its result event; 0 when it failed.
  double download(int64_t id, const std::string& api_host, bool https, const fs::path& target) {
    settings_.set_string("syncmgr", "syncmgr_conn_server", api_host);
    settings_.set_bool("init_setting", "enable_https", https ? 1 : 0);
    const std::u16string local = platform::utf8_to_utf16(target.string());
    const std::u16string cloud = platform::utf8_to_utf16(std::string("/") + FILE_NAME);
    const auto start = clock_type::now();
    logic_->Download(id, cloud.c_str(), local.c_str(), static_cast<int64_t>(BIG));
    int32_t error = -1;
    clock_type::time_point at;
    if (!sink_.results.wait(id, LONGEST_DOWNLOAD, error, at) || error != 0) {
      std::fprintf(stderr, "logic download %lld: result %d\n", static_cast<long long>(id), error);
      return 0;
    }
    return nimbo_bench::seconds_between(start, at);
  }

 private:
  nimbo_test::memory_setting settings_;
  std::unique_ptr<nimbo_test::running_frame> frame_;
  std::unique_ptr<nimbo_test::frame_runner> runner_;
  logic::task_dispatcher* d_ = nullptr;
  logic::CNimboLogic* logic_ = nullptr;
  result_sink sink_;
};

bool whole(const fs::path& p) {
  std::error_code ec;
  return fs::file_size(p, ec) == BIG && !ec;
}

void BM_LogicDownloadVsCurl(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  nimbo_test::temp_dir tmp;
  fs::create_directories(tmp / "files");
  // Sparse: made at once, read back as zeros.
  {
    int fd = open((tmp / "files" / FILE_NAME).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(BIG)) != 0) {
      state.SkipWithError("cannot make the sparse file");
      return;
    }
    close(fd);
  }
  nimbo_test::test_ca ca;
  ca.write_cert(tmp / "ca.pem");
  ca.issue({"127.0.0.1", "localhost"}).write(tmp / "server.pem", tmp / "server.key");
  std::unique_ptr<nimbo_bench::nginx_process> nginx;
  try {
    // "/2/files/basic/<name>" serves `files`; the query is ignored and the
    // trailing "/" the engine puts before it is taken off.
    const std::string files_location = "    location /2/files/basic/ {\n      rewrite ^/2/files/basic/(.+?)/?$ /$1 break;\n"
                                       "      root " + (tmp / "files").string() + ";\n    }\n";
    nginx = std::make_unique<nimbo_bench::nginx_process>(tmp.path(), files_location, tmp / "server.pem",
                                                         tmp / "server.key");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const std::string host = "127.0.0.1:" + std::to_string(https ? nginx->https_port : nginx->http_port);
  // The URL the download handler asks for, as the engine writes it.
  const std::string url = std::string(https ? "https://" : "http://") + host + "/2/files/basic/" + FILE_NAME +
                          "/?access_token=bench_token&src=download";
  // Memory-backed when it has room for a target and a spare.
  nimbo_bench::memory_folder targets(tmp / "targets", 3 * BIG);
  logic_env env(tmp / "ca.pem");

  std::vector<double> logic_rate, curl_rate, ratio;
  double peak_growth = 0;
  int64_t id = 0;
  int round = 0;
  for (auto _ : state) {
    double logic_s = 0, curl_s = 0;
    bool logic_ok = false, curl_ok = false;
    auto by_logic = [&] {
      const fs::path target = targets.path() / ("logic" + std::to_string(++id) + ".bin");
      peak_growth =
          std::max(peak_growth, nimbo_bench::peak_rss_growth_mib([&] { logic_s = env.download(id, host, https, target); }));
      logic_ok = logic_s > 0 && whole(target);
      fs::remove(target);
    };
    auto by_curl = [&] {
      const fs::path target = targets.path() / "curl.bin";
      curl_s = run_curl(url, tmp / "ca.pem", target);
      curl_ok = curl_s > 0 && whole(target);
      fs::remove(target);
    };
    nimbo_bench::in_turn(round++, by_logic, by_curl);
    if (!logic_ok || !curl_ok) {
      state.SkipWithError(logic_ok ? "the curl download failed" : "the logic's download failed");
      break;
    }
    state.SetIterationTime(logic_s);
    const double mib = static_cast<double>(BIG / MIB);
    logic_rate.push_back(mib / logic_s);
    curl_rate.push_back(mib / curl_s);
    ratio.push_back(curl_s / logic_s);
  }
  state.counters["logic_MiB/s"] = median(logic_rate);
  state.counters["curl_MiB/s"] = median(curl_rate);
  state.counters["ratio"] = median(ratio);
  state.counters["peak_rss_growth_MiB"] = peak_growth;
  state.counters["targets_in_memory"] = targets.in_memory() ? 1 : 0;
}
BENCHMARK(BM_LogicDownloadVsCurl)->ArgName("https")->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
