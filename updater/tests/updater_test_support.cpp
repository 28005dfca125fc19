/*
 * Gives the updater's tests a private user environment, fixture files and a record of what the
 * client and the fake service did. A private_user has to outlive the code that relies on its
 * folders, because its destructor brings the old environment back. The free functions keep no
 * state between calls.
 */
#include "updater/tests/updater_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace updater_test {

private_user::private_user(const std::filesystem::path& root) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
    const char* v = std::getenv(name);
    // An unset variable is kept as nullopt, apart from one set to an empty value, so that the
    // destructor can unset it again. The saving must come before the changes below.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  nimbo_test::use_private_user_folders(root);
  std::filesystem::create_directories(root / "tmp");
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
}

private_user::~private_user() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

void put(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  nimbo_test::write_file(file, bytes);
}

std::filesystem::path fixture_client(int version) {
  return std::filesystem::path(NIMBO_UPDATER_FIXTURE_DIR) / ("updater_fixture_client_v" + std::to_string(version));
}

std::filesystem::path fixture_com_module() { return std::filesystem::path(NIMBO_UPDATER_FIXTURE_DIR) / "fixture_com.so"; }

// Drops what follows the last blank of each line: "v1 4711" gives "v1", and a line without a blank
// stays whole. A missing log gives an empty list.
std::vector<std::string> client_starts(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::ifstream in(folder / "client_started.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(line.substr(0, line.rfind(' ')));
  return out;
}

std::vector<std::string> package_ranges(const nimbo_test::fake_cloud& cloud) {
  std::vector<std::string> out;
  for (const auto& r : cloud.requests())
    if (r.path == "/update/package.zip") out.push_back(r.header("range"));
  return out;
}

std::string script(const std::string& root_attributes, const std::string& actions) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<info " + root_attributes + ">\n" + actions + "\n</info>\n";
}

}  // namespace updater_test
