/*
 * Removes the suite from the user's account: store keys, autostart and menu entries, its files in
 * the install folder, the account file and two caches. ReadUninstallPaths must run first, because
 * UninstallThread begins by deleting the key those paths are read from. UninstallThread then works
 * through fixed steps, publishing its progress in g_realProgress and through the callback, and
 * ends with an optional window message. The uninstaller's own program survives that pass;
 * RemoveInstallFolderRest takes it and the emptied folder afterwards.
 */
#include "uninstaller/uninstall_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "client/app/autostart.h"
#include "framework/path_util.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "platform/special_folders.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "updater/helpers.h"
#include "updater/script.h"

namespace uninstaller {

namespace fs = std::filesystem;
using platform::registry_hive;

// Atomic because the thread running the steps writes it while the dialog reads it for its bar.
std::atomic<float> g_realProgress{0.0f};

namespace {

// lstat looks at the path itself, so a link to a folder gives false, as does a missing path.
bool is_real_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With a trailing slash, lstat would look through a link and is_real_folder would accept it.
// "/a/b//" becomes "/a/b", while "/" stays as it is.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// A file or a whole folder; a link is removed, never followed.
bool remove_entry(const fs::path& path) {
  // A missing path returns false, whether the status call reports an error or remove() finds
  // nothing.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return false;
  if (fs::is_directory(st)) {
    fs::remove_all(path, ec);
    return !ec;
  }
  return fs::remove(path, ec) && !ec;
}

// Compares the folders' identity on disk, not their text, so "install/" or a link to install
// matches install. Only b has to be a real folder; a may be a link.
bool same_folder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return is_real_folder(b) && fs::is_directory(a, ec) && fs::equivalent(a, b, ec) && !ec;
}

// Stores before calling back, so a callback that reads g_realProgress sees the new value.
void set_progress(const uninstall_options& options, float value) {
  g_realProgress.store(value);
  if (options.on_progress) options.on_progress(value);
}

void remove_entry_in(const std::string& folder, std::string_view lnk_name) {
  // An empty folder name would make the path relative to the working folder.
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(folder) / DesktopEntryFileName(lnk_name), ec);
}

}  // namespace

// Gives an empty install_path, which skips the folder steps, unless the store names own_folder by
// an absolute path. A relative "install" is refused because its meaning depends on the working
// folder. The result is the own folder's path, not the stored text, so a stored link is not
// carried into the later steps.
uninstall_paths ReadUninstallPaths(const std::string& own_folder) {
  uninstall_paths paths;
  const auto install = platform::reg_get_string(registry_hive::current_user, SUITE_KEY, INSTALL_PATH_VALUE);
  const std::string own = without_trailing_slashes(own_folder);
  // Only the folder the uninstaller runs from is ever removed.
  if (install && !install->empty() && install->front() == '/' && !own.empty() && same_folder(*install, own))
    paths.install_path = platform::utf8_to_utf16(own);
  const auto cache = platform::reg_get_string(registry_hive::current_user, SUITE_KEY, CACHE_PATH_VALUE);
  if (cache) paths.cache_path = platform::utf8_to_utf16(*cache);
  return paths;
}

bool IsClientProgramName(std::string_view name) { return name == platform::native_module_name(CLIENT_PROGRAM); }

// The owner of /proc/<pid> tells whose process it is, so another user's client does not count. A
// process that ends between the listing and the stat is skipped.
bool IsClientRunning() {
  const uid_t me = ::getuid();
  for (const platform::process_entry& p : platform::list_processes()) {
    if (!IsClientProgramName(p.name)) continue;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(p.pid);
    if (::stat(proc.c_str(), &st) == 0 && st.st_uid == me) return true;
  }
  return false;
}

// Removes the suite's entries except `keep`, matched without regard to case. True means the folder
// itself went, so while the kept file is there the result is false.
bool DeleteInstallFolderContent(const std::string& folder, const std::string& keep) {
  if (folder.empty() || !is_real_folder(folder)) return false;
  const std::u16string keep16 = platform::utf8_to_utf16(keep);
  const fs::path root(folder);
  std::error_code ec;
  for (const std::string& entry : updater::SuiteEntries(folder)) {
    // Normalizing leaves any ".." that climbs out at the front, where the next line catches it:
    // "a/../../x" becomes "../x", but "a/../b" becomes plain "b".
    const fs::path rel = fs::path(entry).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") continue;
    if (framework::compare_no_case(platform::utf8_to_utf16(rel.string()), keep16) == 0) continue;
    const fs::path path = root / rel;
    // An entry below a link would be removed elsewhere: only entries whose
    // folder really lies in the install folder go.
    if (!fs::exists(fs::symlink_status(path, ec)) || !updater::PathWithin(path.parent_path().string(), folder)) continue;
    // The result is not needed, since whatever failed to go is met by the scan below. For
    // "a/b/c.so" the loop then tries a/b and a, stopping at the first rmdir that fails, as it does
    // on a folder with content.
    remove_entry(path);
    // Folders an update made for its files go with them once empty.
    for (fs::path up = rel.parent_path(); !up.empty(); up = up.parent_path())
      if (::rmdir((root / up).c_str()) != 0) break;
  }
  // Everything else is the user's (or another program's): it stays, and the
  // log says so.
  std::string left;
  // Looks at the top level only: "photos/" stands for everything in it.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (framework::compare_no_case(platform::utf8_to_utf16(name), keep16) == 0) continue;
    left += "left: " + name + (is_real_folder(it->path().string()) ? "/" : "") + "\n";
  }
  // The log is a file in the folder too, so writing it with nothing left would keep the folder
  // from being removed later.
  if (!left.empty()) {
    const std::string note = "Uninstaller: these are not the suite's and stay in " + folder + ":\n" + left;
    std::fputs(note.c_str(), stderr);
    updater::WriteTextFile((root / updater::UNINSTALL_LOG).string(), note, false);
  }
  return ::rmdir(folder.c_str()) == 0;
}

