// An installation to remove, made in a temp folder: the install folder with
// the uninstaller's file, programs, modules, a skin folder, a file an update
// installed (in the update record) and the log folder as a link out of it; the store's keys and values (with neighbours that must stay); the
// autostart, menu and desktop entries; the data root with the account file
// and a user's records; the cache folder with its two caches and other
// files. HOME and the XDG folders point into the temp folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace uninstall_test {

namespace fs = std::filesystem;

struct installation {
  installation();
  ~installation();
  installation(const installation&) = delete;
  installation& operator=(const installation&) = delete;

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
  nimbo_test::temp_dir root;
  fs::path install;   // the uninstaller's own folder
  fs::path outside;   // a folder a link inside the install folder points at
  fs::path cache;     // "CachePath"
  fs::path data_root; // the client's data root
  fs::path applications;
  fs::path desktop;

  // Whether the store still holds the suite's keys and values.
  bool suite_key() const;
  bool app_paths_key() const;
  bool uninstall_key() const;
  bool run_value() const;
  // The neighbours no step names.
  bool neighbours_intact() const;
};

// Files below a folder (relative, sorted), links listed as links.
std::string listing(const fs::path& folder);

}  // namespace uninstall_test
