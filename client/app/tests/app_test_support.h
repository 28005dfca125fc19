// Shared pieces of the application core's tests: the fake host staged as the
// program's "kdm.so" with its control, and a headless window that logs every
// payload the logic's events post to it (and frees it, as a receiver does).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/logic_events.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "tests/support/fake_host/fake_host.h"
#include "tests/support/temp_dir.h"

namespace client_test {

inline std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// One line per posted payload.
inline std::string describe(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  using namespace client;
  auto l = [&](auto* type) { return reinterpret_cast<decltype(type)>(static_cast<uintptr_t>(lp)); };
  auto w = [&](auto* type) { return reinterpret_cast<decltype(type)>(wp); };
  switch (msg) {
    case WM_TASK_STATE: {
      const TaskStateMsg* m = l(static_cast<TaskStateMsg*>(nullptr));
      std::string s = "state " + std::to_string(m->task_id) + " kind " + std::to_string(m->kind) + " error " +
                      std::to_string(m->error) + " failed " + std::to_string(m->failed);
      if (m->detail)
        s += " detail " + std::to_string(m->detail->bytes) + " " + std::to_string(m->detail->rev) + " " +
             std::to_string(m->detail->revision) + " " + narrow(m->detail->md5) + " " + narrow(m->detail->sha1) +
             " [" + narrow(m->detail->modified) + "] " + std::to_string(m->detail->is_dir) +
             std::to_string(m->detail->thumb_exists);
      return s;
    }
    case WM_TASK_PROGRESS: {
      const TaskProgressMsg* m = l(static_cast<TaskProgressMsg*>(nullptr));
      return "progress " + std::to_string(m->task_id) + " " + std::to_string(m->done) + "/" + std::to_string(m->total);
    }
    case WM_ACCOUNT_INFO: return "account " + std::to_string(lp);
    case WM_SPEED_LIMITS: return "startup done";
    case WM_THUMBNAIL_READY: {
      const ThumbnailReadyMsg* m = w(static_cast<ThumbnailReadyMsg*>(nullptr));
      return "thumbnail " + std::to_string(m->request_id) + " " + narrow(m->cloud_path) + " " + narrow(m->local_file) +
             " ok " + std::to_string(m->ok);
    }
    case WM_SHARE_RESULT: {
      const ShareResultMsg* m = w(static_cast<ShareResultMsg*>(nullptr));
      return "share " + std::to_string(m->request_id) + " " + std::to_string(m->error) + " " + narrow(m->path) + " " +
             std::to_string(m->cancelled) + " " + narrow(m->url);
    }
    case WM_TRANSFER_STAT: {
      const transfer_stat_record* m = w(static_cast<transfer_stat_record*>(nullptr));
      return "stat " + m->head[2] + " " + m->values[0] + " " + m->custom[8];
    }
    case WM_NETCHECK_RESULT: return "netcheck " + narrow(*w(static_cast<std::u16string*>(nullptr)));
    case WM_SEARCH_RESULT: {
      const auto* list = l(static_cast<std::vector<ListingEntry>*>(nullptr));
      std::string s = "search " + std::to_string(wp);
      if (list) {
        s += " [";
        for (const ListingEntry& e : *list) s += " " + narrow(e.path);
        s += " ]";
      }
      return s;
    }
    case WM_FOLDER_LISTING: {
      std::string s = "listing";
      for (const ListingEntry& e : *w(static_cast<std::vector<ListingEntry>*>(nullptr))) s += " " + narrow(e.path);
      return s;
    }
    case WM_SIGNIN_OK:
    case WM_SIGNIN_FAILED: {
      const SignInResultMsg* m = l(static_cast<SignInResultMsg*>(nullptr));
      return std::string(msg == WM_SIGNIN_OK ? "signin ok " : "signin failed ") + std::to_string(m->error) + " [" +
             narrow(m->access_token) + "|" + narrow(m->user_id) + "|" + narrow(m->expire_time) + "]";
    }
    case ui::WM_QUIT: return "quit";
    default: return "message " + std::to_string(msg);
  }
}

// A headless window on the calling thread that logs and frees what reaches it.
class payload_window : public ui::window_base {
 public:
  payload_window() {
    ui::register_class(ui::window_class{u"client_test_payloads", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"client_test_payloads", 0, ui::WS_POPUP, ui::make_rect(0, 0, 10, 10), nullptr);
  }
  ~payload_window() override {
    if (hwnd()) destroy();
  }

  // Dispatches this thread's messages until none is left.
  void pump() {
    ui::MSG m;
    while (ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE)) {
      if (m.message == ui::WM_QUIT) {
        log.push_back("quit");
        continue;
      }
      ui::dispatch_message(&m);
    }
  }
  // Pumps until `n` lines are logged or the time runs out.
  bool pump_until(size_t n, uint32_t limit_ms = 20000) {
    const uint64_t end = ui::now_ms() + limit_ms;
    for (;;) {
      pump();
      if (log.size() >= n) return true;
      if (ui::now_ms() >= end) return false;
      ui::wait_message(50);
    }
  }
  std::vector<std::string> take() {
    pump();
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }

  std::vector<std::string> log;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg >= 2025 && msg < 20000) {
      log.push_back(describe(msg, wp, lp));
      client::free_logic_payload(msg, wp, lp);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

// The fake host staged as "<install>/kdm.so" and the program pointed at the
// install folder, with the control of that copy.
class staged_fake_host {
 public:
  staged_fake_host() : install_(dir_.path() / "install") {
    std::filesystem::create_directories(install_);
    std::filesystem::copy_file(FAKE_HOST_FILE, module_path());
    platform::set_program_directory(install_.string());
    handle_ = ::dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << ::dlerror();
    auto fn =
        reinterpret_cast<nimbo_test::fake_host_control_fn>(::dlsym(handle_, nimbo_test::FAKE_HOST_CONTROL_SYMBOL));
    control_ = fn ? fn() : nullptr;
    EXPECT_NE(control_, nullptr);
  }
  ~staged_fake_host() {
    close_handle();
    platform::set_program_directory("");
  }
  staged_fake_host(const staged_fake_host&) = delete;
  staged_fake_host& operator=(const staged_fake_host&) = delete;

  nimbo_test::fake_host_control* operator->() const { return control_; }
  std::string module_path() const { return (install_ / "kdm.so").string(); }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Lets go of the test's own handle; the control is gone with it.
  void close_handle() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    control_ = nullptr;
  }
  // Whether the staged library is still in the process.
  bool loaded() const {
    void* h = ::dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
  }

  // The control of a copy still loaded after close_handle, for as long as
  // the object lives.
  class reopen_check {
   public:
    explicit reopen_check(const staged_fake_host& host)
        : handle_(::dlopen(host.module_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      auto fn = handle_ ? reinterpret_cast<nimbo_test::fake_host_control_fn>(
                              ::dlsym(handle_, nimbo_test::FAKE_HOST_CONTROL_SYMBOL))
                        : nullptr;
      control_ = fn ? fn() : nullptr;
      EXPECT_NE(control_, nullptr);
    }
    ~reopen_check() {
      if (handle_) ::dlclose(handle_);
    }
    reopen_check(const reopen_check&) = delete;
    reopen_check& operator=(const reopen_check&) = delete;
    nimbo_test::fake_host_control* operator->() const { return control_; }

   private:
    void* handle_;
    nimbo_test::fake_host_control* control_ = nullptr;
  };

 private:
  nimbo_test::temp_dir dir_;
  std::filesystem::path install_;
  void* handle_ = nullptr;
  nimbo_test::fake_host_control* control_ = nullptr;
};

}  // namespace client_test
