#include "tests/support/test_install.h"

#include <stdlib.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace nimbo_test {

void write_install_ini(const std::filesystem::path& folder) {
  write_file(folder / "nimbo_install.ini", std::string("[install]\nsettings_key=") + TEST_SETTINGS_KEY +
                                               "\nstat_salt=" + TEST_STAT_SALT + "\n");
}

void use_private_user_folders(const std::filesystem::path& root) {
  for (const char* d : {"home", "config", "data"}) std::filesystem::create_directories(root / d);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
}

}  // namespace nimbo_test
