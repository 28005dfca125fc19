/*
 * Builds a complete fake installation under a temp folder and answers questions about what is left
 * of it after an uninstall run. The constructor saves the environment, points it into the temp
 * folder, and then creates files, store values and desktop entries, in that order because the
 * folder lookups depend on the variables. The destructor puts the environment back. The query
 * methods read the store and the disk afresh at each call, so a test can ask before and after the
 * steps, and listing() turns a folder into one comparable string.
 */
#include "uninstaller/tests/uninstall_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "client/app/autostart.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "platform/special_folders.h"
#include "tests/support/test_install.h"
#include "uninstaller/uninstall_steps.h"
#include "updater/helpers.h"

namespace uninstall_test {

using platform::registry_hive;
using namespace uninstaller;

namespace {
constexpr char OTHER_KEY[] = "Software\\OtherVendor";
constexpr char OTHER_RUN_VALUE[] = "OtherProgram";

// Makes missing parent folders first, so callers can name a deep path directly. The default text
// is a filler for files whose mere presence matters.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  nimbo_test::write_file(p, text);
}
}  // namespace

installation::installation() {
  // Must run before the first setenv below, or the destructor would restore the temp values.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
    const char* value = getenv(name);
    // nullopt records that the variable was unset, which differs from being set to an empty
    // string.
    saved_env.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  nimbo_test::use_private_user_folders(root.path());
  setenv("TMPDIR", root.str().c_str(), 1);
  install = root / "install";
  outside = root / "outside";
  touch(install / "unsetup");
  touch(install / "Nimbo_Oru");
  touch(install / "kdm.so");
  touch(install / "nimbo_install.ini", "[install]\n");
  touch(install / "default" / "MainFrame" / "logo.png");
  // What an update installed, as its record names it; the log folder the
  // client makes, here a link out of the folder.
  touch(install / "plugins" / "p.so");
  // The record holds paths relative to the install folder. With p.so gone, plugins is empty and
  // should go too.
  touch(install / updater::UPDATE_FILES_RECORD, "plugins/p.so\n");
  touch(outside / "keep.txt");
  fs::create_directory_symlink(outside, install / "Log");

  // Two entries the steps should remove beside two they should leave: afterwards the listing reads
  // "note.txt other/ other/c.txt ".
  cache = root / "cache";
  touch(cache / FILE_CACHE_FOLDER / "a.bin");
  touch(cache / THUMB_CACHE_FOLDER / "b.m");
  touch(cache / "other" / "c.txt");
  touch(cache / "note.txt");

  const auto hkcu = registry_hive::current_user;
  platform::reg_set_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE, install.string());
  // The client writes its cache folder with a trailing separator.
  platform::reg_set_string(hkcu, SUITE_KEY, CACHE_PATH_VALUE, cache.string() + "/");
  // A nested key, so that removing the suite's key has to take a whole tree.
  platform::reg_set_string(hkcu, std::string(SUITE_KEY) + "\\Sub", "DownloadPath", (root / "dl").string());
  platform::reg_set_string(registry_hive::local_machine, APP_PATHS_KEY, "", (install / "Nimbo_Oru").string());
  platform::reg_set_string(registry_hive::local_machine, UNINSTALL_KEY, "DisplayName", "云帆Oru");
  platform::reg_set_string(hkcu, client::AUTOSTART_RUN_KEY, client::AUTOSTART_VALUE, (install / "Nimbo_Oru").string());
  // Shares its key with the suite's autostart value, so deleting the key instead of the single
  // value would show up in neighbours_intact().
  platform::reg_set_string(hkcu, client::AUTOSTART_RUN_KEY, OTHER_RUN_VALUE, "/usr/bin/other");
  platform::reg_set_string(hkcu, OTHER_KEY, "Path", "/opt/other");
  platform::create_autostart_entry(client::AUTOSTART_VALUE, (install / "Nimbo_Oru").string());

  // Looked up only now, after the variables were redirected, so the entries do not land in the
  // real user's folders.
  applications = platform::special_folder_path(platform::special_folder::applications, true);
  desktop = platform::special_folder_path(platform::special_folder::desktop, true);
  const std::string suite_entry = DesktopEntryFileName("云帆Oru.lnk");
  // UninstallThread removes the first three of these entries; the one on the desktop outlives it.
  for (const fs::path& entry : {applications / PROGRAMS_FOLDER / DesktopEntryFileName("云帆Oru卸载.lnk"),
                                applications / PROGRAMS_FOLDER / suite_entry, applications / suite_entry,
                                desktop / suite_entry})
    platform::create_desktop_entry(entry.string(), (install / "Nimbo_Oru").string(), "云帆Oru");
  touch(applications / "other.desktop");

  // Has to match the config folder plus "NimboSyn" that UninstallThread builds, where just the
  // account file is removed.
  data_root = root / "config" / "NimboSyn";
  touch(data_root / ACCOUNT_FILE, "[AutoLogInfo]\nNIMBOUID=123\n");
  touch(data_root / "users" / "123" / "user_flax.db");
  touch(data_root / "Log.txt");
}

// This body runs before the members are destroyed, so the environment is already restored when
// root is cleaned up.
installation::~installation() {
  for (const auto& [name, value] : saved_env) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

bool installation::suite_key() const { return platform::reg_key_exists(registry_hive::current_user, SUITE_KEY); }
bool installation::app_paths_key() const {
  return platform::reg_key_exists(registry_hive::local_machine, APP_PATHS_KEY);
}
bool installation::uninstall_key() const {
  return platform::reg_key_exists(registry_hive::local_machine, UNINSTALL_KEY);
}
// Asks for the value rather than the key, since the neighbour's value keeps the key alive.
bool installation::run_value() const {
  return platform::reg_get_string(registry_hive::current_user, client::AUTOSTART_RUN_KEY, client::AUTOSTART_VALUE)
      .has_value();
}
// A deleted value reads as nullopt, which compares unequal to the expected text, so a loss and a
// change both give false.
bool installation::neighbours_intact() const {
  return platform::reg_get_string(registry_hive::current_user, OTHER_KEY, "Path") == "/opt/other" &&
         platform::reg_get_string(registry_hive::current_user, client::AUTOSTART_RUN_KEY, OTHER_RUN_VALUE) ==
             "/usr/bin/other" &&
         fs::exists(applications / "other.desktop") && fs::exists(outside / "keep.txt");
}

// A missing or unreadable folder gives an empty or shortened result instead of throwing. The
// iterator does not descend into linked folders.
std::string listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = fs::relative(it->path(), folder).string();
    // Tested before is_directory(), which follows links and would report a link to a folder as a
    // folder.
    if (it->is_symlink()) name += "@";
    else if (it->is_directory()) name += "/";
    names.push_back(name);
  }
  // Directory order is unspecified, so sorting is what makes the string comparable.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

}  // namespace uninstall_test
