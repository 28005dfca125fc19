// GUID with the registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Holds a 128-bit identifier as four fields and converts its braced text to them. parse_guid
// checks the length and fixed punctuation first, then feeds each run of digits to parse_hex, which
// takes them one by one through hex_digit. All three are constexpr, so make_guid can run the same
// parser during compilation that other code can run on text read at run time. The comparisons go
// field by field, Data1 first and Data4 byte by byte, which gives a total order usable for sorted
// containers.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};

// These are aliases of one type, so overloads cannot tell an IID from a CLSID.
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

namespace platform {
namespace detail {
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The caller must make sure that pos + n lies within s, since the index is not checked here.
// Sixteen digits are the most that out can hold. With "1F" it goes 0, 1, then 1 * 16 + 15 = 31. On
// failure out keeps the digits read so far.
constexpr bool parse_hex(std::string_view s, size_t pos, size_t n, uint64_t& out) {
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = hex_digit(s[pos + i]);
    if (d < 0) return false;
    out = out * 16 + static_cast<uint64_t>(d);
  }
  return true;
}
}  // namespace detail

// Parses the braced registry form, hexadecimal digits in either case.
constexpr std::optional<GUID> parse_guid(std::string_view s) {
  // The length test must come first, because it makes the fixed indexes after it valid. Digits
  // then sit at 1-8, 10-13, 15-18, 20-23 and 25-36.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
      s[24] != '-')
    return std::nullopt;
  GUID g{};
  uint64_t v = 0;
  if (!detail::parse_hex(s, 1, 8, v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!detail::parse_hex(s, 10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!detail::parse_hex(s, 15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    // Data4 is read as single bytes in text order, two before the last dash and six after it, so
    // the byte order of the machine plays no part.
    if (!detail::parse_hex(s, 20 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!detail::parse_hex(s, 25 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[2 + i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::optional<GUID> parse_guid(std::u16string_view s);

// Upper-case registry form with braces.
std::string guid_to_string(const GUID& g);
std::u16string guid_to_u16string(const GUID& g);

// A fresh random (version 4) GUID.
GUID new_guid();

struct guid_hash {
  size_t operator()(const GUID& g) const noexcept;
};
}  // namespace platform

// Compile-time GUID from its registry text; a malformed literal does not compile.
consteval GUID make_guid(const char* text) {
  std::string_view s(text);
  auto g = platform::parse_guid(s);
  // Reaching a throw ends constant evaluation, and that is what turns a bad literal into a compile
  // error.
  if (!g) throw "malformed GUID literal";
  return *g;
}

inline constexpr GUID GUID_NULL{};
