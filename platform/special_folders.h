// Special folders of the user, on the XDG layout: per-user application data
// is $XDG_CONFIG_HOME (default ~/.config), local and "common" application data
// $XDG_DATA_HOME (default ~/.local/share), cached data (the file and
// thumbnail caches, the browser's) $XDG_CACHE_HOME (default ~/.cache), the
// desktop, document and download folders come from user-dirs.dirs (default
// ~/Desktop, ~/Documents, ~/Downloads, ...), the start menu is the
// applications folder of the data home and the Startup folder the autostart
// folder of the config home. The suite's own temporary files go to a private
// (0700) folder under $TMPDIR or /tmp.
//
// Everything is per user: the "all users" folders of the original system map
// onto the user's own, as a per-user installation writes nowhere else.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class special_folder {
  config,        // application data
  data,          // local and common application data
  cache,         // cached data: the browser's, the suite's file cache
  downloads,     // where downloads go by default
  desktop,
  documents,
  music,
  pictures,
  videos,
  templates,
  applications,  // start menu and its programs
  autostart,     // Startup
  home,          // the profile
  temp,          // the suite's private temporary folder
};

// The folder, without a trailing "/"; created (with missing parents) when
// `create` is set. "" when it cannot be found (no home folder) or, when
// asked to create it, cannot be made.
std::string special_folder_path(special_folder folder, bool create);

// The folder that a shell folder number (CSIDL) of the original system stands
// for; none for the numbers that have no folder here (the system's own
// folders, printers, the network, ...).
std::optional<special_folder> special_folder_from_csidl(int csidl);

}  // namespace platform
