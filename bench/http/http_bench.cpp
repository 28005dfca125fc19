// Downloads a 1 GiB file from the fake service (a separate process, so its
// memory stays out of the figures) through the engine into a file, and with
// the curl program from the same URL; then checks that a 2 MiB/s cap holds
// over about 10 s. Counters: MiB/s of each, their ratio, the engine's peak
// memory growth.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/setting.h"
#include "logic/http_handler_base.h"
#include "logic/multi_http_manager.h"
#include "platform/text.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

namespace fs = std::filesystem;
using nimbo_bench::clock_type;
using nimbo_bench::cloud_process;
using nimbo_bench::median;

// The 64-bit type keeps the later comparisons with fs::file_size in one width; BIG / MIB is
// exactly 1024.
constexpr uint64_t BIG = uint64_t{1} << 30;
constexpr uint64_t MIB = 1024 * 1024;

// Seconds of the whole run; `body_seconds`: from the first byte of the answer
// to the end, as curl reports them.
double run_curl(const std::string& url, const std::string& ca, const fs::path& target, double* body_seconds) {
  // The -w figures go to curl's standard output and end up in this file beside the target, apart
  // from the downloaded bytes.
  const std::string times = target.string() + ".times";
  const nimbo_bench::finished run = nimbo_bench::run_to_end(
      {"/usr/bin/curl", "-sS", "-o", target.string(), "--cacert", ca, "-w", "%{time_starttransfer} %{time_total}",
       "--stderr", "-", url},
      times);
  if (!run.started) return 0;
  double first = 0, total = 0;
  // --stderr - puts curl's messages on the same stream as the figures. If a message comes first,
  // the number parse fails and both values stay 0, so the body time becomes 0.
  std::ifstream(times) >> first >> total;
  fs::remove(times);
  if (run.exit_status != 0) std::fprintf(stderr, "curl download: exit status %d\n", run.exit_status);
  *body_seconds = total - first;
  return run.seconds;
}

// Callbacks record into plain fields and set `done` last. download() polls that atomic and reads
// the other fields after seeing it true, so a new field must be written before `done` is.
struct download_handler : logic::http_handler_base {
  void on_headers(const std::string&) override {
    // A default time point means no headers yet, so a later header block does not move the start
    // time.
    if (headers_time == clock_type::time_point()) headers_time = clock_type::now();
  }
  void on_progress(uint64_t bytes) override {
    // Zero doubles as the "no report yet" mark, so a report of 0 bytes does not start the clock.
    // The bytes of the first counted report arrived before first_time and are subtracted from the
    // file size later.
    if (first_bytes == 0) {
      first_bytes = bytes;
      first_time = clock_type::now();
    }
  }
  void on_response(const char*, size_t, const char*, size_t, int32_t s) override {
    status = s;
    done = true;
  }
  void on_network_error(int32_t code, int32_t) override {
    // Negating turns a positive error code into a value that cannot equal 200, the one status
    // download() accepts.
    status = -code;
    done = true;
  }
  void fill_stat_operation(transfer_stat_record::custom_block&, int32_t) override {}
  std::atomic<bool> done{false};
  std::atomic<int32_t> status{0};
  clock_type::time_point headers_time;  // the answer began
  uint64_t first_bytes = 0;             // at the first progress report
  clock_type::time_point first_time;
};

