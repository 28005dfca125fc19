#include <gtest/gtest.h>

#include <limits>

#include "framework/string_util.h"

namespace {

using namespace framework;

TEST(ParseInt, Table) {
  struct row {
    const char* text;
    bool ok32;
    int32_t v32;
    bool ok64;
    int64_t v64;
  };
  const row rows[] = {
      {"2147483647", true, 2147483647, true, 2147483647},
      {"2147483648", false, 2147483647, true, 2147483648LL},
      {"-2147483648", true, -2147483647 - 1, true, -2147483648LL},
      {"-2147483649", false, -2147483647 - 1, true, -2147483649LL},
      {"9223372036854775807", false, 2147483647, true, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", false, 2147483647, false, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", false, -2147483647 - 1, true, std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", false, -2147483647 - 1, false, std::numeric_limits<int64_t>::min()},
      {"99999999999999999999999", false, 2147483647, false, std::numeric_limits<int64_t>::max()},
      {"+12", true, 12, true, 12},
      {" 12", false, 12, false, 12},
      {"\t-7", false, -7, false, -7},
      {"12a", false, 12, false, 12},
      {"-3x4", false, -3, false, -3},
      {"", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"+", false, 0, false, 0},
      {"a", false, 0, false, 0},
      {"--1", false, 0, false, 0},
      {"0", true, 0, true, 0},
      {"007", true, 7, true, 7},
  };
  for (const auto& r : rows) {
    std::string s = r.text;
    int32_t v32 = 99;
    int64_t v64 = 99;
    EXPECT_EQ(parse_int32(s.data(), s.data() + s.size(), v32), r.ok32) << s;
    EXPECT_EQ(v32, r.v32) << s;
    EXPECT_EQ(parse_int64(s.data(), s.data() + s.size(), v64), r.ok64) << s;
    EXPECT_EQ(v64, r.v64) << s;
    int64_t w = 99;
    EXPECT_EQ(string_to_int64(s, w), r.ok64) << s;
    EXPECT_EQ(w, r.v64) << s;
  }
  // The range ends where it says, not at a NUL.
  const char buf[] = "1234";
  int32_t v = 0;
  EXPECT_TRUE(parse_int32(buf, buf + 2, v));
  EXPECT_EQ(v, 12);
}

TEST(NumberText, Limits) {
  EXPECT_EQ(int_to_string(0), "0");
  EXPECT_EQ(int_to_string(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(uint_to_string(4294967295u), "4294967295");
  EXPECT_EQ(uint_to_wstring(42), u"42");
  EXPECT_EQ(int64_to_string(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(int64_to_wstring(-15), u"-15");
  EXPECT_EQ(uint64_to_string(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(uint64_to_wstring(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");
}

TEST(TextConversion, Utf8EverywhereWithNulsAndBadInput) {
  std::string narrow("a\xC3\xBC\0b", 5);
  std::u16string wide(u"a\u00FC\0b", 4);
  EXPECT_EQ(utf8_to_wide(narrow), wide);
  EXPECT_EQ(ansi_to_wide(narrow), wide);
  EXPECT_EQ(multibyte_to_wide(narrow, 936), wide);  // every code page is UTF-8 here
  EXPECT_EQ(wide_to_utf8(wide), narrow);
  EXPECT_EQ(wide_to_ansi(wide), narrow);
  EXPECT_EQ(wide_to_multibyte(wide, CP_UTF8), narrow);
  EXPECT_EQ(utf8_to_wide(text_span(nullptr, 0)), u"");
  EXPECT_EQ(wide_to_utf8(u""), "");
  EXPECT_EQ(utf8_to_wide(std::string("\xFFx\xE2\x82")), u"\uFFFDx\uFFFD\uFFFD");
  EXPECT_EQ(wide_to_utf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(text_span("abc", 2).str(), "ab");
  EXPECT_EQ(text_span(nullptr, 0).str(), "");
}

}  // namespace
