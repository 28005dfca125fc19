// Number and digest text conversions of the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace host {

// Signed decimal: leading blanks and one sign allowed, parsing stops at the
// first non-digit, no digits give 0; values beyond the type saturate.
int64_t string_to_int64(std::string_view text);
int32_t string_to_long(std::string_view text);

// Decimal texts. 64-bit values are written signed so that what
// string_to_int64 reads back is what was written.
std::string int_to_string(int32_t value);
std::string uint_to_string(uint32_t value);
std::string int64_to_string(int64_t value);
std::string uint64_to_string(uint64_t value);

// Every separator ends a field: "a;;b" gives a, "", b; ";a" gives "", a;
// a separator at the end adds no field; "" gives none.
std::vector<std::string> split_text(std::string_view text, char separator);

// Registry text form: braces, upper-case hexadecimal.
std::string guid_to_text(const GUID& id);

// Two upper-case hexadecimal digits a byte, high half first.
std::string digest_to_upper_hex(const uint8_t* bytes, size_t count);

}  // namespace host
