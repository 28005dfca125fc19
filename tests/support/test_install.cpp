/*
 * Lays out a folder like an installed client and points the process's user folders at a private
 * root. stage_client_program adds the programs and pictures to what stage_client_install puts
 * there, and that in turn takes its ini text from client_install_ini. File system errors in the
 * required steps surface as exceptions and end the staging.
 */
#include "tests/support/test_install.h"

#include <stdlib.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace nimbo_test {

// Writes only the key and the salt, with no hosts or application values. The folder must exist
// already, since write_file creates none.
void write_install_ini(const std::filesystem::path& folder) {
  write_file(folder / "nimbo_install.ini", std::string("[install]\nsettings_key=") + TEST_SETTINGS_KEY +
                                               "\nstat_salt=" + TEST_STAT_SALT + "\n");
}

std::string client_install_ini(const client_hosts& hosts, const program_hosts& more) {
  // The API and upload lines are written even when their hosts are empty, unlike those that go
  // through line() below.
  std::string ini = std::string("[install]\nsettings_key=") + TEST_SETTINGS_KEY + "\nstat_salt=" + TEST_STAT_SALT +
                    "\napi_host=" + hosts.api + "\nupload_host=" + hosts.upload + "\n";
  // Drops the whole line for an empty value: "st.test" as storage adds "storage_host=st.test", an
  // empty one adds nothing.
  auto line = [&ini](const char* key, const std::string& value) {
    if (!value.empty()) ini += std::string(key) + "=" + value + "\n";
  };
  line("storage_host", hosts.storage);
  // The feedback address is built from the API host, so both feedback lines go when that host is
  // empty.
  if (!hosts.api.empty()) ini += "feedback_url=https://" + hosts.api + "\nfeedback_uid=" + TEST_FEEDBACK_UID + "\n";
  ini += std::string("share_host=share.test\nredirect_uri=") + TEST_REDIRECT_URI + "\napp_key=" + TEST_APP_KEY +
         "\nother_app_key=other_key1\napp_secret=" + TEST_APP_SECRET + "\n";
  line("oauth_host", more.oauth);
  line("diagnosis_host", more.diagnosis);
  line("task_host", more.task);
  line("update_url", more.update_url);
  line("ca_file", more.ca_file);
  return ini;
}

void stage_client_install(const std::filesystem::path& bin_dir, const std::filesystem::path& install,
                          const client_hosts& hosts, const program_hosts& more) {
  std::filesystem::create_directories(install);
  // All three are required: copy_file throws when one is missing from bin_dir.
  for (const char* f : {"kdm.so", "kframe.so", "NimboLogic.so"})
    std::filesystem::copy_file(bin_dir / f, install / f, std::filesystem::copy_options::overwrite_existing);
  write_file(install / "nimbo_install.ini", client_install_ini(hosts, more));
}

void stage_client_program(const std::filesystem::path& bin_dir, const std::filesystem::path& install,
                          const client_hosts& hosts, const program_hosts& more) {
  // Goes first because it creates the install folder the copies below need.
  stage_client_install(bin_dir, install, hosts, more);
  // Copies, not links: a program finds its install folder from its own file
  // (and the platform runtime beside it).
  for (const char* f : {"Nimbo_Oru", "libnimbo_platform.so", "Nimbo_dl_stat.so", "Updater", "unsetup"}) {
    std::error_code ec;
    // The error_code form makes a failed probe count as absent, so a part that was not built is
    // skipped. The copy itself still throws on failure.
    if (std::filesystem::exists(bin_dir / f, ec))
      std::filesystem::copy_file(bin_dir / f, install / f, std::filesystem::copy_options::overwrite_existing);
  }
  // The skin pictures the windows load, when the build made them.
  for (const char* d : {"default", "default@2x"}) {
    std::error_code ec;
    // Copied with everything below it; files already staged are overwritten, but extra ones stay.
    if (std::filesystem::is_directory(bin_dir / d, ec))
      std::filesystem::copy(bin_dir / d, install / d,
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
}

void use_private_user_folders(const std::filesystem::path& root) {
  for (const char* d : {"home", "config", "data", "cache"}) std::filesystem::create_directories(root / d);
  // The last argument replaces values already set. The change covers the whole process and the
  // programs it starts afterwards, so call this before the code under test reads these variables
  // or other threads use the environment.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
}

}  // namespace nimbo_test
