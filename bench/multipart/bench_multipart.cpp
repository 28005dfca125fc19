// Uploads a 1 GiB file as 256 parts of 4 MiB through the logic as the client
// drives it (kdm.so, kframe.so and NimboLogic.so in an install folder, an
// Upload call: hashing, init, the parts one at a time, complete), and sends
// the same parts with one curl process, one after another on one
// connection, over HTTP and HTTPS, in alternating rounds.
//
// The fake service answers init and complete (its init route is replaced so
// that the part URIs lead to the sink, and complete answers without joining:
// nothing was kept). The parts of both sides go to one sink in this process
// that reads and discards the bodies, so neither disk writes nor the
// service's joining and hashing pace the figures. The file and curl's part
// files sit in a memory-backed folder.
//
// Counters (medians): logic_MiB/s from the Upload call to its result (it
// includes the file's hashing and up to one 1000 ms scheduler tick before the
// task starts), logic_parts_MiB/s from the init's arrival to the result (the
// part phase with complete), curl_MiB/s, and the ratios curl time / logic
// time for both.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <json/value.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "logic/logic_interfaces.h"
#include "logic/tests/logic_test_support.h"
#include "platform/text.h"
#include "tests/support/client_host.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/test_ca.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using nimbo_bench::clock_type;
using nimbo_bench::median;
using nimbo_bench::seconds_between;

constexpr uint64_t PART = 4 * 1024 * 1024;
constexpr int PARTS = 256;
constexpr uint64_t BIG = PART * PARTS;
constexpr double MIB = 1024.0 * 1024.0;
constexpr auto LONGEST_UPLOAD = std::chrono::minutes(5);

// Reads every PUT body to the end and drops it; counts the bytes and the
// parts that arrived whole.
class part_sink {
 public:
  part_sink(const fs::path& cert, const fs::path& key) : https_(cert.c_str(), key.c_str()) {
    for (httplib::Server* s : {&http_, static_cast<httplib::Server*>(&https_)}) {
      s->Put(R"(/part/.+)", [this](const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
        uint64_t n = 0;
        reader([&](const char*, size_t length) {
          n += length;
          return true;
        });
        bytes_ += n;
        if (n == PART) ++whole_parts_;
        // Answered as the service's storage does: an empty JSON object.
        res.status = 200;
        res.set_content("{}", "application/json");
      });
      ports_.push_back(static_cast<uint16_t>(s->bind_to_any_port("127.0.0.1")));
      // Bound and listening already: a connection made before the loop runs waits.
      threads_.emplace_back([s] { s->listen_after_bind(); });
    }
  }
  ~part_sink() {
    http_.stop();
    https_.stop();
    for (auto& t : threads_) t.join();
  }
  part_sink(const part_sink&) = delete;
  part_sink& operator=(const part_sink&) = delete;

  std::string host(bool https) const { return "127.0.0.1:" + std::to_string(ports_[https ? 1 : 0]); }
  void reset() { bytes_ = whole_parts_ = 0; }
  bool got_all() const { return bytes_ == BIG && whole_parts_ == PARTS; }

 private:
  httplib::Server http_;
  httplib::SSLServer https_;
  std::vector<uint16_t> ports_;
  std::vector<std::thread> threads_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int> whole_parts_{0};
};

// The upload's result and the moment it came.
class result_sink : public logic_test::recording_sink {
 public:
  HRESULT OnUploadResult(int64_t id, int32_t error, BSTR, const TaskDetail*) override {
    results.put(id, error);
    return S_OK;
  }
  // Progress and statistics lines are not kept: a 1 GiB upload makes many.
  HRESULT OnProgress(int64_t, int64_t, int64_t) override { return S_OK; }
  HRESULT OnProgressEx(int64_t, int32_t, BSTR, int64_t, int64_t) override { return S_OK; }
  HRESULT OnTransferStat(const transfer_stat_record*) override { return S_OK; }

  nimbo_bench::timed_results results;
};

