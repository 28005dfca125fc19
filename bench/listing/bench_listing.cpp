// Lists a folder of 10,000 files from the fake service (in this process, on
// loopback) through the metadata handler over the real engine, frame and
// parse pool, from send to the task's result; and, in the same iteration,
// parses the same answer text with plain jsoncpp (a CharReader into a
// Json::Value, then every member the handler reads, walked over "contents").
//
// Two handler figures: against the service's own listing route (which stats
// and digests 10,000 files per answer) and against a route that serves the
// captured answer text as it is, so that only the client's path counts: the
// engine, gzip, the parse on a worker and the delivery on the frame thread.
// Also timed: the pool's parse function alone over the same text (the
// listing parse with every conversion, held to half the plain jsoncpp
// parse and walk), which also shows how much of the handler's time is the
// transfer.
// Counters: milliseconds of each (medians), handler / jsoncpp ratios and the
// parse function / jsoncpp ratio (each round's pair, median).
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/asyn_protocal_parser.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "framework/setting.h"
#include "logic/http_handler_base.h"
#include "logic/multi_http_manager.h"
#include "logic/protocol/cmd_nimbo_metadata.h"
#include "platform/text.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace {

using nimbo_bench::clock_type;
using nimbo_bench::median;
using parse_pool = framework::singleton_ex<framework::asyn_protocal_parser>;

constexpr int kEntries = 10000;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Keeps the answer's body, as sent (no gzip asked).
struct body_handler : logic::http_handler_base {
  void on_response(const char* body, size_t n, const char*, size_t, int32_t s) override {
    text.assign(body, n);
    status = s;
    done = true;
  }
  void on_network_error(int32_t code, int32_t) override {
    status = -code;
    done = true;
  }
  void fill_stat_operation(transfer_stat_record::custom_block&, int32_t) override {}
  std::string text;
  std::atomic<int32_t> status{0};
  std::atomic<bool> done{false};
};

struct result_sink : logic::metadata_result_notify {
  void on_metadata_result(int32_t c, const std::vector<logic::file_entry>& entries, const logic::file_entry&) override {
    at = clock_type::now();
    code = c;
    count = entries.size();
    done.store(true);
    done.notify_one();
  }
  clock_type::time_point at;
  int32_t code = -1;
  size_t count = 0;
  std::atomic<bool> done{false};
};

// The service with the folder, and the logic's engine, pool and handler in a
// running frame.
class listing_env {
 public:
  listing_env() {
    cloud_ = std::make_unique<nimbo_test::fake_cloud>(nimbo_test::fake_cloud_options{tmp_ / "cloud"});
    cloud_->put_many_files("/many", kEntries, 64);
    token_ = cloud_->issue_token();
    settings_.set_string("init_setting", "ca_file", cloud_->ca_file().string());
    frame_ = std::make_unique<nimbo_test::running_frame>(NIMBO_BIN_DIR "/kframe.so");
    frame_->host().RegisterObject(ISetting::iid, &settings_);
    framework::BaseComFactory::Create(&frame_->host());
    framework::setting::create(&settings_);
    runner_ = std::make_unique<nimbo_test::frame_runner>();
    logic::multi_http_manager::start_engine();
    logic::http_handler_hooks().access_token = [this] { return platform::utf8_to_utf16(token_); };
    runner_->run([&] {
      parse_pool::acquire();
      handler_ = new logic::cmd_nimbo_metadata_handler(cloud_->http_host(), "/2/metadata", 80);
    });
    answer_ = fetch("/2/metadata/basic/many");
    std::string fixed = answer_;
    cloud_->add_route("GET", "/2/metadata/basic/fixed", [fixed](const nimbo_test::api_request&) {
      nimbo_test::api_reply r;
      r.body = fixed;
      return r;
    });
  }
  ~listing_env() {
    runner_->run([&] {
      delete handler_;
      parse_pool::release();
    });
    logic::multi_http_manager::stop_engine();
    logic::http_handler_hooks() = {};
    runner_.reset();
    framework::setting::destroy();
    frame_->stop();
    framework::asyn_io_frame::destroy_instance();
    delete framework::BaseComFactory::s_Instance;
    cloud_.reset();
  }

  const std::string& answer() const { return answer_; }

  // Milliseconds from send to the result; 0 when the listing failed.
  double list(const std::u16string& path) {
    result_sink sink;
    auto start = clock_type::now();
    runner_->run([&] {
      handler_->m_notify = &sink;
      handler_->send(path, {});
    });
    sink.done.wait(false);
    if (sink.code != 0 || sink.count != static_cast<size_t>(kEntries)) {
      std::fprintf(stderr, "listing: code %d, %zu entries\n", sink.code, sink.count);
      return 0;
    }
    return ms_between(start, sink.at);
  }

