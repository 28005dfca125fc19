// Uploads 1,000 files of 64 KiB through the logic as the client drives it
// (kdm.so, kframe.so and NimboLogic.so staged in an install folder, Upload
// calls, timed from the first call to the last OnUploadResult), and the same
// files with one curl process running as many parallel PUTs as the logic has
// upload handlers, in alternating rounds of the same run. Both go over plain
// HTTP to one nginx that answers every request at once with a fixed upload
// answer, so that the service is never what is measured. The files have
// the same bytes (their names differ), so the fixed answer's size and
// digests are right for each of them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "logic/logic_interfaces.h"
#include "logic/tests/logic_test_support.h"
#include "platform/text.h"
#include "tests/support/client_host.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using nimbo_bench::clock_type;
using nimbo_bench::median;

constexpr int FILE_COUNT = 1000;
constexpr size_t FILE_BYTES = 64 * 1024;
constexpr double MIB = 1024.0 * 1024.0;
constexpr char TOKEN[] = "bench_token";

// Counts upload results; the moment the expected count is reached is the
// end of a run. Events arrive on the frame thread.
class upload_sink : public logic_test::recording_sink {
 public:
  void expect(int count) {
    std::lock_guard g(mu_);
    expected_ = count;
    results_ = failures_ = 0;
  }
  // False when the limit passes first; `end`: when the last result came.
  bool wait_all(std::chrono::seconds limit, clock_type::time_point* end, int* failures) {
    std::unique_lock lock(mu_);
    bool all = done_.wait_for(lock, limit, [&] { return results_ >= expected_; });
    *end = end_;
    *failures = failures_;
    return all;
  }

  HRESULT OnUploadResult(int64_t, int32_t error, BSTR path, const TaskDetail*) override {
    std::lock_guard g(mu_);
    if (error != 0 && failures_++ == 0)
      std::fprintf(stderr, "logic upload %s: error %d\n", platform::utf16_to_utf8(bstr_text(path)).c_str(), error);
    if (++results_ == expected_) {
      end_ = clock_type::now();
      done_.notify_all();
    }
    return S_OK;
  }
  HRESULT OnRestartRequired(int32_t code) override {
    std::fprintf(stderr, "logic: restart required (%d)\n", code);
    return S_OK;
  }
  // Progress and statistics lines are not kept: 1,000 uploads make many.
  HRESULT OnProgress(int64_t, int64_t, int64_t) override { return S_OK; }
  HRESULT OnProgressEx(int64_t, int32_t, BSTR, int64_t, int64_t) override { return S_OK; }
  HRESULT OnTransferStat(const transfer_stat_record*) override { return S_OK; }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int expected_ = 0;
  int results_ = 0;
  int failures_ = 0;
  clock_type::time_point end_;
};

// The logic as the client runs it: the real host started from an install
// folder with its "nimbo_install.ini", signed in with the service's token.
class logic_in_host {
 public:
  // "" once started; else what failed (the destructor still cleans up).
  std::string start(const fs::path& root, const std::string& service_host, uint32_t handlers) {
    const fs::path install = root / "install";
    nimbo_test::stage_client_install(NIMBO_BIN_DIR, install, {service_host, service_host, ""});
    if (std::string failed = host_.load(install); !failed.empty()) return failed;
    host_.set_int("init_setting", "enable_https", 0);
    host_.set_int("task_setting_oru", "max_posting_file_cnt", handlers);
    if (std::string failed = host_.start(&sink_); !failed.empty()) return failed;
    std::u16string users = platform::utf8_to_utf16((root / "users").string());
    if (host_.logic()->SetUserFolder(users.c_str(), u"10001") != 0) return "no user folder";
    host_.logic()->Login(platform::utf8_to_utf16(TOKEN).c_str(), 10001, u"3600");
    return {};
  }

  // Seconds from the first Upload call to the last result; 0 when a result
  // is missing or failed.
  double upload(const std::vector<fs::path>& files, const std::string& cloud_folder, int64_t first_id,
                std::chrono::seconds limit) {
    sink_.expect(static_cast<int>(files.size()));
    auto start = clock_type::now();
    for (size_t i = 0; i < files.size(); ++i) {
      std::u16string local = platform::utf8_to_utf16(files[i].string());
      std::u16string cloud = platform::utf8_to_utf16(cloud_folder + "/" + files[i].filename().string());
      host_.logic()->Upload(first_id + static_cast<int64_t>(i), local.c_str(), cloud.c_str());
    }
    clock_type::time_point end;
    int failures = 0;
    if (!sink_.wait_all(limit, &end, &failures) || failures != 0) return 0;
    return nimbo_bench::seconds_between(start, end);
  }

 private:
  upload_sink sink_;
  nimbo_test::client_host host_;
};

