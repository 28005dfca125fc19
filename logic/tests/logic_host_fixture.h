// The logic as the client runs it: kdm.so, kframe.so and NimboLogic.so
// staged side by side in an install folder with its "nimbo_install.ini",
// started through the real host against the fake cloud service over HTTPS.
// Settings a test needs at start-up go in before start().
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "framework/interfaces/host_interfaces.h"
#include "logic/logic_interfaces.h"
#include "logic/tests/logic_test_support.h"
#include "platform/install_config.h"
#include "platform/module.h"
#include "platform/text.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"
#include "tests/support/wait.h"

namespace logic_test {

// The application the fake service and the client agree on (the key fills
// its 10-character field).
inline constexpr char16_t APP_KEY[] = u"nimbo_key1";
inline constexpr char16_t APP_SECRET[] = u"0123456789abcdef0123456789abcdef";
inline constexpr char REDIRECT_URI[] = "http://127.0.0.1/nimbo_callback";
inline constexpr char OWN_APP_KEY[] = "nimbo_key1";
inline constexpr char OTHER_APP_KEY[] = "other_key1";
inline constexpr char APP_SECRET_TEXT[] = "0123456789abcdef0123456789abcdef";

// Bytes that no compression or pattern makes easy, the same for a seed.
inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Stages the logic as the client runs it: kdm.so, kframe.so and
// NimboLogic.so in `install` with a "nimbo_install.ini" naming the fake
// service and the test application, which the service is told of too.
inline void stage_install(const std::filesystem::path& install, nimbo_test::fake_cloud& cloud) {
  namespace fs = std::filesystem;
  fs::create_directories(install);
  for (const char* f : {"kdm.so", "kframe.so", "NimboLogic.so"})
    fs::copy_file(fs::path(NIMBO_BIN_DIR) / f, install / f);
  nimbo_test::write_file(install / "nimbo_install.ini",
                         std::string("[install]\nsettings_key=") + nimbo_test::TEST_SETTINGS_KEY +
                             "\nstat_salt=" + nimbo_test::TEST_STAT_SALT + "\napi_host=" + cloud.https_host() +
                             "\nupload_host=" + cloud.https_host() + "\nstorage_host=" + cloud.storage_host() +
                             "\nshare_host=share.test" +
                             "\nredirect_uri=" + REDIRECT_URI + "\napp_key=" + OWN_APP_KEY +
                             "\nother_app_key=" + OTHER_APP_KEY + "\napp_secret=" + APP_SECRET_TEXT + "\n");
  cloud.set_app(OWN_APP_KEY, APP_SECRET_TEXT, REDIRECT_URI);
}

class LogicInHost : public ::testing::Test {
 protected:
  LogicInHost() : install(root / "install") {
    nimbo_test::use_private_user_folders(root.path());
    stage_install(install, cloud);
    kdm = platform::load_module((install / "kdm.so").string());
    EXPECT_NE(kdm, nullptr) << platform::last_module_error();
    EXPECT_EQ(platform::create_instance_from_module(kdm, CLSID_DownloadLib, IDownloadLib::iid, host.put_void()),
              S_OK);
    EXPECT_EQ(host->QueryObject(ISetting::iid, setting.put_void()), S_OK);
    set_string("init_setting", "ca_file", cloud.ca_file().string());
    set_int("init_setting", "enable_https", 1);
  }
  ~LogicInHost() override {
    if (logic) {
      logic->Unadvise(&sink);
      logic.reset();
    }
    setting.reset();
    if (host) {
      EXPECT_EQ(host->Stop(), S_OK);
      host.reset();
    }
    if (kdm) platform::free_module(kdm);
    platform::set_install_folder("");
  }

  void set_int(const std::string& section, const std::string& key, int64_t value) {
    setting->SetInt64(int32_t(section.size()), section.data(), int32_t(key.size()), key.data(), value);
  }
  void set_string(const std::string& section, const std::string& key, const std::string& value) {
    setting->SetString(int32_t(section.size()), section.data(), int32_t(key.size()), key.data(),
                       int32_t(value.size()), value.data());
  }

  // Starts the host with the logic, attaches the sink and hands over the
  // application's credentials.
  void start() {
    const std::string list = "NimboLogic.dll;{64A1551C-3EF9-42EB-ABE2-77459816A02C};";
    ASSERT_EQ(host->Start(static_cast<int32_t>(list.size()), list.data()), S_OK);
    ASSERT_TRUE(nimbo_test::wait_until([&] { return SUCCEEDED(host->QueryObject(INimboLogic2::iid, logic.put_void())); }));
    ASSERT_EQ(logic->Advise(&sink), S_OK);
    app_credentials app{};
    std::memcpy(app.app_key, APP_KEY, sizeof APP_KEY);
    std::memcpy(app.app_secret, APP_SECRET, sizeof APP_SECRET);
    ASSERT_EQ(logic->SetAppCredentials(&app), 0);
  }

  // Signs in with a token the service issued, as the client does at
  // start-up; answers the token.
  std::string log_in() {
    std::string token = cloud.issue_token();
    EXPECT_EQ(logic->Login(platform::utf8_to_utf16(token).c_str(), 10001, u"3600"), 0);
    return token;
  }
  // True once the restore at sign-in has reported its end.
  bool startup_done(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return nimbo_test::wait_until(
        [&] {
          for (auto& e : sink.events())
            if (e == "startup 0") return true;
          return false;
        },
        limit);
  }

  // A second client process (logic_child) on this installation and the
  // users folder set_user_folder uses, signed in with `token` and running
  // the one transfer `transfer` names; 0 when it could not be started.
  pid_t start_child(const std::string& token, const std::vector<std::string>& transfer) {
    const std::filesystem::path users = root / "users";
    std::filesystem::create_directories(users);
    const std::string child = std::string(NIMBO_BIN_DIR) + "/logic_child";
    std::vector<std::string> args = {child, install.string(), users.string(), cloud.ca_file().string(), token};
    args.insert(args.end(), transfer.begin(), transfer.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
  }
  // Kills the child and reaps it; true when the kill is what ended it (not
  // an exit of its own before).
  static bool kill_child(pid_t pid) {
    if (kill(pid, SIGKILL) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
  }

  // The events but the per-request statistics, the progress reports and
  // the restore at sign-in.
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (auto& e : sink.events()) {
      bool noise = false;
      for (const char* prefix : {"stat ", "progress", "restore", "startup "}) noise = noise || e.rfind(prefix, 0) == 0;
      if (!noise) out.push_back(e);
    }
    return out;
  }
  // The user's folder under the test's data folder, set as the client does.
  std::filesystem::path set_user_folder(const char16_t* user = u"10001") {
    std::filesystem::path base = root / "users";
    std::u16string wide_base = platform::utf8_to_utf16(base.string());
    EXPECT_EQ(logic->SetUserFolder(wide_base.c_str(), user), 0);
    return base / platform::utf16_to_utf8(user);
  }

  // Waits for `n` results.
  bool events_reach(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return nimbo_test::wait_until([&] { return results().size() >= n; }, limit);
  }
  // Requests the service saw for one path.
  std::vector<nimbo_test::api_request> requests_to(const std::string& path) {
    std::vector<nimbo_test::api_request> out;
    for (auto& r : cloud.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  nimbo_test::temp_dir root;
  std::filesystem::path install;
  nimbo_test::fake_cloud cloud{{root / "cloud"}};
  platform::module_handle kdm = nullptr;
  com_ptr<IDownloadLib> host;
  com_ptr<ISetting> setting;
  com_ptr<INimboLogic2> logic;
  recording_sink sink;
};

}  // namespace logic_test
