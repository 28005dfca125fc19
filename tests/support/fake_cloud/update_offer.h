// An update offered by the fake update service: a package that puts a
// client program of a higher version in place, and the manifest that asks
// for it before the client runs ("mustbeforerun"). Also the zip archives
// such packages are made of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_cloud/fake_update.h"

namespace nimbo_test {

struct zip_entry {
  std::string name;
  std::string data;
  uint32_t unix_mode = 0100644;  // stored in the high word; 0 stores DOS attributes only
  uint32_t dos_attributes = 0;
  uint32_t dos_date = (uint32_t{(33u << 9) | (6u << 5) | 15u} << 16) | ((10u << 11) | (20u << 5) | 15u);
};

// A zip archive of the entries, in order (folder entries end in "/").
std::string make_zip(const std::vector<zip_entry>& entries);

// Offers `client` (a client program stating its version) as the update:
// the package holds it with an install script that copies it over the
// installed client; the manifest names that version as the latest, to be
// installed as `method` says. False when the program cannot be read or
// states no version.
bool offer_client_update(fake_update_service& service, const std::filesystem::path& client,
                         const std::string& method = "mustbeforerun");

}  // namespace nimbo_test
