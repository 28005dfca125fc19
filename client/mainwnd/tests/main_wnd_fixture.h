// The main window's headless test fixture: the headless screen, the fake
// host staged as "kdm.so", the window's folders under a temp home and a
// recorder of the headless message boxes.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/logic_services.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "client/app/tests/code_sign_in.h"
#include "client/base/sync_database.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_box.h"
#include "logic/tests/logic_host_fixture.h"
#include "platform/install_config.h"
#include "platform/program_info.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace main_wnd_test {

using namespace client;
namespace fs = std::filesystem;

inline std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

// One environment variable for the test's time.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The installation's sign-in host, which the window's network probes
// resolve: a loopback address, so the window starts online.
inline void write_sign_in_host(const std::string& module_path) {
  std::ofstream(fs::path(module_path).parent_path() / "nimbo_install.ini")
      << "[install]\noauth_host=127.0.0.1:9\napp_key=k\nredirect_uri=http://127.0.0.1:9/cb\n";
}

// The headless screen the main window tests draw on, with the program
// folder and a fixed face.
inline void start_headless_ui() {
  ui::init_headless(ui::SIZE{1024, 600});
  InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
  g_uiFaceName = ui_test::fixed_face();
  g_preferredFaceInUse = false;
  g_uiFont = nullptr;
}

class main_wnd_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    start_headless_ui();
    ui::set_headless_message_box([this](const std::u16string& text, const std::u16string&, UINT) {
      boxes.push_back(platform::utf16_to_utf8(text));
      return ui::IDOK;
    });
    fs::create_directories(home / "program");
    fs::create_directories(home / "data");
    write_sign_in_host(host.module_path());
    AcquireHostBinding();
  }
  void TearDown() override {
    wnd.reset();
    while (HostBindingCount() > 0) ReleaseHostBinding();
    ui::set_headless_message_box(nullptr);
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  CMainWnd& make(main_folder_sources sources = {}) {
    if (sources.program_folder.empty()) sources.program_folder = u(home / "program");
    if (sources.data_root.empty()) sources.data_root = u(home / "data");
    if (!sources.local_mounts) sources.local_mounts = [] { return std::vector<std::u16string>{}; };
    wnd = std::make_unique<CMainWnd>(sources);
    EXPECT_TRUE(wnd->CreateMainWindow(ui::make_rect(0, 0, 500, 600)));
    ui_test::pump_pending();
    return *wnd;
  }

  static std::string reg(const char* name) {
    return platform::reg_get_string(platform::registry_hive::current_user, "Software\\NimboOru", name).value_or("-");
  }

  nimbo_test::temp_dir dir;
  fs::path home = dir.path();
  scoped_env env_home{"HOME", (dir.path() / "home").string()};
  scoped_env env_config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  scoped_env env_data{"XDG_DATA_HOME", (dir.path() / "xdgdata").string()};
  scoped_env env_cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
  client_test::staged_fake_host host;
  std::vector<std::string> boxes;
  std::unique_ptr<CMainWnd> wnd;
};

// The main window as the client starts it, over the real host, frame and
// logic staged side by side and signed in to the fake cloud service over
// HTTPS; the root listing has arrived when a test begins.
class cloud_main_wnd_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    start_headless_ui();
    ui::set_headless_message_box([](const std::u16string&, const std::u16string&, UINT) { return ui::IDOK; });
    nimbo_test::use_private_user_folders(dir.path());
    Seed();
    logic_test::stage_install(install, cloud);
    // The network probes resolve the sign-in host: a loopback address.
    std::ofstream(install / "nimbo_install.ini", std::ios::app) << "oauth_host=127.0.0.1:9\n";
    std::ofstream(install / "i18n_config.ini") << "[init_setting]\nca_file=" << cloud.ca_file().string() << "\n";
    platform::set_program_directory(install.string());
    client_test::bind_logic_over_https();
    if (HasFatalFailure()) return;
    client_test::code_sign_in dialog(cloud);
    ASSERT_EQ(LoginInLogicProc(dialog), 1);

    fs::create_directories(dir.path() / "program");
    fs::create_directories(dir.path() / "appdata");
    main_folder_sources sources;
    sources.program_folder = u(dir.path() / "program");
    sources.data_root = u(dir.path() / "appdata");
    sources.local_mounts = [] { return std::vector<std::u16string>{}; };
    wnd = std::make_unique<CMainWnd>(sources);
    ASSERT_TRUE(wnd->CreateMainWindow(ui::make_rect(0, 0, 500, 600)));
    set_main_window(wnd->hwnd());
    ASSERT_TRUE(ui_test::pump_until([&] { return !wnd->m_loading; }, 20000));
  }
  // What the service holds before the client starts.
  virtual void Seed() {}
  void TearDown() override {
    set_main_window(nullptr);
    wnd.reset();
    while (HostBindingCount() > 0) ReleaseHostBinding();
    while (SyncDatabase::instance()) SyncDatabaseRef::Release();
    reply_table_clear();
    // The logic pointed the install folder at its own; later windows read theirs.
    platform::set_install_folder("");
    platform::set_program_directory("");
    ui::set_headless_message_box(nullptr);
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  nimbo_test::temp_dir dir;
  scoped_env env_home{"HOME", (dir.path() / "home").string()};
  scoped_env env_config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  scoped_env env_data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  scoped_env env_cache{"XDG_CACHE_HOME", (dir.path() / "cache").string()};
  fs::path install = dir.path() / "install";
  nimbo_test::fake_cloud cloud{{dir.path() / "cloud"}};
  std::unique_ptr<CMainWnd> wnd;
};

}  // namespace main_wnd_test
