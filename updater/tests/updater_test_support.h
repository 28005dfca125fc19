// Helpers of the updater's tests: zip archives made with minizip, an
// install folder with the fixture client in it, and what the fake update
// service was asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/update_offer.h"
#include "tests/support/hex_digest.h"

namespace updater_test {

using nimbo_test::make_zip;
using nimbo_test::zip_entry;

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR into `root` and puts
// the old values back when it goes.
class private_user {
 public:
  explicit private_user(const std::filesystem::path& root);
  ~private_user();
  private_user(const private_user&) = delete;
  private_user& operator=(const private_user&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes the file, making its folders first.
void put(const std::filesystem::path& file, const std::string& bytes);

// The fixture client program of one version (1 or 2).
std::filesystem::path fixture_client(int version);
std::filesystem::path fixture_com_module();

// The lines of <folder>/client_started.log.
std::vector<std::string> client_starts(const std::filesystem::path& folder);


// The Range header ("" when none) of every request for the update package, in order.
std::vector<std::string> package_ranges(const nimbo_test::fake_cloud& cloud);

// An install script "info.xml" with the given actions inside <info ...>.
std::string script(const std::string& root_attributes, const std::string& actions);

}  // namespace updater_test
