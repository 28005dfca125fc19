// An installation and a user for one test: the installation values a staged
// install folder carries, and HOME and the XDG folders pointed into a temp
// folder so nothing touches the real user's files.
#pragma once

#include <filesystem>

namespace nimbo_test {

// The 16-character values the test installation supplies.
inline constexpr char TEST_SETTINGS_KEY[] = "k3y-0f-the-f1le!";
inline constexpr char TEST_STAT_SALT[] = "s4lt-for-values#";

// Writes "nimbo_install.ini" with the values above into `folder`.
void write_install_ini(const std::filesystem::path& folder);

// Makes root/home, root/config and root/data and points HOME,
// XDG_CONFIG_HOME and XDG_DATA_HOME at them.
void use_private_user_folders(const std::filesystem::path& root);

}  // namespace nimbo_test
