// One piece of update work, passed by value between the manifest check, the
// download dialog and the install worker.
#pragma once

#include <string>

namespace updater {

enum update_mode : int {
  UPDATE_BEFORE_RUN = 0,  // end the installation's programs, download with the dialog shown, install
  UPDATE_FORCED = 1,      // install a valid package at once, else download it for a later run; hidden
  UPDATE_NONE = 2,
  UPDATE_MANUAL = 3,      // run as UPDATE_BEFORE_RUN
};

struct UpdateJob {
  int mode = UPDATE_NONE;
  std::string version;        // the manifest's "latest"
  std::string release_notes;  // for display
  std::string package_url;
  std::string package_hash;   // MD5, hex
};

}  // namespace updater
