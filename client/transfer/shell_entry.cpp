/*
 * Adds, detects and removes one folder entry for the current user, held as keys in the registry
 * store and a launcher file in the applications folder. Adding writes the class key's values
 * first, the name-space key after them and the launcher last, while removal starts from the
 * name-space key. That key is therefore the mark of presence that HasExplorerEntry tests. Once the
 * launcher step is over, both directions call NotifyShellChanged.
 */
#include "client/transfer/shell_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/shortcut.h"
#include "platform/special_folders.h"
#include "platform/text.h"

namespace client {

namespace {

using platform::registry_hive;

constexpr registry_hive kHive = registry_hive::current_user;
constexpr char kDescription[] = "安全轻便的云存储硬盘";
constexpr char kFolderShortcutClass[] = "{0afaced1-e828-11d1-9187-b532f1e9575d}";
constexpr uint32_t kFolderAttributes = 0x48800108;

// The text is an owned string because some rows hold freshly converted UTF-8, while suffix and
// name point at literals.
struct entry_row {
  const char* suffix;  // appended to the class key
  const char* name;    // "" is the default value
  std::string text;
};

// An empty folder gives an empty path, which callers test; joined as it is, it would name a file
// directly under the root. Adding asks for the folder to be created, removal does not.
std::string launcher_path(bool create_folder) {
  const std::string folder = platform::special_folder_path(platform::special_folder::applications, create_folder);
  return folder.empty() ? std::string() : folder + "/" + EXPLORER_ENTRY_LAUNCHER;
}

}  // namespace

bool AddExplorerEntry(const std::u16string& icon, const std::u16string& command, const std::u16string& title,
                      const std::u16string& target) {
  const std::string title8 = platform::utf16_to_utf8(title);
  const std::string command8 = platform::utf16_to_utf8(command);
  const std::vector<entry_row> rows = {
      {"", "", title8},
      {"", "InfoTip", kDescription},
      {"", "System.ItemAuthors", kDescription},
      {"", "TileInfo", "prop:System.ItemAuthors"},
      {"\\InprocServer32", "", "shdocvw.dll"},
      {"\\InprocServer32", "ThreadingModel", "Apartment"},
      {"\\Instance", "CLSID", kFolderShortcutClass},
      {"\\Instance\\InitPropertyBag", "Target", platform::utf16_to_utf8(target)},
      {"\\DefaultIcon", "", platform::utf16_to_utf8(icon)},
  };
  const std::string cls = EXPLORER_CLASS_KEY;
  for (const entry_row& r : rows)
    if (platform::reg_set_string(kHive, cls + r.suffix, r.name, r.text) != 0) return false;
  if (platform::reg_set_dword(kHive, cls + "\\ShellFolder", "Attributes", kFolderAttributes) != 0) return false;
  for (const char* name : {"PinToNameSpaceTree", "QueryForOverlay", "wantsFORPARSING"})
    if (platform::reg_set_string(kHive, cls + "\\ShellFolder", name, "") != 0) return false;
  if (platform::reg_set_string(kHive, cls + "\\Shell\\Open\\Command", "", command8) != 0) return false;
  // Comes after all the class values, so on a first add a failure above returns before
  // HasExplorerEntry can report a partly written entry.
  if (platform::reg_set_string(kHive, EXPLORER_NAMESPACE_KEY, "", title8) != 0) return false;

  const std::string launcher = launcher_path(true);
  const bool made = !launcher.empty() && platform::create_desktop_entry(launcher, command8, title8);
  NotifyShellChanged();
  return made;
}

bool HasExplorerEntry() { return platform::reg_key_exists(kHive, EXPLORER_NAMESPACE_KEY); }

bool RemoveExplorerEntry() {
  // When this delete fails, the class key and the launcher stay, so an entry that is still listed
  // keeps what it refers to.
  if (platform::reg_delete_tree(kHive, EXPLORER_NAMESPACE_KEY) == 0) {
    platform::reg_delete_tree(kHive, EXPLORER_CLASS_KEY);
    const std::string launcher = launcher_path(false);
    if (!launcher.empty()) ::unlink(launcher.c_str());
    NotifyShellChanged();
  }
  return ResetPlacesBar();
}

void NotifyShellChanged() {
  // Desktops watch the applications folder; a new modification time makes
  // them read it again even where a launcher was only rewritten.
  const std::string folder = platform::special_folder_path(platform::special_folder::applications, false);
  // Null times set both the access and the modification time to now.
  if (!folder.empty()) ::utimensat(AT_FDCWD, folder.c_str(), nullptr, 0);
}

bool ResetPlacesBar() {
  if (!platform::reg_key_exists(kHive, PLACES_BAR_KEY)) return false;
  return platform::reg_set_dword(kHive, PLACES_BAR_KEY, "place4", 18) == 0;
}

}  // namespace client
