// The logic as the client runs it, outside a test fixture: kdm.so loaded
// from a staged install folder (see stage_client_install), the host started
// with the logic plug-in, a sink attached and the test application's
// credentials handed over. Settings the start needs go in between load()
// and start().
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "framework/interfaces/host_interfaces.h"
#include "logic/logic_interfaces.h"
#include "platform/module.h"
#include "tests/support/test_install.h"
#include "tests/support/wait.h"

namespace nimbo_test {

class client_host {
 public:
  client_host() = default;
  client_host(const client_host&) = delete;
  client_host& operator=(const client_host&) = delete;
  ~client_host() { close(); }

  // "" once the host object and its settings are there; else what failed.
  std::string load(const std::filesystem::path& install) {
    kdm_ = platform::load_module((install / "kdm.so").string());
    if (!kdm_) return "kdm.so: " + platform::last_module_error();
    if (FAILED(platform::create_instance_from_module(kdm_, CLSID_DownloadLib, IDownloadLib::iid, host_.put_void())) ||
        FAILED(host_->QueryObject(ISetting::iid, setting_.put_void())))
      return "no host object";
    return {};
  }

  void set_int(const std::string& section, const std::string& key, int64_t value) {
    setting_->SetInt64(int32_t(section.size()), section.data(), int32_t(key.size()), key.data(), value);
  }
  void set_string(const std::string& section, const std::string& key, const std::string& value) {
    setting_->SetString(int32_t(section.size()), section.data(), int32_t(key.size()), key.data(),
                        int32_t(value.size()), value.data());
  }

  // "" once the logic runs with `sink` attached and the credentials are
  // taken; else what failed.
  std::string start(INimboLogicEvents* sink, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const std::string list = "NimboLogic.dll;{64A1551C-3EF9-42EB-ABE2-77459816A02C};";
    if (FAILED(host_->Start(static_cast<int32_t>(list.size()), list.data()))) return "the host did not start";
    if (!wait_until([&] { return SUCCEEDED(host_->QueryObject(INimboLogic2::iid, logic_.put_void())); }, limit))
      return "the logic did not start";
    logic_->Advise(sink);
    sink_ = sink;
    app_credentials app{};
    std::copy(TEST_APP_KEY, TEST_APP_KEY + sizeof TEST_APP_KEY, app.app_key);
    std::copy(TEST_APP_SECRET, TEST_APP_SECRET + sizeof TEST_APP_SECRET, app.app_secret);
    if (logic_->SetAppCredentials(&app) != 0) return "the credentials were refused";
    return {};
  }

  // Detaches the sink, stops the host and unloads kdm.so; again is harmless.
  void close() {
    if (logic_) {
      if (sink_) logic_->Unadvise(sink_);
      logic_.reset();
    }
    sink_ = nullptr;
    setting_.reset();
    if (host_) {
      host_->Stop();
      host_.reset();
    }
    if (kdm_) platform::free_module(kdm_);
    kdm_ = nullptr;
  }

  INimboLogic2* logic() const { return logic_.get(); }

 private:
  platform::module_handle kdm_ = nullptr;
  com_ptr<IDownloadLib> host_;
  com_ptr<ISetting> setting_;
  com_ptr<INimboLogic2> logic_;
  INimboLogicEvents* sink_ = nullptr;
};

}  // namespace nimbo_test
