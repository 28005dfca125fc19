// Installing a downloaded package: check it against the manifest's MD5,
// unpack it into "~nimboupdatedir", back the installation up into "~backup",
// end the installation's programs, run the package's install script, and put
// the backup back when the script fails. The work entries are removed
// whatever the outcome, except after a failed check or unpacking (a script
// that replaces the updater ends the process: the work entries go and the
// version is recorded just before). Also the
// version record written after an installation.
//
// Threads: runs on the install worker. A set cancel flag stops it between
// steps (and inside unpacking and the script); it then answers 0 and the
// caller puts the backup back.
#pragma once

#include <functional>
#include <string>

#include "updater/script.h"
#include "updater/unzipper.h"
#include "updater/update_job.h"

namespace updater {

struct install_services {
  script_services script;
  UnzipProgress unzip_progress;  // may be empty
};

// The script's result (non-zero: installed), or 0 when the package does not
// match its hash, cannot be unpacked, or the run was cancelled.
int InstallPackage(const std::string& package_path, const UpdateJob& job, const install_services& services);

// Puts "~backup" back over the installation and removes it; 1.
int RestoreBackup(const std::string& install_folder);

// The version record: the Uninstall entry (HKEY_LOCAL_MACHINE) with
// DisplayName and DisplayVersion, and HKEY_CURRENT_USER "Software\Nimbo_Oru"
// Version. 1 (single failures are not reported).
int WriteVersionRegistry(const std::string& version);

}  // namespace updater
