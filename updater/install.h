// Installing a downloaded package: check it against the manifest's MD5,
// unpack it into "~nimboupdatedir" (within the unpack limit and the free
// space), back the suite's files up into "~backup", end the suite's
// programs, run the package's install script, and put the backup back when
// the script fails. The suite's files are those the installation and the
// package name (SuiteFiles), recorded for the uninstaller
// (UPDATE_FILES_RECORD); other programs that share the install folder, and
// their files, are left alone. The package and the unpack folder are
// removed whatever the outcome, and the backup too once the package passed
// its check (a script that replaces the updater ends the process: the work
// entries go and the version is recorded just before). Also the version
// record written after an installation.
//
// Threads: runs on the install worker. A set cancel flag stops it between
// steps (and inside unpacking and the script); it then answers 0 and the
// caller puts the backup back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/script.h"
#include "updater/unzipper.h"
#include "updater/update_job.h"

namespace updater {

// The installation value bounding a package's unpacked size in bytes, and
// its default.
inline constexpr char UNPACK_LIMIT_KEY[] = "update_unpack_limit";
inline constexpr uint64_t DEFAULT_UNPACK_LIMIT = 1ull << 30;

struct install_services {
  script_services script;
  UnzipProgress unzip_progress;  // may be empty
  uint64_t unpack_limit = 0;     // 0: UnpackLimit of the install folder
};

// [install] update_unpack_limit of the installation configuration: a decimal
// byte count; DEFAULT_UNPACK_LIMIT when missing or not a number.
uint64_t UnpackLimit(const std::string& install_folder);

// The suite's files for one package (paths relative to the install folder):
// the programs the installation names, the package's data files at their
// relative paths, and every path inside the install folder that the
// package's script copies to, renames or deletes (a folder standing for all
// below it).
std::vector<std::string> SuiteFiles(const std::string& install_folder, const std::string& unpack_folder);

// The script's result (non-zero: installed), or 0 when the package does not
// match its hash, cannot be unpacked within the bound, or the run was
// cancelled; the reason of a refused package goes to the standard error.
int InstallPackage(const std::string& package_path, const UpdateJob& job, const install_services& services);

// Puts "~backup" back over the installation and removes it; 1.
int RestoreBackup(const std::string& install_folder);

// The version record: the Uninstall entry (HKEY_LOCAL_MACHINE) with
// DisplayName and DisplayVersion, and HKEY_CURRENT_USER "Software\Nimbo_Oru"
// Version. 1 (single failures are not reported).
int WriteVersionRegistry(const std::string& version);

}  // namespace updater
