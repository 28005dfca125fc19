#include "updater/install.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/install_config.h"
#include "platform/registry.h"
#include "updater/helpers.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\云帆Oru";
constexpr char kVersionKey[] = "Software\\Nimbo_Oru";

bool cancelled(const install_services& s) { return s.script.cancel && s.script.cancel->load(); }

// Bytes an unprivileged writer may still put into the folder's file system.
uint64_t free_bytes(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

void refuse(const std::string& package_path, const char* why) {
  std::fprintf(stderr, "Updater: package %s refused: %s\n", package_path.c_str(), why);
}

}  // namespace

uint64_t UnpackLimit(const std::string& install_folder) {
  const auto text = platform::install_config::load(install_folder).value(platform::INSTALL_SECTION, UNPACK_LIMIT_KEY);
  if (!text || text->empty() || text->size() > 19 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return DEFAULT_UNPACK_LIMIT;
  return std::stoull(*text);
}

std::vector<std::string> SuiteFiles(const std::string& install_folder, const std::string& unpack_folder) {
  std::vector<std::string> out = InstallationPrograms();
  std::error_code ec;
  const fs::path data = fs::path(unpack_folder) / "data";
  fs::recursive_directory_iterator it(data, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec)) out.push_back(it->path().lexically_relative(data).string());
  const fs::path install = fs::weakly_canonical(fs::absolute(install_folder, ec), ec);
  for (const std::string& target : ScriptFileTargets((data.parent_path() / "info.xml").string())) {
    if (!PathWithin(target, install.string())) continue;
    const fs::path rel = fs::weakly_canonical(target, ec).lexically_relative(install);
    if (!rel.empty() && rel != "." && *rel.begin() != "..") out.push_back(rel.string());
  }
  return out;
}

int InstallPackage(const std::string& package_path, const UpdateJob& job, const install_services& services) {
  const std::string folder = GetDirOfPath(package_path);
  const std::string unpack = folder + UNPACK_FOLDER;
  const std::string backup = folder + BACKUP_FOLDER;
  const std::string install = GetModuleDir();
  // A refused package goes with its unpack folder; the backup of an earlier,
  // interrupted run is left for it.
  auto drop_package = [&] {
    RemoveFile(package_path);
    DeleteDirectoryTree(unpack);
  };
  // Past the check every work entry goes, whatever the outcome.
  auto clean_up = [&] {
    DeleteDirectoryTree(backup);
    drop_package();
  };
  if (!CheckPackageHash(package_path, job.package_hash)) {
    refuse(package_path, "its MD5 is not the manifest's");
    drop_package();
    return 0;
  }
  if (FileExists(unpack)) DeleteDirectoryTree(unpack);
  CreateDirectoryTree(unpack);
  const uint64_t limit = std::min(services.unpack_limit ? services.unpack_limit : UnpackLimit(install), free_bytes(unpack));
  if (!CUnzipper::Unzip(package_path, unpack, false, services.unzip_progress, services.script.cancel, limit)) {
    refuse(package_path, cancelled(services) ? "cancelled" : "it cannot be unpacked within the size limit and free space");
    drop_package();
    return 0;
  }

  int result = 0;
  if (!cancelled(services)) {
    // Only the suite's files are backed up and put back, and only its
    // programs ended: other programs may share the folder.
    const std::vector<std::string> suite = SuiteFiles(install, unpack);
    // Recorded before the script runs: a failing script may have added files
    // that the backup does not take away; the uninstaller removes them too.
    RecordUpdateFiles(install, suite);
    if (FileExists(backup)) DeleteDirectoryTree(backup);
    CreateDirectoryTree(backup);
    CopyListedFiles(install, backup, suite);
    KillInstalledPrograms(install, suite);
    // A script that replaces the updater ends the process inside: the work
    // entries go and the version is recorded before that.
    script_services script = services.script;
    script.before_exit = [&] {
      clean_up();
      WriteVersionRegistry(job.version);
    };
    if (!cancelled(services)) result = RunInstallScript(unpack + "/info.xml", script);
    if (result == 0) CopyFolderTree(backup, install);
  }
  clean_up();
  return result;
}

int RestoreBackup(const std::string& install_folder) {
  const std::string backup = install_folder + BACKUP_FOLDER;
  if (FileExists(backup)) {
    CopyFolderTree(backup, install_folder);
    DeleteDirectoryTree(backup);
  }
  return 1;
}

int WriteVersionRegistry(const std::string& version) {
  using platform::registry_hive;
  platform::reg_create_key(registry_hive::local_machine, kUninstallKey);
  platform::reg_set_string(registry_hive::local_machine, kUninstallKey, "DisplayName", "云帆Oru " + version);
  platform::reg_set_string(registry_hive::local_machine, kUninstallKey, "DisplayVersion", version);
  platform::reg_create_key(registry_hive::current_user, kVersionKey);
  platform::reg_set_string(registry_hive::current_user, kVersionKey, "Version", version);
  return 1;
}

}  // namespace updater