// A curl config value, quoted.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Seconds of one curl process sending every file with `parallel` transfers
// at once; 0 unless each answer was 200.
double run_curl(const std::vector<fs::path>& files, const std::string& base_url, const std::string& query,
                uint32_t parallel, const fs::path& work) {
  fs::path config = work / "curl.cfg";
  fs::path codes = work / "curl.codes";
  {
    std::ofstream cfg(config);
    for (const auto& f : files) {
      cfg << "upload-file = " << quoted(f.string()) << "\n";
      cfg << "url = " << quoted(base_url + "/" + f.filename().string() + query) << "\n";
      cfg << "output = \"/dev/null\"\n";
      // As the logic's engine: the body follows the head without waiting.
      cfg << "header = \"Expect:\"\n";
    }
  }
  const nimbo_bench::finished run =
      nimbo_bench::run_to_end({"/usr/bin/curl", "-sS", "--no-progress-meter", "-w", "%{http_code}\\n", "--parallel",
                               "--parallel-max", std::to_string(parallel), "-K", config.string()},
                              codes);
  if (!run.started) return 0;
  std::ifstream in(codes);
  std::string code;
  size_t ok = 0;
  while (in >> code) ok += code == "200";
  if (!run.ok() || ok != files.size()) {
    std::fprintf(stderr, "curl upload: exit status %d, %zu of %zu answered 200\n", run.exit_status, ok, files.size());
    return 0;
  }
  return run.seconds;
}

// The same bytes under every name (see the top).
std::vector<fs::path> make_files(const fs::path& folder, const std::string& bytes) {
  fs::create_directories(folder);
  std::vector<fs::path> files;
  for (int i = 0; i < FILE_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.bin", i);
    files.push_back(folder / name);
    nimbo_test::write_file(files.back(), bytes);
  }
  return files;
}

// Bytes that do not compress.
std::string file_bytes() {
  std::string bytes(FILE_BYTES, '\0');
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

// The sink's one answer: an upload answer for a file of these bytes.
std::string sink_location(const std::string& bytes) {
  const std::string answer = "{\"path\":\"/bench/file\",\"is_dir\":false,\"bytes\":" + std::to_string(bytes.size()) +
                             ",\"rev\":1,\"revision\":1,\"md5\":\"" + nimbo_test::md5_hex(bytes) + "\",\"sha1\":\"" +
                             nimbo_test::sha1_hex(bytes) +
                             "\",\"modified\":\"Thu, 17 Dec 2026 10:00:00 +0000\",\"thumb_exists\":false}";
  return "    client_max_body_size 1m;\n    location / {\n      default_type application/json;\n      return 200 '" +
         answer + "';\n    }\n";
}

// Rounds of one logic run and one curl run (order alternating); the figures
// are medians over the rounds. Argument: the upload handlers, which is also
// curl's number of parallel transfers.
void BM_LogicVsCurlUpload(benchmark::State& state) {
  const auto handlers = static_cast<uint32_t>(state.range(0));
  nimbo_test::temp_dir tmp;
  nimbo_test::use_private_user_folders(tmp.path());
  const std::string bytes = file_bytes();
  std::unique_ptr<nimbo_bench::nginx_process> sink;
  try {
    fs::create_directories(tmp / "nginx");
    sink = std::make_unique<nimbo_bench::nginx_process>(tmp / "nginx", sink_location(bytes));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const std::string service = "127.0.0.1:" + std::to_string(sink->http_port);
  std::vector<fs::path> files = make_files(tmp / "local", bytes);
  logic_in_host logic;
  if (std::string failed = logic.start(tmp.path(), service, handlers); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const std::string query = std::string("?overwrite=true&access_token=") + TOKEN;
  const std::chrono::seconds limit(120);
  const double mib = static_cast<double>(FILE_COUNT) * FILE_BYTES / MIB;

  std::vector<double> logic_s, curl_s, ratio;
  int round = 0;
  for (auto _ : state) {
    const std::string folder = "/bench/r" + std::to_string(round);
    double by_logic = 0, by_curl = 0;
    auto run_logic = [&] { by_logic = logic.upload(files, folder + "/logic", int64_t{round + 1} * 100000, limit); };
    auto run_curl_side = [&] {
      by_curl = run_curl(files, "http://" + service + "/2/files_put/basic" + folder + "/curl", query, handlers,
                         tmp.path());
    };
    nimbo_bench::in_turn(round, run_logic, run_curl_side);
    ++round;
    if (by_logic <= 0 || by_curl <= 0) {
      state.SkipWithError(by_logic <= 0 ? "the logic's uploads failed" : "curl's uploads failed");
      break;
    }
    std::fprintf(stderr, "round %d: logic %.3f s, curl %.3f s\n", round, by_logic, by_curl);
    state.SetIterationTime(by_logic);
    logic_s.push_back(by_logic);
    curl_s.push_back(by_curl);
    ratio.push_back(by_curl / by_logic);
  }
  const double logic_median = median(logic_s), curl_median = median(curl_s);
  if (logic_median <= 0 || curl_median <= 0) return;
  state.counters["handlers"] = handlers;
  state.counters["logic_files/s"] = FILE_COUNT / logic_median;
  state.counters["logic_MiB/s"] = mib / logic_median;
  state.counters["curl_files/s"] = FILE_COUNT / curl_median;
  state.counters["curl_MiB/s"] = mib / curl_median;
  // The logic's throughput as a share of curl's (median of the rounds).
  state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_LogicVsCurlUpload)->ArgName("handlers")->Arg(3)->Arg(64)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
