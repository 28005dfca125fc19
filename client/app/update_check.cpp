/*
 * Refreshes the updater program and then lets the client's manifest decide whether that updater
 * has to run. UpdateProc drives the steps: check_updater_update fetches the descriptor and, for a
 * newer version, the program; replace_updater moves it into place; check_client_update turns the
 * manifest into a decision; launch_updater acts on it. The steps pass their results on through
 * files on disk and return codes, with no state held in memory between them. The updater comes
 * first so that a launch at the end starts the replaced one.
 */
#include "client/app/update_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/base/support.h"
#include "platform/file.h"
#include "platform/install_config.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "updater/downloader.h"
#include "updater/helpers.h"
#include "updater/manifest.h"

namespace client {

namespace {

// A check that hangs would hold the start-up: each file gets ten seconds.
constexpr uint32_t DOWNLOAD_TIME_LIMIT_MS = 10000;
// The descriptor and the manifest are small; the updater is a program.
constexpr uint64_t DOWNLOAD_MAX_BYTES = 256ull * 1024 * 1024;

std::string program_folder() { return platform::program_directory(); }
std::string updater_path() { return program_folder() + "/" + platform::native_module_name("Updater.exe"); }
// Same file name as updater_path(), but inside Temp. check_updater_update writes here and
// replace_updater picks the file up here, so both must take the path from this one place.
std::string waiting_updater_path() { return program_folder() + "/Temp/" + platform::native_module_name("Updater.exe"); }

// lstat does not follow a symbolic link, so a link fails the test even when it points to a regular
// file. A missing path fails too.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

update_source installed_update_source() {
  update_source source;
  const platform::install_config config = platform::current_install_config();
  const std::string url = config.value(platform::INSTALL_SECTION, platform::INSTALL_UPDATE_URL).value_or("");
  // Keeps the text up to and including the last slash: "a/b/list.xml" gives "a/b/". A value
  // without a slash leaves base empty, which turns the whole check off.
  const size_t slash = url.rfind('/');
  if (slash != std::string::npos) source.base = url.substr(0, slash + 1);
  source.ca_file = installed_ca_file();
  return source;
}

std::string installed_ca_file() {
  std::string ca =
      platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_CA_FILE).value_or("");
  // A relative name is appended as it stands, with no separator added, so install_folder() has to
  // end with one.
  if (!ca.empty() && ca[0] != '/') ca = platform::install_folder() + ca;
  return ca;
}

int http_download_file(const std::string& url, const std::string& path, const std::string& ca_file) {
  updater::download_options options;
  options.ca_file = ca_file;
  options.time_limit_ms = DOWNLOAD_TIME_LIMIT_MS;
  options.retry_pause_ms = 500;
  options.idle_pass_limit = 3;
  options.max_bytes = DOWNLOAD_MAX_BYTES;
  // Takes either an HTTP status or some other error code, sorted by the range test at the end: 404
  // is returned as 404, while 7 becomes 99, which lies below the range of HTTP statuses.
  long error = 0;
  const int done = updater::DownloadWorker(updater::DownloadRequest{url, path, {}}, options, &error);
  app_log("curl_easy_perform End");
  if (done) return 200;
  // An HTTP status that refused the file is told as it is; anything else
  // (no connection, refused address, cut short) did not complete.
  return error >= 100 && error <= 599 ? static_cast<int>(error) : 99;
}

int check_updater_update(const update_source& source) {
  if (source.base.empty()) return 0;
  const std::string descriptor = program_folder() + "/" + UPDATER_DESCRIPTOR_FILE;
  if (http_download_file(source.base + UPDATER_DESCRIPTOR_FILE, descriptor, source.ca_file) != 200) return 0;
  if (!is_regular_file(descriptor)) return 0;
  const std::u16string offered = read_ini_value(u"UpDateEXE", u"VER", u"", descriptor).substr(0, 512);
  const std::u16string digest = read_ini_value(u"UpDateEXE", u"MD5", u"", descriptor).substr(0, 512);
  if (offered.empty()) return 0;
  const std::u16string installed = get_own_file_version(platform::utf8_to_utf16(updater_path()));
  // Without a readable version of the installed updater there is nothing to compare with, so no
  // offer is taken up.
  if (installed.empty()) return 0;
  if (!is_newer_version(installed, offered)) return 0;

  // The download lands in a folder only this user can enter, so nothing
  // can swap the file between its check and its move.
  const std::string temp = program_folder() + "/Temp";
  if (!create_private_folder(temp)) return 0;
  const std::string waiting = waiting_updater_path();
  if (http_download_file(source.base + UPDATER_OFFER_FILE, waiting, source.ca_file) != 200) return 0;
  std::u16string sha1;
  if (!get_file_sha1(platform::utf8_to_utf16(waiting), sha1)) return 0;
  // Only the computed digest is turned to upper case. The descriptor's is compared as it stands
  // and must be upper case to match. On a mismatch the file is deleted so that replace_updater
  // does not find it.
  if (platform::utf8_to_utf16(updater::UpperAscii(platform::utf16_to_utf8(sha1))) != digest) {
    platform::delete_file(waiting);
    return 0;
  }
  return 1;
}

int replace_updater() {
  const std::string waiting = waiting_updater_path();
  if (!is_regular_file(waiting)) return 0;
  ::chmod(waiting.c_str(), 0755);
  const bool moved = updater::CopyFileReplacing(waiting, updater_path());
  // The waiting file goes whether or not the copy worked, so another attempt needs a new download.
  platform::delete_file(waiting);
  return moved ? 1 : 0;
}

uint32_t version_to_number(const std::u16string& text) { return updater::FoldVersion(platform::utf16_to_utf8(text)); }

int check_client_update(const update_source& source, std::u16string& description, std::u16string& latest) {
  // Cleared first, so that each early return leaves both texts empty beside UPDATE_NONE.
  description.clear();
  latest.clear();
  if (source.base.empty()) return updater::UPDATE_NONE;
  std::string users;
  if (!get_users_folder(users)) return updater::UPDATE_NONE;
  const std::string temp = platform::special_folder_path(platform::special_folder::temp, true);
  if (temp.empty()) return updater::UPDATE_NONE;
  const std::string manifest = temp + "/" + CLIENT_MANIFEST_FILE;
  if (http_download_file(source.base + CLIENT_MANIFEST_FILE, manifest, source.ca_file) != 200) {
    platform::delete_file(manifest);
    return updater::UPDATE_NONE;
  }
  std::u16string local =
      get_own_file_version(platform::utf8_to_utf16(program_folder() + "/" + platform::native_module_name("Nimbo_Oru.exe")));
  if (local.empty()) local = u"0.0.0.0";
  updater::UpdateJob job;
  updater::ParseUpdateManifest(manifest, platform::utf16_to_utf8(local), job);
  platform::delete_file(manifest);
  description = platform::utf8_to_utf16(job.release_notes);
  latest = platform::utf8_to_utf16(job.version);
  return job.mode;
}

bool launch_updater() {
  // The updater ignores its arguments; "NULL" is what it has always been given.
  auto child = platform::child_process::spawn({updater_path(), "NULL"});
  if (!child) return false;
  // Lets go of the child without waiting, so the updater can go on while the client continues.
  child->detach();
  return true;
}

void UpdateProc() { UpdateProc(installed_update_source()); }

void UpdateProc(const update_source& source) {
  if (source.base.empty()) {
    app_log("UpdateProc: no update_url in the installation, no update check");
    return;
  }
  // The result of the move is not looked at: if it fails, the check goes on with whichever updater
  // is in place.
  if (check_updater_update(source) == 1) replace_updater();
  delete_update_ini();
  std::u16string description, latest;
  const int decision = check_client_update(source, description, latest);
  // Only an update due before use or forced starts the updater here; a
  // manual one waits until the user asks for it in the update popup.
  if (decision == updater::UPDATE_BEFORE_RUN || decision == updater::UPDATE_FORCED) launch_updater();
}

}  // namespace client