// Belongs after UninstallThread, with the same install_path. If the program's file cannot be
// removed, rmdir fails on the non-empty folder and the result is false.
bool RemoveInstallFolderRest(const std::u16string& install_path) {
  if (install_path.empty()) return false;
  const std::string folder = platform::utf16_to_utf8(install_path);
  if (!is_real_folder(folder)) return false;
  std::error_code ec;
  fs::remove(fs::path(folder) / platform::native_module_name(UNINSTALLER_PROGRAM), ec);
  // Only an empty folder goes: what is left in it is the user's.
  return ::rmdir(folder.c_str()) == 0;
}

std::string DesktopEntryFileName(std::string_view lnk_name) {
  std::string name(lnk_name);
  if (name == "云帆Oru.lnk") return std::string(updater::SUITE_ENTRY_NAME) + ".desktop";
  // "云帆Oru卸载.lnk" becomes "云帆Oru卸载.desktop". The size test keeps a bare ".lnk" from losing its
  // whole name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lnk") == 0) name.resize(name.size() - 4);
  return name + ".desktop";
}

// Takes its arguments by value, so it does not depend on the caller's copies. Results of single
// steps are ignored: one that fails or finds nothing does not stop the rest.
void UninstallThread(uninstall_paths paths, uninstall_options options) {
  // The taskbar pin of the original system has no counterpart here.
  platform::reg_delete_tree(registry_hive::current_user, SUITE_KEY);
  set_progress(options, PROGRESS_SUITE_KEY);
  platform::reg_delete_tree(registry_hive::local_machine, APP_PATHS_KEY);
  set_progress(options, PROGRESS_APP_PATHS);
  platform::reg_delete_tree(registry_hive::local_machine, UNINSTALL_KEY);
  set_progress(options, PROGRESS_UNINSTALL_KEY);
  // Deletes one value, not the key, which other programs' autostart values share.
  platform::reg_delete_value(registry_hive::current_user, client::AUTOSTART_RUN_KEY, client::AUTOSTART_VALUE);
  platform::remove_autostart_entry(client::AUTOSTART_VALUE);
  set_progress(options, PROGRESS_RUN_VALUE);

  // The user's and the common programs folders are one folder here.
  const std::string applications = platform::special_folder_path(platform::special_folder::applications, false);
  // Without the empty check, the path would start at the file system's root.
  const std::string programs = applications.empty() ? std::string() : applications + "/" + PROGRAMS_FOLDER;
  if (!programs.empty() && is_real_folder(programs)) {
    remove_entry_in(programs, "云帆Oru卸载.lnk");
    remove_entry_in(programs, "云帆Oru.lnk");
    ::rmdir(programs.c_str());  // only when empty now
  }
  set_progress(options, PROGRESS_PROGRAMS);
  remove_entry_in(applications, "云帆Oru.lnk");
  set_progress(options, PROGRESS_START_MENU);

  if (!paths.install_path.empty()) {
    // The uninstaller's program is kept for RemoveInstallFolderRest.
    DeleteInstallFolderContent(platform::utf16_to_utf8(paths.install_path),
                               platform::native_module_name(UNINSTALLER_PROGRAM));
  }
  set_progress(options, PROGRESS_INSTALL_FOLDER);

  // The client's data root (client/base/support.h), not made here when it
  // is missing.
  const std::string config = platform::special_folder_path(platform::special_folder::config, false);
  if (!config.empty()) {
    std::error_code ec;
    const fs::path account = fs::path(config) / "NimboSyn" / ACCOUNT_FILE;
    // A link of that name is removed itself, a folder is left alone, and a missing file is no
    // error.
    if (!fs::is_directory(fs::symlink_status(account, ec))) fs::remove(account, ec);
  }

  // The client stores this path with a trailing slash, which must go before the link check. A
  // cache path that is itself a link is skipped entirely.
  const std::string cache = without_trailing_slashes(platform::utf16_to_utf8(paths.cache_path));
  if (!cache.empty() && is_real_folder(cache)) {
    remove_entry(fs::path(cache) / FILE_CACHE_FOLDER);
    remove_entry(fs::path(cache) / THUMB_CACHE_FOLDER);
  }

  if (options.finish_delay_ms) platform::sleep_ms(options.finish_delay_ms);
  // Set before the message is posted, so its handler finds the final progress.
  set_progress(options, PROGRESS_DONE);
  if (options.notify_window) ui::post_message(options.notify_window, WM_UNINSTALL_FINISHED, 0, 0);
}

}  // namespace uninstaller
