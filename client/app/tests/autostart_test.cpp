// The autostart switch against the real registry store and autostart folder
// of a private HOME and XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/app/autostart.h"
#include "platform/program_info.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using platform::registry_hive;

TEST(AutoStart, SwitchesTheRunValueAndTheDesktopEntryTogether) {
  nimbo_test::temp_dir root;
  nimbo_test::use_private_user_folders(root.path());
  const fs::path entry = root.path() / "config/autostart/NimboOru.desktop";
  auto run_value = [] {
    return platform::reg_get_string(registry_hive::current_user, client::AUTOSTART_RUN_KEY, client::AUTOSTART_VALUE);
  };

  struct step {
    const char* what;
    std::function<void()> act;
    bool enabled;
    bool value;
    bool entry;
  };
  const std::vector<step> steps = {
      {"nothing yet", [] {}, false, false, false},
      {"switched off while off", [] { client::SetAutoStart(false); }, false, false, false},
      {"on", [] { client::SetAutoStart(true); }, true, true, true},
      {"on again", [] { client::SetAutoStart(true); }, true, true, true},
      // The user took it out in the desktop's settings: it no longer starts.
      {"entry removed by hand", [&] { fs::remove(entry); }, false, true, false},
      {"on mends it", [] { client::SetAutoStart(true); }, true, true, true},
      {"off", [] { client::SetAutoStart(false); }, false, false, false},
      // An entry of the suite's name made without the value (an update's
      // shortcut) is not taken as the switch being on.
      {"entry alone", [] { platform::create_autostart_entry(client::AUTOSTART_VALUE, platform::program_path()); },
       false, false, true},
      {"off removes it", [] { client::SetAutoStart(false); }, false, false, false},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(client::IsAutoStartEnabled(), s.enabled);
    EXPECT_EQ(run_value().has_value(), s.value);
    if (s.value) {
      EXPECT_EQ(*run_value(), platform::program_path());
    }
    EXPECT_EQ(fs::exists(entry), s.entry);
  }
  // The value lives in the store's current-user hive under the private config folder.
  EXPECT_EQ(fs::path(platform::registry_hive_file(registry_hive::current_user)).parent_path().parent_path(),
            root.path() / "config");
}

}  // namespace
