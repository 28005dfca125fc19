/*
 * Converts text between UTF-16 and UTF-8 through the platform layer, and numbers to and from
 * decimal text. The named text conversions all end in the same two functions. Formatting shares
 * one template fed with a magnitude and a sign, and parsing shares another that detects overflow
 * before it happens.
 */
#include "framework/string_util.h"

#include <cctype>
#include <limits>

#include "platform/text.h"

namespace framework {

std::u16string multibyte_to_wide(text_span text, uint32_t /*code_page*/) {
  if (text.length == 0) return {};
  return platform::utf8_to_utf16(std::string_view(text.ptr, text.length));
}

std::string wide_to_multibyte(std::u16string_view text, uint32_t /*code_page*/) {
  if (text.empty()) return {};
  return platform::utf16_to_utf8(text);
}

std::string wide_to_utf8(std::u16string_view text) { return wide_to_multibyte(text, CP_UTF8); }
std::u16string utf8_to_wide(text_span text) { return multibyte_to_wide(text, CP_UTF8); }
std::string wide_to_ansi(std::u16string_view text) { return wide_to_multibyte(text, CP_ACP); }
std::u16string ansi_to_wide(text_span text) { return multibyte_to_wide(text, CP_ACP); }

namespace {

// Digits of the magnitude, most significant first.
template <typename Char>
std::basic_string<Char> decimal(uint64_t magnitude, bool negative) {
  // The longest result is 20 digits for the largest uint64_t, or 19 digits and a sign for an
  // int64_t, so 24 places suffice.
  Char buf[24];
  Char* p = buf + sizeof buf / sizeof buf[0];
  // Testing after the first digit makes zero come out as "0" instead of an empty text.
  do {
    *--p = static_cast<Char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative) *--p = '-';
  return std::basic_string<Char>(p, buf + sizeof buf / sizeof buf[0]);
}

// The magnitude of a signed value, the most negative one included.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

template <typename T>
bool parse_integer(const char* begin, const char* end, T& value) {
  value = 0;
  bool ok = true;
  const char* p = begin;
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) {
    ok = false;  // the value is still computed
    ++p;
  }
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // An empty range or a lone sign fails here with the value left at 0.
  if (p == end) return false;
  constexpr T max = std::numeric_limits<T>::max();
  constexpr T min = std::numeric_limits<T>::min();
  // Negative numbers are built downwards from zero, because the most negative value has no
  // positive counterpart in T.
  T v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') {
      value = v;
      return false;
    }
    T d = static_cast<T>(*p - '0');
    if (negative) {
      // For int32_t with v at -214748364, digit 8 gives a bound of -214748364 and is accepted,
      // reaching the minimum; digit 9 gives -214748363, so the value is clamped.
      if (v < (min + d) / 10) {  // truncation rounds towards zero, the exact bound
        value = min;
        return false;
      }
      v = static_cast<T>(v * 10 - d);
    } else {
      // Checked before multiplying, since signed overflow would be undefined.
      if (v > (max - d) / 10) {
        value = max;
        return false;
      }
      v = static_cast<T>(v * 10 + d);
    }
  }
  value = v;
  return ok;
}

}  // namespace

std::string int_to_string(int32_t v) { return decimal<char>(magnitude(v), v < 0); }
std::string uint_to_string(uint32_t v) { return decimal<char>(v, false); }
std::u16string uint_to_wstring(uint32_t v) { return decimal<char16_t>(v, false); }
std::string int64_to_string(int64_t v) { return decimal<char>(magnitude(v), v < 0); }
std::u16string int64_to_wstring(int64_t v) { return decimal<char16_t>(magnitude(v), v < 0); }
std::string uint64_to_string(uint64_t v) { return decimal<char>(v, false); }
std::u16string uint64_to_wstring(uint64_t v) { return decimal<char16_t>(v, false); }

bool parse_int32(const char* begin, const char* end, int32_t& value) { return parse_integer(begin, end, value); }
bool parse_int64(const char* begin, const char* end, int64_t& value) { return parse_integer(begin, end, value); }
bool string_to_int64(const std::string& text, int64_t& value) {
  return parse_int64(text.data(), text.data() + text.size(), value);
}

}  // namespace framework
