#include "tests/support/test_install.h"

#include <stdlib.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace nimbo_test {

void write_install_ini(const std::filesystem::path& folder) {
  write_file(folder / "nimbo_install.ini", std::string("[install]\nsettings_key=") + TEST_SETTINGS_KEY +
                                               "\nstat_salt=" + TEST_STAT_SALT + "\n");
}

void stage_client_install(const std::filesystem::path& bin_dir, const std::filesystem::path& install,
                          const client_hosts& hosts) {
  std::filesystem::create_directories(install);
  for (const char* f : {"kdm.so", "kframe.so", "NimboLogic.so"}) std::filesystem::copy_file(bin_dir / f, install / f);
  std::string ini = std::string("[install]\nsettings_key=") + TEST_SETTINGS_KEY + "\nstat_salt=" + TEST_STAT_SALT +
                    "\napi_host=" + hosts.api + "\nupload_host=" + hosts.upload + "\n";
  if (!hosts.storage.empty()) ini += "storage_host=" + hosts.storage + "\n";
  ini += std::string("share_host=share.test\nredirect_uri=") + TEST_REDIRECT_URI + "\napp_key=" + TEST_APP_KEY +
         "\nother_app_key=other_key1\napp_secret=" + TEST_APP_SECRET + "\n";
  write_file(install / "nimbo_install.ini", ini);
}

void use_private_user_folders(const std::filesystem::path& root) {
  for (const char* d : {"home", "config", "data"}) std::filesystem::create_directories(root / d);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
}

}  // namespace nimbo_test