// The fake service with init and complete answered for the sink.
class service {
 public:
  service(const fs::path& folder, const part_sink& sink) : cloud_({folder}) {
    cloud_.add_route("POST", "/2/multipart/init", [this, &sink](const nimbo_test::api_request& r) {
      {
        std::lock_guard<std::mutex> g(mu_);
        init_at_ = clock_type::now();
      }
      const bool https = r.listener != "http";
      const std::string id = "u" + std::to_string(++uploads_);
      Json::Value answer;
      answer["upload_id"] = id;
      answer["upload_key"] = "key_" + id;
      const int n = std::atoi(r.param("part_total").c_str());
      for (int i = 1; i <= n; ++i) {
        Json::Value& sign = answer["part_sign"][std::to_string(i)];
        sign["part_number"] = i;
        sign["uri"] = std::string(https ? "https://" : "http://") + sink.host(https) + "/part/" + id + "/" +
                      std::to_string(i);
      }
      return nimbo_test::api_reply::json(answer);
    });
    cloud_.add_route("POST", "/2/multipart/complete", [](const nimbo_test::api_request& r) {
      Json::Value entry;
      entry["path"] = r.param("path");
      entry["is_dir"] = false;
      entry["bytes"] = Json::Int64(BIG);
      entry["rev"] = 1;
      entry["revision"] = 1;
      entry["md5"] = "";
      entry["sha1"] = r.param("sha1");
      entry["modified"] = "Mon, 01 Jan 2024 00:00:00 +0000";
      entry["thumb_exists"] = false;
      return nimbo_test::api_reply::json(entry);
    });
  }
  nimbo_test::fake_cloud& cloud() { return cloud_; }
  clock_type::time_point init_at() {
    std::lock_guard<std::mutex> g(mu_);
    return init_at_;
  }

 private:
  nimbo_test::fake_cloud cloud_;
  std::atomic<int> uploads_{0};
  std::mutex mu_;
  clock_type::time_point init_at_;
};

// The logic as the client runs it: the real host from an install folder,
// signed in with the service's token.
class logic_in_host {
 public:
  // "" once started; else what failed (the destructor still cleans up).
  // The API host is chosen before the start: the handler pools are made
  // then, aimed at the host of that moment.
  std::string start(const fs::path& root, nimbo_test::fake_cloud& cloud, const std::string& storage_host,
                    const fs::path& ca_bundle, bool https) {
    const std::string api_host = https ? cloud.https_host() : cloud.http_host();
    const fs::path install = root / "install";
    nimbo_test::use_private_user_folders(root);
    nimbo_test::stage_client_install(NIMBO_BIN_DIR, install, {api_host, api_host, storage_host});
    cloud.set_app(nimbo_test::TEST_APP_KEY, nimbo_test::TEST_APP_SECRET, nimbo_test::TEST_REDIRECT_URI);
    if (std::string failed = host_.load(install); !failed.empty()) return failed;
    host_.set_string("init_setting", "ca_file", ca_bundle.string());
    host_.set_int("init_setting", "enable_https", https ? 1 : 0);
    if (std::string failed = host_.start(&sink_); !failed.empty()) return failed;
    const std::u16string users = platform::utf8_to_utf16((root / "users").string());
    if (host_.logic()->SetUserFolder(users.c_str(), u"10001") != 0) return "no user folder";
    host_.logic()->Login(platform::utf8_to_utf16(cloud.issue_token()).c_str(), 10001, u"3600");
    return {};
  }

  // When the result came; nullopt when it failed or did not come.
  std::optional<clock_type::time_point> upload(int64_t id, const fs::path& file) {
    const std::u16string local = platform::utf8_to_utf16(file.string());
    host_.logic()->Upload(id, local.c_str(),
                          (u"/bench/big" + platform::utf8_to_utf16(std::to_string(id)) + u".bin").c_str());
    int32_t error = -1;
    clock_type::time_point at;
    if (!sink_.results.wait(id, LONGEST_UPLOAD, error, at) || error != 0) {
      std::fprintf(stderr, "logic upload %lld: result %d\n", static_cast<long long>(id), error);
      return std::nullopt;
    }
    return at;
  }

 private:
  result_sink sink_;
  nimbo_test::client_host host_;
};

