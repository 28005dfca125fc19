// The main window on the headless screen with the fake host staged as
// "kdm.so", its folders in a temp folder; the start-up's root listing is
// asked for and waits to be delivered.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace client {

class main_window_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1280, 1024});
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
    g_uiFaceName = ui_test::fixed_face();
    g_uiFont = nullptr;
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    std::filesystem::create_directories(dir.path() / "program");
    std::filesystem::create_directories(dir.path() / "data");
    // The network probes resolve the installation's sign-in host: a loopback
    // address, so the window starts online.
    std::ofstream(std::filesystem::path(host.module_path()).parent_path() / "nimbo_install.ini")
        << "[install]\noauth_host=127.0.0.1:9\napp_key=k\nredirect_uri=http://127.0.0.1:9/cb\n";
    AcquireHostBinding();
    main_folder_sources sources;
    sources.program_folder = platform::utf8_to_utf16((dir.path() / "program").string());
    sources.data_root = platform::utf8_to_utf16((dir.path() / "data").string());
    sources.local_mounts = [] { return std::vector<std::u16string>{}; };
    wnd = std::make_unique<CMainWnd>(sources);
    ASSERT_TRUE(wnd->CreateMainWindow(ui::make_rect(0, 0, 500, 600)));
    ui_test::pump_pending();  // the start-up asks for the root
  }
  void TearDown() override {
    wnd.reset();
    while (HostBindingCount() > 0) ReleaseHostBinding();
    reply_table_clear();
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  // The id of the last ListFolder call for the folder the fake host saw.
  std::optional<int64_t> asked(const std::string& folder) {
    std::optional<int64_t> id;
    for (const std::string& call : host->calls()) {
      std::istringstream in(call);
      std::string name, f;
      int64_t n;
      if (in >> name >> n >> f && name == "ListFolder" && f == folder) id = n;
    }
    return id;
  }

  static ListingEntry entry(const std::u16string& path, bool dir, int64_t bytes = 0,
                            const std::u16string& revision = u"") {
    ListingEntry e{};
    e.is_dir = dir;
    std::memcpy(e.path, path.c_str(), (path.size() + 1) * 2);
    e.bytes = bytes;
    std::memcpy(e.modified, u"2013-06-01 12:00", 17 * 2);
    std::memcpy(e.folder_hash, revision.c_str(), (revision.size() + 1) * 2);
    return e;
  }

  void deliver(int64_t id, int32_t error, const std::u16string& folder, const std::vector<ListingEntry>* children) {
    reply_table_deliver(id, error, folder, children);
    ASSERT_TRUE(ui_test::pump_until([&] { return !wnd->m_loading; }));
  }

  nimbo_test::temp_dir dir;
  client_test::staged_fake_host host;
  std::unique_ptr<CMainWnd> wnd;
};

}  // namespace client
