// Digests the host's record files and statistics values need.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace host {

std::array<uint8_t, 16> record_md5(std::string_view bytes);
std::array<uint8_t, 20> record_sha1(std::string_view bytes);

}  // namespace host