// The whole file and the same bytes as one file per part (curl cannot send
// a range of a file). Each part differs.
bool write_data(const fs::path& folder) {
  std::string block(PART, '\0');
  std::mt19937_64 gen(7);
  for (size_t i = 0; i + 8 <= block.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(&block[i], &v, 8);
  }
  std::ofstream whole(folder / "big.bin", std::ios::binary);
  for (int n = 1; n <= PARTS; ++n) {
    std::memcpy(&block[0], &n, sizeof n);
    whole.write(block.data(), static_cast<std::streamsize>(block.size()));
    std::ofstream(folder / ("part" + std::to_string(n)), std::ios::binary)
        .write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return static_cast<bool>(whole);
}

// Seconds of one curl process sending every part in order on one
// connection; 0 unless each answer was 200.
double run_curl(const fs::path& folder, const std::string& base_url, const fs::path& ca) {
  const fs::path config = folder / "curl.cfg";
  const fs::path out = folder / "curl.out";
  {
    std::ofstream cfg(config);
    for (int n = 1; n <= PARTS; ++n)
      cfg << "upload-file = \"" << (folder / ("part" + std::to_string(n))).string() << "\"\nurl = \"" << base_url
          << n << "\"\noutput = \"/dev/null\"\n";
  }
  const nimbo_bench::finished run = nimbo_bench::run_to_end(
      {"/usr/bin/curl", "-sS", "--cacert", ca.string(), "-w", "%{http_code}\\n", "-K", config.string()}, out);
  if (!run.started) return 0;
  std::ifstream in(out);
  std::string code;
  int ok = 0;
  while (in >> code) ok += code == "200";
  if (!run.ok() || ok != PARTS) {
    std::fprintf(stderr, "curl: %s\n", nimbo_bench::read_text(out).c_str());
    return 0;
  }
  return run.seconds;
}

void BM_MultipartLogicVsCurl(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  nimbo_test::temp_dir tmp;
  // Memory-backed when it has room for the file and curl's parts.
  const nimbo_bench::memory_folder data_folder(tmp / "data", 3 * BIG);
  const fs::path& data = data_folder.path();
  if (!write_data(data)) {
    state.SkipWithError("cannot write the file");
    return;
  }
  nimbo_test::test_ca ca("Nimbo Bench Part Sink CA");
  ca.write_cert(tmp / "sink_ca.pem");
  ca.issue({"127.0.0.1", "localhost"}).write(tmp / "sink.pem", tmp / "sink.key");
  part_sink sink(tmp / "sink.pem", tmp / "sink.key");
  service svc(tmp / "cloud", sink);
  // The logic trusts the service's CA and the sink's.
  std::ofstream(tmp / "bundle.pem") << nimbo_bench::read_text(svc.cloud().ca_file())
                                    << nimbo_bench::read_text(tmp / "sink_ca.pem");
  logic_in_host logic;
  if (std::string failed = logic.start(tmp.path(), svc.cloud(), sink.host(false), tmp / "bundle.pem", https);
      !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const std::string curl_url = std::string(https ? "https://" : "http://") + sink.host(https) + "/part/curl/";

  std::vector<double> logic_rate, parts_rate, curl_rate, ratio, parts_ratio, to_init;
  int64_t id = 0;
  int round = 0;
  for (auto _ : state) {
    double logic_s = 0, parts_s = 0, curl_s = 0;
    bool logic_ok = false, curl_ok = false;
    auto by_logic = [&] {
      sink.reset();
      const auto start = clock_type::now();
      auto end = logic.upload(++id, data / "big.bin");
      if (!end) return;
      logic_s = seconds_between(start, *end);
      parts_s = seconds_between(svc.init_at(), *end);
      to_init.push_back(seconds_between(start, svc.init_at()));
      logic_ok = sink.got_all();
    };
    auto by_curl = [&] {
      sink.reset();
      curl_s = run_curl(data, curl_url, tmp / "sink_ca.pem");
      curl_ok = curl_s > 0 && sink.got_all();
    };
    nimbo_bench::in_turn(round++, by_logic, by_curl);
    if (!logic_ok || !curl_ok) {
      state.SkipWithError(logic_ok ? "the curl upload failed" : "the logic's upload failed");
      break;
    }
    state.SetIterationTime(logic_s);
    const double mib = static_cast<double>(BIG) / MIB;
    logic_rate.push_back(mib / logic_s);
    parts_rate.push_back(mib / parts_s);
    curl_rate.push_back(mib / curl_s);
    ratio.push_back(curl_s / logic_s);
    parts_ratio.push_back(curl_s / parts_s);
  }
  state.counters["logic_MiB/s"] = median(logic_rate);
  state.counters["logic_parts_MiB/s"] = median(parts_rate);
  state.counters["curl_MiB/s"] = median(curl_rate);
  state.counters["ratio"] = median(ratio);
  state.counters["parts_ratio"] = median(parts_ratio);
  state.counters["to_init_s"] = median(to_init);
  state.counters["data_in_memory"] = data_folder.in_memory() ? 1 : 0;
}
BENCHMARK(BM_MultipartLogicVsCurl)->ArgName("https")->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
