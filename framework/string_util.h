// Conversions between wide (UTF-16) and narrow text, and between numbers and
// decimal text, with the strict integer parsers used for stored values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace framework {

// A borrowed narrow text.
struct text_span {
  const char* ptr = nullptr;
  uint32_t length = 0;

  text_span() = default;
  text_span(const char* p, uint32_t n) : ptr(p), length(n) {}
  text_span(const std::string& s) : ptr(s.data()), length(static_cast<uint32_t>(s.size())) {}  // NOLINT: implicit by design
  std::string str() const { return length ? std::string(ptr, length) : std::string(); }
};

// Code pages. Narrow text is UTF-8 throughout, so the ANSI code page is UTF-8
// and every code page converts as UTF-8.
constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_UTF8 = 65001;

std::u16string multibyte_to_wide(text_span text, uint32_t code_page);
std::string wide_to_multibyte(std::u16string_view text, uint32_t code_page);
std::string wide_to_utf8(std::u16string_view text);
std::u16string utf8_to_wide(text_span text);
std::string wide_to_ansi(std::u16string_view text);
std::u16string ansi_to_wide(text_span text);

std::string int_to_string(int32_t v);
std::string uint_to_string(uint32_t v);
std::u16string uint_to_wstring(uint32_t v);
std::string int64_to_string(int64_t v);
std::u16string int64_to_wstring(int64_t v);
std::string uint64_to_string(uint64_t v);
std::u16string uint64_to_wstring(uint64_t v);

// Strict parsers over [begin, end): optional leading white space (which makes
// the answer false), an optional sign, then digits only. On a stray character
// the value is that of the digits before it; on overflow it is clamped to the
// limit on that side; both answer false.
bool parse_int32(const char* begin, const char* end, int32_t& value);
bool parse_int64(const char* begin, const char* end, int64_t& value);
// parse_int64 over the whole string.
bool string_to_int64(const std::string& text, int64_t& value);

}  // namespace framework
