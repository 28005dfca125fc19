// Uploads 1,000 files of 64 KiB through the logic as the client drives it
// (kdm.so, kframe.so and NimboLogic.so staged in an install folder, Upload
// calls, timed from the first call to the last OnUploadResult), and the same
// files with one curl process running as many parallel PUTs as the logic has
// upload handlers. Both go over plain HTTP to the fake service in its own
// process, so TLS and the service's memory stay out of the figures.
//
// The logic's scheduler starts queued uploads only at its 1000 ms tick, one
// per idle handler, and a handler that finishes waits for the next tick: the
// logic's time sits just above (ceil(files / handlers) - 1) s whatever the
// transfers cost. tick_floor_s is that bound.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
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

constexpr int FILE_COUNT = 1000;
constexpr size_t FILE_BYTES = 64 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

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
  std::string start(const fs::path& root, const nimbo_bench::cloud_process& cloud, uint32_t handlers) {
    const fs::path install = root / "install";
    nimbo_test::stage_client_install(NIMBO_BIN_DIR, install, {cloud.http_host(), cloud.http_host(), ""});
    if (std::string failed = host_.load(install); !failed.empty()) return failed;
    host_.set_int("init_setting", "enable_https", 0);
    host_.set_int("task_setting_oru", "max_posting_file_cnt", handlers);
    if (std::string failed = host_.start(&sink_); !failed.empty()) return failed;
    std::u16string users = platform::utf8_to_utf16((root / "users").string());
    if (host_.logic()->SetUserFolder(users.c_str(), u"10001") != 0) return "no user folder";
    host_.logic()->Login(platform::utf8_to_utf16(cloud.value("token")).c_str(), 10001, u"3600");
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

// The service kept every file as sent; the folder goes afterwards so the
// rounds do not pile up on disk.
bool stored_and_cleared(const fs::path& folder, const std::vector<fs::path>& files) {
  bool same = true;
  for (const auto& f : files) {
    std::error_code ec;
    fs::path stored = folder / f.filename();
    same = same && fs::file_size(stored, ec) == FILE_BYTES && nimbo_test::read_file(stored) == nimbo_test::read_file(f);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return same;
}

// Files whose contents differ, so that no layer can pass one for another.
std::vector<fs::path> make_files(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<fs::path> files;
  std::string bytes(FILE_BYTES, '\0');
  uint32_t state = 2463534242u;
  for (int i = 0; i < FILE_COUNT; ++i) {
    for (char& c : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state);
    }
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.bin", i);
    files.push_back(folder / name);
    nimbo_test::write_file(files.back(), bytes);
  }
  return files;
}

// Rounds of one logic run and one curl run (order alternating); the figures
// are medians over the rounds. Argument: the upload handlers, which is also
// curl's number of parallel transfers.
void BM_LogicVsCurlUpload(benchmark::State& state) {
  const auto handlers = static_cast<uint32_t>(state.range(0));
  nimbo_test::temp_dir tmp;
  nimbo_test::use_private_user_folders(tmp.path());
  fs::create_directories(tmp / "cloud");
  nimbo_bench::cloud_process cloud(tmp / "cloud");
  const fs::path cloud_files = cloud.value("files");
  if (cloud.value("token").empty() || cloud_files.empty()) {
    state.SkipWithError("the fake service did not start");
    return;
  }
  std::vector<fs::path> files = make_files(tmp / "local");
  logic_in_host logic;
  if (std::string failed = logic.start(tmp.path(), cloud, handlers); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const std::string query = "?overwrite=true&access_token=" + cloud.value("token");
  const int ticks = (FILE_COUNT + static_cast<int>(handlers) - 1) / static_cast<int>(handlers);
  // Each tick starts `handlers` uploads; a minute on top for slow machines.
  const std::chrono::seconds limit(ticks + 60);
  const double mib = static_cast<double>(FILE_COUNT) * FILE_BYTES / MIB;

  std::vector<double> logic_s, curl_s, ratio;
  int round = 0;
  for (auto _ : state) {
    const std::string folder = "/bench/r" + std::to_string(round);
    double by_logic = 0, by_curl = 0;
    bool logic_ok = false, curl_ok = false;
    auto run_logic = [&] {
      by_logic = logic.upload(files, folder + "/logic", int64_t{round + 1} * 100000, limit);
      logic_ok = by_logic > 0 && stored_and_cleared(cloud_files / folder.substr(1) / "logic", files);
    };
    auto run_curl_side = [&] {
      by_curl = run_curl(files, "http://" + cloud.http_host() + "/2/files_put/basic" + folder + "/curl", query,
                         handlers, tmp.path());
      curl_ok = by_curl > 0 && stored_and_cleared(cloud_files / folder.substr(1) / "curl", files);
    };
    nimbo_bench::in_turn(round, run_logic, run_curl_side);
    ++round;
    if (!logic_ok || !curl_ok) {
      state.SkipWithError(!logic_ok ? "the logic's uploads failed" : "curl's uploads failed");
      break;
    }
    std::fprintf(stderr, "round %d: logic %.2f s, curl %.3f s\n", round, by_logic, by_curl);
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
  state.counters["tick_floor_s"] = ticks - 1;
}
BENCHMARK(BM_LogicVsCurlUpload)->ArgName("handlers")->Arg(3)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
