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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "framework/interfaces/host_interfaces.h"
#include "logic/logic_interfaces.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int FILE_COUNT = 1000;
constexpr size_t FILE_BYTES = 64 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

// The application the service and the installation agree on (the key fills
// its 10-character field).
constexpr char16_t APP_KEY[] = u"nimbo_key1";
constexpr char16_t APP_SECRET[] = u"0123456789abcdef0123456789abcdef";

using nimbo_bench::cloud_process;

// Counts upload results; the moment the expected count is reached is the
// end of a run. Events arrive on the frame thread.
class upload_sink : public INimboLogicEvents {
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

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != INimboLogicEvents::iid) return E_NOINTERFACE;
    *ppv = static_cast<INimboLogicEvents*>(this);
    AddRef();
    return S_OK;
  }
  // Lives on the benchmark's stack, longer than the host.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }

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

  HRESULT OnListFolderResult(int64_t, int32_t, BSTR, const std::vector<ListingEntry>*, const ListingEntry*) override {
    return S_OK;
  }
  HRESULT OnAccountInfo(int64_t, int32_t, int64_t, int64_t, BSTR, BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT OnCreateFolderResult(int64_t, int32_t, BSTR, const TaskDetail*) override { return S_OK; }
  HRESULT OnDownloadResult(int64_t, int32_t, BSTR) override { return S_OK; }
  HRESULT OnProgress(int64_t, int64_t, int64_t) override { return S_OK; }
  HRESULT OnDeleteResult(int64_t, int32_t, BSTR) override { return S_OK; }
  HRESULT OnCopyResult(int64_t, int32_t, BSTR, BSTR, const TaskDetail*) override { return S_OK; }
  HRESULT OnMoveResult(int64_t, int32_t, BSTR, BSTR, const TaskDetail*) override { return S_OK; }
  HRESULT OnLoginResult(int32_t, BSTR, BSTR, BSTR) override { return S_OK; }
  HRESULT OnRestartRequired(int32_t code) override {
    std::fprintf(stderr, "logic: restart required (%d)\n", code);
    return S_OK;
  }
  HRESULT OnRestoreList(const void*, const void*) override { return S_OK; }
  HRESULT OnStartupDone(int32_t) override { return S_OK; }
  HRESULT OnThumbnailResult(int64_t, int32_t, BSTR, BSTR) override { return S_OK; }
  HRESULT OnShareResult(int64_t, int32_t, BSTR, uint8_t, BSTR) override { return S_OK; }
  HRESULT OnTransferStat(const transfer_stat_record*) override { return S_OK; }
  HRESULT OnNetCheckReport(BSTR) override { return S_OK; }
  HRESULT OnSearchResult(int64_t, int32_t, BSTR, const std::vector<ListingEntry>*) override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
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
  logic_in_host() = default;
  logic_in_host(const logic_in_host&) = delete;
  logic_in_host& operator=(const logic_in_host&) = delete;

  // "" once started; else what failed (the destructor still cleans up).
  std::string start(const fs::path& root, const cloud_process& cloud, uint32_t handlers) {
    fs::path install = root / "install";
    fs::create_directories(install);
    for (const char* f : {"kdm.so", "kframe.so", "NimboLogic.so"})
      fs::copy_file(fs::path(NIMBO_BIN_DIR) / f, install / f);
    const std::string host = cloud.http_host();
    nimbo_test::write_file(install / "nimbo_install.ini",
                           std::string("[install]\nsettings_key=") + nimbo_test::TEST_SETTINGS_KEY +
                               "\nstat_salt=" + nimbo_test::TEST_STAT_SALT + "\napi_host=" + host +
                               "\nupload_host=" + host + "\nshare_host=share.test" +
                               "\nredirect_uri=http://127.0.0.1/nimbo_callback\napp_key=nimbo_key1" +
                               "\nother_app_key=other_key1\napp_secret=" + platform::utf16_to_utf8(APP_SECRET) + "\n");
    kdm_ = platform::load_module((install / "kdm.so").string());
    if (!kdm_) return "kdm.so: " + platform::last_module_error();
    if (platform::create_instance_from_module(kdm_, CLSID_DownloadLib, IDownloadLib::iid, host_.put_void()) != S_OK ||
        host_->QueryObject(ISetting::iid, setting_.put_void()) != S_OK)
      return "no host object";
    set_int("init_setting", "enable_https", 0);
    set_int("task_setting_oru", "max_posting_file_cnt", handlers);
    const std::string list = "NimboLogic.dll;{64A1551C-3EF9-42EB-ABE2-77459816A02C};";
    if (host_->Start(static_cast<int32_t>(list.size()), list.data()) != S_OK) return "the host did not start";
    auto limit = clock_type::now() + std::chrono::seconds(10);
    while (FAILED(host_->QueryObject(INimboLogic2::iid, logic_.put_void()))) {
      if (clock_type::now() > limit) return "the logic did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    logic_->Advise(&sink_);
    app_credentials app{};
    std::memcpy(app.app_key, APP_KEY, sizeof APP_KEY);
    std::memcpy(app.app_secret, APP_SECRET, sizeof APP_SECRET);
    logic_->SetAppCredentials(&app);
    std::u16string users = platform::utf8_to_utf16((root / "users").string());
    if (logic_->SetUserFolder(users.c_str(), u"10001") != 0) return "no user folder";
    logic_->Login(platform::utf8_to_utf16(cloud.value("token")).c_str(), 10001, u"3600");
    return {};
  }
  ~logic_in_host() {
    if (logic_) {
      logic_->Unadvise(&sink_);
      logic_.reset();
    }
    setting_.reset();
    if (host_) {
      host_->Stop();
      host_.reset();
    }
    if (kdm_) platform::free_module(kdm_);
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
      logic_->Upload(first_id + static_cast<int64_t>(i), local.c_str(), cloud.c_str());
    }
    clock_type::time_point end;
    int failures = 0;
    if (!sink_.wait_all(limit, &end, &failures) || failures != 0) return 0;
    return std::chrono::duration<double>(end - start).count();
  }

 private:
  void set_int(const std::string& section, const std::string& key, int64_t value) {
    setting_->SetInt64(int32_t(section.size()), section.data(), int32_t(key.size()), key.data(), value);
  }

  platform::module_handle kdm_ = nullptr;
  com_ptr<IDownloadLib> host_;
  com_ptr<ISetting> setting_;
  com_ptr<INimboLogic2> logic_;
  upload_sink sink_;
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
  std::vector<std::string> args = {"/usr/bin/curl", "-sS", "--no-progress-meter", "-w", "%{http_code}\\n",
                                   "--parallel", "--parallel-max", std::to_string(parallel), "-K", config.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, codes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto start = clock_type::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  std::ifstream in(codes);
  std::string code;
  size_t ok = 0;
  while (in >> code) ok += code == "200";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ok != files.size()) {
    std::fprintf(stderr, "curl upload: exit status %d, %zu of %zu answered 200\n", WEXITSTATUS(status), ok,
                 files.size());
    return 0;
  }
  return seconds;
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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of one logic run and one curl run (order alternating); the figures
// are medians over the rounds. Argument: the upload handlers, which is also
// curl's number of parallel transfers.
void BM_LogicVsCurlUpload(benchmark::State& state) {
  const auto handlers = static_cast<uint32_t>(state.range(0));
  nimbo_test::temp_dir tmp;
  nimbo_test::use_private_user_folders(tmp.path());
  fs::create_directories(tmp / "cloud");
  cloud_process cloud(tmp / "cloud");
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
    if (round % 2 == 0) {
      run_logic();
      run_curl_side();
    } else {
      run_curl_side();
      run_logic();
    }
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
