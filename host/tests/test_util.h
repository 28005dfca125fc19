// Helpers shared by the host core tests.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/test_install.h"

namespace host_test {

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The 16-character values the test installation supplies.
inline constexpr const char* kFileKey = nimbo_test::TEST_SETTINGS_KEY;
inline constexpr const char* kSalt = nimbo_test::TEST_STAT_SALT;

}  // namespace host_test
