// The client core against the real host, frame and logic, staged side by
// side in an install folder and talking HTTPS to the fake cloud service: the
// first start signs in through the sign-in seam (the code exchange answered
// by a posted result), the next start binds again and signs in from the
// stored account without asking, then lists the root through the reply-wait
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "client/app/account_file.h"
#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/logic_services.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "client/app/tests/code_sign_in.h"
#include "client/base/sync_database.h"
#include "client/tree/comp_tree_ex.h"
#include "logic/tests/logic_host_fixture.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace client;
using client_test::narrow;
using client_test::payload_window;
using strings = std::vector<std::string>;

class ClientCore : public ::testing::Test {
 protected:
  ClientCore() : install(root / "install") {
    nimbo_test::use_private_user_folders(root.path());
    logic_test::stage_install(install, cloud);
    // The logic trusts the test's CA from its start.
    nimbo_test::write_file(install / "i18n_config.ini", "[init_setting]\nca_file=" + cloud.ca_file().string() + "\n");
    platform::set_program_directory(install.string());
  }
  ~ClientCore() override {
    set_main_window(nullptr);
    while (HostBindingCount() > 0) ReleaseHostBinding();
    while (SyncDatabase::instance()) SyncDatabaseRef::Release();
    reply_table_clear();
    platform::set_program_directory("");
  }

  // One start of the client up to the sign-in: bind, switch the logic to
  // HTTPS, hand over the application's credentials.
  void bind() {
    AcquireHostBinding();
    ASSERT_NE(bound_logic(), nullptr);
    bound_event_sink()->set_restart(
        [this](const strings& argv) {
          restarts.push_back(argv);
          return true;
        },
        0);
    ISetting* setting = bound_setting();
    ASSERT_NE(setting, nullptr);
    setting->SetBool(12, "init_setting", 12, "enable_https", 1);
    ASSERT_TRUE(CNimboMgr::Instance()->SetAppCredentials(logic_test::APP_KEY, logic_test::APP_SECRET));
  }

  nimbo_test::temp_dir root;
  fs::path install;
  nimbo_test::fake_cloud cloud{{root / "cloud"}};
  std::vector<strings> restarts;
};

TEST_F(ClientCore, BindsSignsInFromTheStoredAccountAndListsTheRootSynchronously) {
  const fs::path users = root / "config" / "NimboSyn" / "users";
  client_test::code_sign_in dialog(cloud);

  // First start: no account file, so the dialog signs in.
  bind();
  EXPECT_EQ(LoginInLogicProc(dialog), 1);
  EXPECT_EQ(dialog.runs, 1);
  account_record account;
  ASSERT_TRUE(read_account_ini(account));
  EXPECT_EQ(account.user_id, u"10001");
  EXPECT_TRUE(fs::exists(users / "10001" / "filerecord_flax2.db"));
  ReleaseHostBinding();
  SyncDatabaseRef::Release();

  // Next start: the stored account signs in without the dialog.
  cloud.put_file("/docs/a.txt", "hello");
  cloud.put_file("/top.txt", "x");
  bind();
  payload_window main;
  set_main_window(main.hwnd());
  EXPECT_EQ(LoginInLogicProc(dialog), 1);
  EXPECT_EQ(dialog.runs, 1);

  comp_tree_ex tree;
  std::vector<FileEntry> root_list;
  const int64_t id = 0x7000000000000010;
  ASSERT_EQ(list_folder_cached(u".", root_list, {.limit_ms = 15000}, id, &tree), 1);
  std::sort(root_list.begin(), root_list.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  ASSERT_EQ(root_list.size(), 2u);
  EXPECT_EQ(narrow(root_list[0].path), "docs");
  EXPECT_EQ(root_list[0].is_folder, 1);
  EXPECT_EQ(narrow(root_list[1].path), "top.txt");
  EXPECT_EQ(root_list[1].size, 1);
  EXPECT_FALSE(reply_table_has(id));

  // The same answer reached the main window as a posted listing.
  ASSERT_TRUE(main.pump_until(1));
  const strings posted = main.take();
  const auto is_listing = [](const std::string& s) { return s.rfind("listing . ", 0) == 0; };
  EXPECT_TRUE(std::any_of(posted.begin(), posted.end(), is_listing)) << testing::PrintToString(posted);
  EXPECT_TRUE(restarts.empty());

  // The stored token was read back from the logic and, its expiry text
  // being past, renewed before the listing went out with the new one.
  strings seen;
  for (const auto& r : cloud.requests()) {
    const std::string token = r.param("access_token");
    seen.push_back(r.path + (token.empty() ? "" : token == narrow(dialog.token) ? " first-token"
                                               : cloud.token_accepted(token)    ? " valid-token"
                                                                                : " other-token"));
  }
  EXPECT_EQ(seen, (strings{"/2/auth/access_token", "/2/auth/access_token first-token",
                           "/2/metadata/basic valid-token"}));
}

}  // namespace
