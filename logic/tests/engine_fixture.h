// A running logic environment for engine and handler tests: the real frame
// plug-in, an in-memory settings object, the frame client, the settings
// client, the process engine, and the fake cloud service on loopback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/setting.h"
#include "logic/http_handler_base.h"
#include "logic/multi_http_manager.h"
#include "platform/text.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/frame_runner.h"
#include "tests/support/memory_setting.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/wait.h"

namespace engine_test {

// The macro is a string literal, joined to the file name at compile time.
inline const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

// A handler that writes down every engine call it gets, in order.
class recording_handler : public logic::http_handler_base {
 public:
  // Returns a copy made under the lock, because events are added on another thread while the test
  // reads.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  // Matches by prefix, so "response:" finds a response with any status and "response:200" only
  // that one.
  bool has(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& e : events_)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // The response or network error arrived.
  bool finished() { return has("response:") || has("network_error:"); }
  std::string body() {
    std::lock_guard<std::mutex> g(mu_);
    return body_;
  }
  std::string header_text() {
    std::lock_guard<std::mutex> g(mu_);
    return headers_;
  }
  bool off_frame_thread() const { return off_frame_; }

  // Body and headers are stored before the event is added, so a test that sees finished() finds
  // them filled in. The inner block releases the lock first: add() takes the same mutex, which is
  // not recursive.
  void on_response(const char* body, size_t n, const char* headers, size_t hn, int32_t status) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      body_.assign(body, n);
      headers_.assign(headers, hn);
    }
    add("response:" + std::to_string(status));
  }
  void on_network_error(int32_t code, int32_t) override { add("network_error:" + std::to_string(code)); }
  void on_progress(uint64_t done) override { add("progress:" + std::to_string(done)); }
  // The cast drops the decimals that to_string would print for a double: 1000.0 is recorded as
  // "content_length:1000".
  void on_content_length(double length) override { add("content_length:" + std::to_string(int64_t(length))); }
  void on_headers(const std::string&) override { add("headers"); }
  void on_read_error(uint32_t code) override { add("read_error:" + std::to_string(code)); }
  void on_write_error(uint32_t code) override { add("write_error:" + std::to_string(code)); }
  // This and the next overrides that call the base class keep its own bookkeeping running besides
  // the recording.
  void on_started() override {
    http_handler_base::on_started();
    add("started");
  }
  void on_request_sent(uint64_t bytes) override {
    http_handler_base::on_request_sent(bytes);
    add("request_sent");
  }
  void on_request_header(std::string) override { add("request_header"); }
  void on_transfer_done(uint64_t bytes) override {
    http_handler_base::on_transfer_done(bytes);
    add("done");
  }
  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) override {
    custom[0] = "test";
  }

  // Every callback passes through here, which makes it the one place to notice a call on the wrong
  // thread. The flag is never reset, so one stray call marks the whole test. The frame is only
  // asked while the factory exists.
  void add(const std::string& e) {
    if (framework::BaseComFactory::s_Instance && !framework::asyn_io_frame::instance()->is_frame_thread())
      off_frame_ = true;
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(e);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
  std::string body_, headers_;
  bool off_frame_ = false;
};

// Builds the environment from the bottom up and takes it down in reverse. The members are
// constructed before the constructor's body runs, so the service and the frame are already there
// when it starts.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    // Set before the engine starts, so that https requests can verify the service's certificate
    // against its own authority.
    settings.set_string("init_setting", "ca_file", cloud.ca_file().string());
    EXPECT_EQ(rf.host().RegisterObject(ISetting::iid, &settings), S_OK);
    EXPECT_TRUE(framework::BaseComFactory::Create(&rf.host()));
    framework::setting::create(&settings);
    runner = new nimbo_test::frame_runner();
    logic::multi_http_manager::start_engine();
    token = cloud.issue_token();
  }
  ~EngineTest() override {
    // The engine stops first, while the frame can still run its messages. The hooks and the client
    // address are shared by the whole process and are cleared so that the next test starts without
    // them. The frame stops before its instance is destroyed, and the factory goes last.
    logic::multi_http_manager::stop_engine();
    delete runner;
    logic::http_handler_hooks() = {};
    logic::cmd_http_handler::clear_client_ip();
    framework::setting::destroy();
    rf.stop();
    framework::asyn_io_frame::destroy_instance();
    delete framework::BaseComFactory::s_Instance;
  }

  logic::multi_http_manager* engine() { return logic::multi_http_manager::instance(); }
  void on_frame(const std::function<void()>& f) { runner->run(f); }
  // The engine gets a plain pointer, so the handler has to stay alive while its request runs.
  void send(logic::http_handler_base& h) {
    on_frame([&] { engine()->send_request(&h); });
  }
  // Deleted on the frame thread, where the engine's messages reach it.
  template <class H>
  void destroy(H*& h) {
    on_frame([&] { delete h; });
    // The parameter is a reference to the caller's pointer, so the caller is not left with a
    // dangling one.
    h = nullptr;
  }
  // Aims a handler at the service.
  void aim(logic::http_handler_base& h, bool https, const std::string& method, const std::string& path) {
    h.m_https = https;
    // The two schemes have separate listeners, so the host has to change together with the flag.
    h.m_request.m_host = https ? cloud.https_host() : cloud.http_host();
    h.m_request.m_method = method;
    h.m_request.m_path = path;
  }

  // Order matters from here on: the service's folder lies inside `tmp`, and the frame holds a
  // pointer to `settings`, so each is declared before its user and destroyed after it.
  nimbo_test::temp_dir tmp;
  nimbo_test::fake_cloud cloud{{tmp / "cloud"}};
  nimbo_test::memory_setting settings;
  nimbo_test::running_frame rf{KFRAME};
  nimbo_test::frame_runner* runner = nullptr;
  std::string token;
};

// For command handlers: the hooks they call give the fixture's token, count
// the token's rejections and keep the statistics lines written.
class CommandTest : public EngineTest {
 protected:
  CommandTest() {
    auto& hooks = logic::http_handler_hooks();
    // Reads the member at each call, so a test that replaces `token` changes what later commands
    // send.
    hooks.access_token = [this] { return platform::utf8_to_utf16(token); };
    hooks.token_rejected = [this] { ++rejected; };
    hooks.send_stat = [this](const transfer_stat_record& r) {
      std::lock_guard g(stats_mu_);
      stats_.push_back(r);
    };
  }

  // A copy, so the test can look through the lines while the hook adds more.
  std::vector<transfer_stat_record> stat_lines() {
    std::lock_guard g(stats_mu_);
    return stats_;
  }
  void clear_stats() {
    std::lock_guard g(stats_mu_);
    stats_.clear();
  }

  // Atomic because the hook may count on another thread than the one that checks it.
  std::atomic<int> rejected{0};

 private:
  std::mutex stats_mu_;
  std::vector<transfer_stat_record> stats_;
};

}  // namespace engine_test
