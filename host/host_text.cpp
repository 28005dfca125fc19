/*
 * Converts between text and numbers, splits fields and formats identifiers and digests. Parsing
 * never reports an error: bad text ends the number and excess values are clamped. The 32-bit
 * parser runs the 64-bit one first and narrows its result.
 */
#include "host/host_text.h"

#include <limits>

namespace host {

int64_t string_to_int64(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate negatively so the most negative value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int d = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. After 922337203685477580, a
    // digit 8 lands exactly on kMin, while 9 moves the bound to -922337203685477579 and saturates.
    if (v < (kMin + d) / 10) {
      v = kMin;
      break;
    }
    v = v * 10 - d;
  }
  if (negative) return v;
  // kMin has no positive counterpart, so negating it would overflow; unsigned-looking
  // 9223372036854775808 becomes 9223372036854775807.
  return v == kMin ? std::numeric_limits<int64_t>::max() : -v;
}

int32_t string_to_long(std::string_view text) {
  const int64_t v = string_to_int64(text);
  // "3000000000" fits 64 bits and is clamped here to 2147483647.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::string int_to_string(int32_t value) { return std::to_string(value); }
std::string uint_to_string(uint32_t value) { return std::to_string(value); }
std::string int64_to_string(int64_t value) { return std::to_string(value); }
std::string uint64_to_string(uint64_t value) { return std::to_string(value); }

std::vector<std::string> split_text(std::string_view text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  // For "a;" start becomes 2, the text's size, so the loop ends without a trailing empty field.
  while (start < text.size()) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      break;
    }
    fields.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string guid_to_text(const GUID& id) { return platform::guid_to_string(id); }

std::string digest_to_upper_hex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace host