// The engine in a running frame, reading its CA from the settings.
class engine_env {
 public:
  // The order matters: the CA path is stored before anything can read it, the host exists before
  // objects are registered with it, and the engine starts last, once factory, settings and runner
  // are in place.
  explicit engine_env(const std::string& ca) {
    settings_.set_string("init_setting", "ca_file", ca);
    frame_ = std::make_unique<nimbo_test::running_frame>(NIMBO_BIN_DIR "/kframe.so");
    frame_->host().RegisterObject(ISetting::iid, &settings_);
    framework::BaseComFactory::Create(&frame_->host());
    framework::setting::create(&settings_);
    runner_ = std::make_unique<nimbo_test::frame_runner>();
    logic::multi_http_manager::start_engine();
  }
  // Takes down in roughly the reverse order: the engine stops while the runner and settings still
  // exist, and the frame stops before its instance is destroyed. These are process-wide objects
  // that the next engine_env in this process creates again.
  ~engine_env() {
    logic::multi_http_manager::stop_engine();
    runner_.reset();
    framework::setting::destroy();
    frame_->stop();
    framework::asyn_io_frame::destroy_instance();
    delete framework::BaseComFactory::s_Instance;
  }
  // Seconds for one download into `target`; 0 on failure. `body_seconds`:
  // from the answer's header block to the end; `steady_rate`: bytes per
  // second from the first progress report to the end.
  double download(const std::string& host, bool https, const std::string& path, const std::string& token,
                  const fs::path& target, double* steady_rate = nullptr, double* body_seconds = nullptr) {
    // The handler lives on this stack frame while the engine holds its address, so the function
    // must not return before the request has ended.
    download_handler h;
    h.m_https = https;
    h.m_request.m_host = host;
    h.m_request.m_method = "GET";
    h.m_request.m_path = path;
    h.m_request.m_params["access_token"] = token;
    h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
    auto start = clock_type::now();
    runner_->run([&] { logic::multi_http_manager::instance()->send_request(&h); });
    while (!h.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The polling loop sleeps 1 ms at a time, so the end can be noticed about that much late,
    // which is little beside downloads lasting seconds.
    auto end = clock_type::now();
    double seconds = std::chrono::duration<double>(end - start).count();
    if (body_seconds) *body_seconds = std::chrono::duration<double>(end - h.headers_time).count();
    // Leaves out bytes that came before the clock started. With a 20 MiB file, 1 MiB at the first
    // report and 9.5 s from there to the end, the rate is 19 / 9.5 = 2 MiB/s.
    if (steady_rate && end > h.first_time)
      *steady_rate = static_cast<double>(fs::file_size(target) - h.first_bytes) /
                     std::chrono::duration<double>(end - h.first_time).count();
    // Issued after success and failure alike, while `h` is still alive.
    runner_->run([&] { logic::multi_http_manager::instance()->cancel_request(&h); });
    if (h.status != 200) std::fprintf(stderr, "engine download: status %d after %.1f s\n", h.status.load(), seconds);
    return h.status == 200 ? seconds : 0;
  }
  // The limit is in bytes per second: BM_SpeedCap passes 2097152 for 2 MiB/s.
  void set_cap(uint32_t download) {
    runner_->run([&] { logic::multi_http_manager::instance()->set_speed_limit(download, 0); });
  }

 private:
  // Declared first and so destroyed last, because the frame's host and the settings singleton are
  // given its raw address.
  nimbo_test::memory_setting settings_;
  std::unique_ptr<nimbo_test::running_frame> frame_;
  std::unique_ptr<nimbo_test::frame_runner> runner_;
};

// The files are complete before the service starts on their folder. `tmp` is declared before
// `cloud`, so the service goes away before the folder does.
struct bench_setup {
  nimbo_test::temp_dir tmp;
  std::unique_ptr<cloud_process> cloud;
  bench_setup() {
    fs::create_directories(tmp / "cloud" / "files");
    // Sparse: made at once, read back as zeros.
    int fd = open((tmp / "cloud" / "files" / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(BIG)) != 0) throw std::runtime_error("cannot make the big file");
    close(fd);
    // 20 MiB at the 2 MiB/s cap takes about 10 s.
    std::string capped(20 * MIB, 'c');
    std::ofstream(tmp / "cloud" / "files" / "capped.bin", std::ios::binary) << capped;
    cloud = std::make_unique<cloud_process>(tmp / "cloud");
  }
};

// Rounds of one engine and one curl download each (order alternating); the
// figures are medians over the rounds.
void BM_EngineVsCurl(benchmark::State& state) {
  bool https = state.range(0) != 0;
  bench_setup setup;
  const cloud_process& cloud = *setup.cloud;
  std::string host = "127.0.0.1:" + cloud.value(https ? "https" : "http");
  std::string url = std::string(https ? "https://" : "http://") + host + "/2/files/basic/big.bin/?access_token=" +
                    cloud.value("token");
  engine_env env(cloud.value("ca"));
  fs::path target = setup.tmp / "out.bin";
  std::vector<double> engine_rate, curl_rate, engine_body, curl_body, ratio, body_ratio;
  double peak_growth = 0;
  int round = 0;
  for (auto _ : state) {
    double engine_s = 0, curl_s = 0, engine_body_s = 0, curl_body_s = 0;
    bool engine_ok = false, curl_ok = false;
    auto by_engine = [&] {
      // Only the engine's download runs inside the memory measurement. The figure kept is the
      // largest growth over the rounds, not a median.
      peak_growth = std::max(peak_growth, nimbo_bench::peak_rss_growth_mib([&] {
        engine_s = env.download(host, https, "/2/files/basic/big.bin", cloud.value("token"), target, nullptr,
                                &engine_body_s);
      }));
      // The time is tested first, so a failed download never reaches fs::file_size, which throws
      // for a missing file.
      engine_ok = engine_s > 0 && fs::file_size(target) == BIG;
      // Both programs write to the same path; removing the file stops one's result from passing
      // the other's size check.
      fs::remove(target);
    };
    auto by_curl = [&] {
      curl_s = run_curl(url, cloud.value("ca"), target, &curl_body_s);
      curl_ok = fs::exists(target) && fs::file_size(target) == BIG;
      fs::remove(target);
    };
    nimbo_bench::in_turn(round++, by_engine, by_curl);
    // Breaking here keeps a failed round's zero times out of the divisions below.
    if (!engine_ok || !curl_ok) {
      state.SkipWithError("a download failed");
      break;
    }
    // The reported time is the engine's alone; curl appears in the counters.
    state.SetIterationTime(engine_s);
    const double mib = static_cast<double>(BIG / MIB);
    engine_rate.push_back(mib / engine_s);
    curl_rate.push_back(mib / curl_s);
    engine_body.push_back(mib / engine_body_s);
    curl_body.push_back(mib / curl_body_s);
    // Times are inverted to give a ratio of speeds: curl 10 s and engine 8 s give 1.25, above 1
    // when the engine is faster. Pairing within a round comes before the median, so this need not
    // equal the quotient of the two median rates.
    ratio.push_back(curl_s / engine_s);
    body_ratio.push_back(curl_body_s / engine_body_s);
  }
  state.counters["engine_MiB/s"] = median(engine_rate);
  state.counters["curl_MiB/s"] = median(curl_rate);
  state.counters["ratio"] = median(ratio);
  // The body alone, without the service's time before its first byte.
  state.counters["engine_body_MiB/s"] = median(engine_body);
  state.counters["curl_body_MiB/s"] = median(curl_body);
  state.counters["body_ratio"] = median(body_ratio);
  state.counters["peak_rss_growth_MiB"] = peak_growth;
}
BENCHMARK(BM_EngineVsCurl)->ArgName("https")->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_SpeedCap(benchmark::State& state) {
  bench_setup setup;
  const cloud_process& cloud = *setup.cloud;
  engine_env env(cloud.value("ca"));
  const uint32_t cap = 2 * MIB;
  env.set_cap(cap);
  fs::path target = setup.tmp / "capped.out";
  double seconds = 0, rate = 0;
  for (auto _ : state) {
    seconds = env.download("127.0.0.1:" + cloud.value("http"), false, "/2/files/basic/capped.bin",
                           cloud.value("token"), target, &rate);
    if (seconds <= 0 || fs::file_size(target) != 20 * MIB) state.SkipWithError("the capped download failed");
    fs::remove(target);
    state.SetIterationTime(seconds);
  }
  state.counters["cap_MiB/s"] = 2;
  // Includes the wait before the first progress report, unlike the steady rate below.
  state.counters["overall_MiB/s"] = seconds > 0 ? 20.0 / seconds : 0;
  state.counters["rate_MiB/s"] = rate / MIB;
  // Signed: a steady 1.9 MiB/s against the 2 MiB/s cap gives -5.
  state.counters["deviation_%"] = (rate / cap - 1) * 100;
}
BENCHMARK(BM_SpeedCap)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
