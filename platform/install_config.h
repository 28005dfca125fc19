// The installation configuration: values supplied with the installation in
// "nimbo_install.ini" in the install folder, never constants in code.
//
// Section [install]:
//   settings_key    16 characters; the AES-128 key of the record files
//                   ("nimbo_config.dat" and "nimbo_stat.dat")
//   stat_salt       16 characters; the integrity salt of the statistics values
//   api_host        host[:port] of the API and token calls
//   upload_host     host[:port] of simple uploads
//   storage_host    host[:port] of multipart parts
//   share_host      host[:port] of share links
//   oauth_host      host[:port] of the sign-in page
//   diagnosis_host  host[:port] of the network check's downloads
//   redirect_uri    the sign-in redirect address (a whole address)
//   app_key         the client's application key
//   app_secret      the client's application secret
//   update_url      the updater's manifest address (https only)
//   ca_file         a CA bundle the updater trusts instead of the system's;
//                   absent means the system's
//   task_host       host[:port] of the service's task page
//   website_url     the product's web page (a whole address); absent: the
//                   client's web-site command and the uninstaller's links open nothing
//   stat_program    the statistics program's file in the program folder;
//                   absent: none is started
//   feedback_url    the feedback service's API base (scheme and host, https)
//   feedback_uid    the account that receives feedback
//   relay_key_constant   the acceleration messages' cipher key constant
//   relay_config_server  host[:port] the acceleration plug-in's configuration
//                        comes from
//   relay_stat_server    host[:port] the acceleration plug-in reports to
// (the acceleration plug-in names its three keys itself).
//
// The folder is process-wide, set once by the host library (its own folder)
// or by tests. current_install_config reads and parses the file once and
// keeps the parse for later calls; only another folder, or a file that has
// changed since (its size, times or inode differ), is read again.
//
// The file follows the private-profile rules (platform/ini.h): names match
// without regard to case, blanks are trimmed, quotes around a value dropped.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ini.h"

namespace platform {

constexpr char INSTALL_CONFIG_FILE[] = "nimbo_install.ini";
constexpr char INSTALL_SECTION[] = "install";
constexpr char INSTALL_SETTINGS_KEY[] = "settings_key";
constexpr char INSTALL_STAT_SALT[] = "stat_salt";
constexpr char INSTALL_API_HOST[] = "api_host";
constexpr char INSTALL_UPLOAD_HOST[] = "upload_host";
constexpr char INSTALL_STORAGE_HOST[] = "storage_host";
constexpr char INSTALL_SHARE_HOST[] = "share_host";
constexpr char INSTALL_OAUTH_HOST[] = "oauth_host";
constexpr char INSTALL_DIAGNOSIS_HOST[] = "diagnosis_host";
constexpr char INSTALL_REDIRECT_URI[] = "redirect_uri";
constexpr char INSTALL_APP_KEY[] = "app_key";
constexpr char INSTALL_APP_SECRET[] = "app_secret";
constexpr char INSTALL_UPDATE_URL[] = "update_url";
constexpr char INSTALL_CA_FILE[] = "ca_file";
constexpr char INSTALL_TASK_HOST[] = "task_host";
constexpr char INSTALL_WEBSITE_URL[] = "website_url";
constexpr char INSTALL_STAT_PROGRAM[] = "stat_program";
constexpr char INSTALL_FEEDBACK_URL[] = "feedback_url";
constexpr char INSTALL_FEEDBACK_UID[] = "feedback_uid";

// A required value that is missing or malformed; the text names the file and
// the value.
class install_config_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class install_config {
 public:
  // Reads <folder>/nimbo_install.ini. An unreadable file is not an error
  // here: every required value then reports it.
  static install_config load(const std::string& folder);

  const std::string& path() const { return m_path; }

  // None when the file or the value is missing.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // Throws install_config_error when missing or empty.
  std::string required(std::string_view section, std::string_view key) const;
  // As required, and exactly `length` characters.
  std::string required(std::string_view section, std::string_view key, size_t length) const;

  std::string settings_key() const;
  std::string stat_salt() const;

 private:
  std::string m_path;
  // Shared by copies: a copy of the kept parse costs no parse.
  std::shared_ptr<const platform::ini_file> m_ini;
};

// The install folder, with a trailing "/": the one set by
// set_install_folder, else the folder of the running program.
std::string install_folder();
// Points the process at another install folder (tests); "" restores the default.
void set_install_folder(std::string folder);
// install_config::load(install_folder()), from the parse kept for that
// folder while its file is unchanged.
install_config current_install_config();

}  // namespace platform
