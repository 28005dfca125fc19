// The client's places entry against the real registry store and
// applications folder of a private HOME and XDG folders.
#include "client/transfer/shell_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using platform::registry_hive;
constexpr registry_hive kUser = registry_hive::current_user;

// One string value to be found after adding: an empty key means the class key itself, an empty
// name the key's default value.
struct expected_row {
  std::string key;  // below the class key
  std::string name;
  std::string text;
};

TEST(ShellEntry, AddWritesEveryRowAndTheLauncherRemoveTakesThemAway) {
  nimbo_test::temp_dir root;
  // Has to come before the first registry call, so that the store and the launcher land below the
  // temporary root and not in the real user's folders.
  nimbo_test::use_private_user_folders(root.path());
  const fs::path launcher = root.path() / "data/applications" / client::EXPLORER_ENTRY_LAUNCHER;
  EXPECT_FALSE(client::HasExplorerEntry());

  // The four texts are icon, command, display name and target folder. They differ from each other,
  // so a swapped argument shows up in the rows below.
  ASSERT_TRUE(client::AddExplorerEntry(u"/opt/nimbo/Nimbo_Oru,0", u"/opt/nimbo/Nimbo_Oru", u"云帆Oru", u"/opt/nimbo"));
  EXPECT_TRUE(client::HasExplorerEntry());
  const std::string cls = client::EXPLORER_CLASS_KEY;
  const std::vector<expected_row> rows = {
      {"", "", "云帆Oru"},
      {"", "InfoTip", "安全轻便的云存储硬盘"},
      {"", "System.ItemAuthors", "安全轻便的云存储硬盘"},
      {"", "TileInfo", "prop:System.ItemAuthors"},
      {"\\InprocServer32", "", "shdocvw.dll"},
      {"\\InprocServer32", "ThreadingModel", "Apartment"},
      {"\\Instance", "CLSID", "{0afaced1-e828-11d1-9187-b532f1e9575d}"},
      {"\\Instance\\InitPropertyBag", "Target", "/opt/nimbo"},
      {"\\DefaultIcon", "", "/opt/nimbo/Nimbo_Oru,0"},
      {"\\ShellFolder", "PinToNameSpaceTree", ""},
      {"\\ShellFolder", "QueryForOverlay", ""},
      {"\\ShellFolder", "wantsFORPARSING", ""},
      {"\\Shell\\Open\\Command", "", "/opt/nimbo/Nimbo_Oru"},
  };
  for (const expected_row& r : rows) {
    // Names the row in a failure message, since all rows share one expectation.
    SCOPED_TRACE(r.key + " " + r.name);
    EXPECT_EQ(platform::reg_get_string(kUser, cls + r.key, r.name), r.text);
  }
  // Checked apart from the table because it is a number, not a string.
  EXPECT_EQ(platform::reg_get_dword(kUser, cls + "\\ShellFolder", "Attributes"), 0x48800108u);
  // The display name is stored a second time, as the default value of the namespace key.
  EXPECT_EQ(platform::reg_get_string(kUser, client::EXPLORER_NAMESPACE_KEY, ""), "云帆Oru");
  // The uninstaller's reading: the same keys, spelled as the store keeps them.
  EXPECT_TRUE(platform::reg_key_exists(kUser,
                                       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\"
                                       "NameSpace\\{A1ADE6F7-2CBC-4A3C-8C3B-4B219A4B06A9}"));
  // Stops the test here if the launcher is missing, before its text is read.
  ASSERT_TRUE(fs::exists(launcher));
  const std::string text = nimbo_test::read_file(launcher);
  EXPECT_NE(text.find("Name=云帆Oru\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/opt/nimbo/Nimbo_Oru\""), std::string::npos) << text;

  // No places bar key: the keys go, the answer is the places bar's.
  EXPECT_FALSE(client::RemoveExplorerEntry());
  // The false result above does not mean that nothing was removed: the class key and the launcher
  // are both gone.
  EXPECT_FALSE(client::HasExplorerEntry());
  EXPECT_FALSE(platform::reg_key_exists(kUser, cls));
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_FALSE(platform::reg_key_exists(kUser, client::PLACES_BAR_KEY)) << "never created";
}

TEST(ShellEntry, PlacesBarIsResetOnlyWhereItsKeyExists) {
  nimbo_test::temp_dir root;
  nimbo_test::use_private_user_folders(root.path());
  EXPECT_FALSE(client::ResetPlacesBar());
  // Creates the key with a value other than 18, so that a reset can be seen.
  ASSERT_EQ(platform::reg_set_dword(kUser, client::PLACES_BAR_KEY, "place4", 5), 0u);
  ASSERT_TRUE(client::AddExplorerEntry(u"i,0", u"/bin/true", u"云帆Oru", u"/tmp"));
  // Removing resets it, and so does removing when nothing is there.
  EXPECT_TRUE(client::RemoveExplorerEntry());
  EXPECT_EQ(platform::reg_get_dword(kUser, client::PLACES_BAR_KEY, "place4"), 18u);
  // Put back to 5, as the 18 left by the first removal would hide a second call that did nothing.
  // By now the entry is gone, yet the call still resets the bar and returns true.
  ASSERT_EQ(platform::reg_set_dword(kUser, client::PLACES_BAR_KEY, "place4", 5), 0u);
  EXPECT_TRUE(client::RemoveExplorerEntry());
  EXPECT_EQ(platform::reg_get_dword(kUser, client::PLACES_BAR_KEY, "place4"), 18u);
}

TEST(ShellEntry, AddStopsAtTheFirstRowTheStoreRefuses) {
  nimbo_test::temp_dir root;
  nimbo_test::use_private_user_folders(root.path());
  // A hive file that does not parse is never written.
  const fs::path hive = platform::registry_hive_file(kUser);
  // The root is fresh, so the hive's folder may not exist yet.
  fs::create_directories(hive.parent_path());
  nimbo_test::write_file(hive, "not a hive\n");
  EXPECT_FALSE(client::AddExplorerEntry(u"i,0", u"/bin/true", u"云帆Oru", u"/tmp"));
  // A refused row ends the whole call, and no launcher is left without its keys.
  EXPECT_FALSE(fs::exists(root.path() / "data/applications" / client::EXPLORER_ENTRY_LAUNCHER));
  // The unreadable file keeps its exact content and is not replaced by a new hive.
  EXPECT_EQ(nimbo_test::read_file(hive), "not a hive\n");
}

}  // namespace
