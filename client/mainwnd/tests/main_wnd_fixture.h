// The main window's headless test fixture: the headless screen, the fake
// host staged as "kdm.so", the window's folders under a temp home and a
// recorder of the headless message boxes.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_box.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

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

class main_wnd_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 600});
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
    g_uiFaceName = ui_test::fixed_face();
    g_preferredFaceInUse = false;
    g_uiFont = nullptr;
    ui::set_headless_message_box([this](const std::u16string& text, const std::u16string&, UINT) {
      boxes.push_back(platform::utf16_to_utf8(text));
      return ui::IDOK;
    });
    fs::create_directories(home / "program");
    fs::create_directories(home / "data");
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
  client_test::staged_fake_host host;
  std::vector<std::string> boxes;
  std::unique_ptr<CMainWnd> wnd;
};

}  // namespace main_wnd_test