 private:
  std::string fetch(const std::string& path) {
    body_handler h;
    h.m_request.m_host = cloud_->http_host();
    h.m_request.m_method = "GET";
    h.m_request.m_path = path;
    h.m_request.m_params["access_token"] = token_;
    runner_->run([&] { logic::multi_http_manager::instance()->send_request(&h); });
    while (!h.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runner_->run([&] { logic::multi_http_manager::instance()->cancel_request(&h); });
    if (h.status != 200) std::fprintf(stderr, "fetch %s: status %d\n", path.c_str(), h.status.load());
    return h.text;
  }

  nimbo_test::temp_dir tmp_;
  std::unique_ptr<nimbo_test::fake_cloud> cloud_;
  std::string token_;
  nimbo_test::memory_setting settings_;
  std::unique_ptr<nimbo_test::running_frame> frame_;
  std::unique_ptr<nimbo_test::frame_runner> runner_;
  logic::cmd_nimbo_metadata_handler* handler_ = nullptr;
  std::string answer_;
};

// Milliseconds of a parse, a walk over every member the handler reads, and
// freeing the document (which the handler's parse pays for too).
double plain_jsoncpp(const std::string& text, size_t* entries) {
  auto start = clock_type::now();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  auto root = std::make_unique<Json::Value>();
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), root.get(), &errors)) return 0;
  int64_t sum = 0;
  size_t n = 0;
  const Json::Value& doc = *root;
  for (const Json::Value& e : doc["contents"]) {
    sum += static_cast<int64_t>(e["path"].asString().size());
    bool dir = e["is_dir"].asBool();
    sum += static_cast<int64_t>(e["share_status"].asString().size() + e["share_copy_ref"].asString().size());
    sum += e["is_deleted"].asBool();
    sum += static_cast<int64_t>(e["modified"].asString().size());
    if (!dir) {
      sum += e["bytes"].asInt64() + e["rev"].asInt64() + e["revision"].asInt64();
      sum += static_cast<int64_t>(e["md5"].asString().size() + e["sha1"].asString().size());
    }
    ++n;
  }
  benchmark::DoNotOptimize(sum);
  *entries = n;
  root.reset();
  return ms_between(start, clock_type::now());
}

// Milliseconds of the pool's parse function alone, on this thread.
double parse_function(const std::string& text, size_t* entries) {
  auto start = clock_type::now();
  platform::event cancel(false, false);
  framework::protocal_parse_output* out = nullptr;
  logic::parse_metadata_listing(&text, &out, &cancel);
  *entries = out ? static_cast<logic::metadata_parse_result*>(out)->entries.size() : 0;
  delete out;
  return ms_between(start, clock_type::now());
}

void BM_Listing10k(benchmark::State& state) {
  listing_env env;
  std::vector<double> live, fixed, plain, parse_only, parse_ratio;
  for (auto _ : state) {
    double live_ms = env.list(u"/many");
    double fixed_ms = env.list(u"/fixed");
    size_t entries = 0, parsed = 0;
    double plain_ms = plain_jsoncpp(env.answer(), &entries);
    double parse_ms = parse_function(env.answer(), &parsed);
    if (live_ms <= 0 || fixed_ms <= 0 || plain_ms <= 0 || entries != static_cast<size_t>(kEntries) ||
        parsed != static_cast<size_t>(kEntries)) {
      state.SkipWithError("a listing failed");
      break;
    }
    state.SetIterationTime(fixed_ms / 1000);
    live.push_back(live_ms);
    fixed.push_back(fixed_ms);
    plain.push_back(plain_ms);
    parse_only.push_back(parse_ms);
    parse_ratio.push_back(parse_ms / plain_ms);
  }
  state.counters["answer_KiB"] = static_cast<double>(env.answer().size()) / 1024;
  state.counters["handler_live_ms"] = median(live);
  state.counters["handler_fixed_ms"] = median(fixed);
  state.counters["jsoncpp_ms"] = median(plain);
  state.counters["parse_function_ms"] = median(parse_only);
  state.counters["ratio_fixed"] = median(plain) > 0 ? median(fixed) / median(plain) : 0;
  state.counters["ratio_live"] = median(plain) > 0 ? median(live) / median(plain) : 0;
  state.counters["ratio_parse_function"] = median(parse_ratio);
}
BENCHMARK(BM_Listing10k)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
