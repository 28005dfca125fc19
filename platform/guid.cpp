/*
 * Converts GUIDs to and from text, makes random version 4 ones and hashes them.
 */
#include "platform/guid.h"

#include <cstdio>
#include <random>

#include "platform/text.h"

namespace platform {

std::optional<GUID> parse_guid(std::u16string_view s) {
  std::string narrow;
  narrow.reserve(s.size());
  for (char16_t c : s) {
    // The cast to char would drop the high bits: U+0141 would pass as the hex digit A (0x41).
    if (c > 0x7f) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return parse_guid(std::string_view(narrow));
}

std::string guid_to_string(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string guid_to_u16string(const GUID& g) { return utf8_to_utf16(guid_to_string(g)); }

GUID new_guid() {
  // One generator per thread, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  GUID g{};
  g.Data1 = static_cast<uint32_t>(a >> 32);
  g.Data2 = static_cast<uint16_t>(a >> 16);
  // The top four bits hold version 4, the rest stay random: 0x0ABC becomes 0x4ABC.
  g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (8 * i));
  // The top two bits become 10, the standard variant: 0xFF turns into 0xBF.
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

size_t guid_hash::operator()(const GUID& g) const noexcept {
  // FNV-1a constants, though the first three fields are mixed in whole, not byte by byte.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(g.Data1);
  mix(g.Data2);
  mix(g.Data3);
  for (uint8_t b : g.Data4) mix(b);
  return static_cast<size_t>(h);
}

}  // namespace platform
