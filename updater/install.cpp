#include "updater/install.h"

#include "platform/registry.h"
#include "updater/helpers.h"

namespace updater {

namespace {

constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\云帆Oru";
constexpr char kVersionKey[] = "Software\\Nimbo_Oru";

bool cancelled(const install_services& s) { return s.script.cancel && s.script.cancel->load(); }

}  // namespace

int InstallPackage(const std::string& package_path, const UpdateJob& job, const install_services& services) {
  if (!CheckPackageHash(package_path, job.package_hash)) return 0;
  const std::string folder = GetDirOfPath(package_path);
  const std::string unpack = folder + UNPACK_FOLDER;
  if (FileExists(unpack)) DeleteDirectoryTree(unpack);
  CreateDirectoryTree(unpack);
  if (!CUnzipper::Unzip(package_path, unpack, false, services.unzip_progress, services.script.cancel)) return 0;

  const std::string backup = folder + BACKUP_FOLDER;
  const std::string install = GetModuleDir();
  int result = 0;
  if (!cancelled(services)) {
    if (FileExists(backup)) DeleteDirectoryTree(backup);
    CreateDirectoryTree(backup);
    CopyFolderTree(install, backup);
    KillInstalledPrograms(install);
    // A script that replaces the updater ends the process inside: the work
    // entries go and the version is recorded before that.
    script_services script = services.script;
    script.before_exit = [&] {
      DeleteDirectoryTree(backup);
      RemoveFile(package_path);
      DeleteDirectoryTree(unpack);
      WriteVersionRegistry(job.version);
    };
    if (!cancelled(services)) result = RunInstallScript(unpack + "/info.xml", script);
    if (result == 0) CopyFolderTree(backup, install);
  }
  DeleteDirectoryTree(backup);
  RemoveFile(package_path);
  DeleteDirectoryTree(unpack);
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
