// Number and digest text conversions of the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Signed decimal: leading blanks and one sign allowed, parsing stops at the
// first non-digit, no digits give 0; values beyond the type saturate.
int64_t string_to_int64(std::string_view text);
int32_t string_to_long(std::string_view text);

// Two upper-case hexadecimal digits a byte, high half first.
std::string digest_to_upper_hex(const uint8_t* bytes, size_t count);

}  // namespace host
