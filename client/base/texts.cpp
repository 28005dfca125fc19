/*
 * Turns times and byte counts into the short texts the client shows, and reads service dates and
 * stored integers back from text. The three time formatters end in minute_text, so they share one
 * layout. They differ in where local time comes from: format_time64 asks the system's zone rules,
 * the other two the platform clock. Input the time routines cannot accept gives an empty text,
 * while the integer parser reports failure through its result.
 */
#include "client/base/texts.h"

#include <array>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/string_util.h"
#include "platform/clock.h"

namespace client {

namespace {

constexpr int64_t kLastSecond = 32535215999;  // 3000-12-31 23:59:59

// Widens byte by byte, which is right only for ASCII; the texts built here hold nothing else.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string minute_text(const platform::civil_time& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return ascii(buf);
}

// Blank-separated tokens.
std::vector<std::u16string_view> tokens(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == u' ') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != u' ') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A token of at most four decimal digits whose value lies in [lo, hi].
bool read_number(std::u16string_view text, int32_t lo, int32_t hi, int32_t& out) {
  // The limit of four digits also keeps the sum below 10000, so it cannot overflow.
  if (text.empty() || text.size() > 4) return false;
  int32_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

std::u16string format_time64(int64_t seconds) {
  if (seconds < 0 || seconds > kLastSecond) return std::u16string();
  // The zone's rule at that instant, not today's offset: a summer time
  // stays a summer time when shown in winter.
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return std::u16string();
  platform::civil_time c;
  c.year = local.tm_year + 1900;
  c.month = local.tm_mon + 1;
  c.day = local.tm_mday;
  c.hour = local.tm_hour;
  c.minute = local.tm_min;
  c.second = local.tm_sec;
  return minute_text(c);
}

std::u16string format_local_now() { return minute_text(platform::read_clock().local); }

std::u16string http_date_to_local_text(std::u16string_view date) {
  // Whatever stands before the first blank is dropped unread as the weekday. A date without one,
  // such as "20 Nov 2013 10:29:55", loses its day instead, leaves three tokens and is refused.
  const size_t blank = date.find(u' ');
  if (blank == std::u16string_view::npos) return std::u16string();
  const auto t = tokens(date.substr(blank + 1));
  if (t.size() < 4) return std::u16string();
  static constexpr std::array<std::u16string_view, 12> kMonths = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                                   u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  platform::civil_time utc;
  // Zero marks a month not found yet, which the check after the loop relies on.
  utc.month = 0;
  for (size_t m = 0; m < kMonths.size(); ++m)
    if (t[1] == kMonths[m]) utc.month = static_cast<int32_t>(m + 1);
  // A month given as its number is read as such.
  if (utc.month == 0 && !read_number(t[1], 1, 12, utc.month)) return std::u16string();
  const std::u16string_view time = t[3];
  // The length test comes before the indexing, so time[2] and time[5] exist. A second of 60 is let
  // through for leap seconds.
  if (!read_number(t[0], 1, 31, utc.day) || !read_number(t[2], 1970, 3000, utc.year) || time.size() != 8 ||
      time[2] != u':' || time[5] != u':' || !read_number(time.substr(0, 2), 0, 23, utc.hour) ||
      !read_number(time.substr(3, 2), 0, 59, utc.minute) || !read_number(time.substr(6, 2), 0, 60, utc.second))
    return std::u16string();
  // This is the clock's present offset, so a fixed clock fixes the result; format_time64 uses the
  // offset of the date itself.
  const int64_t offset = platform::utc_offset_seconds(platform::read_clock());
  return minute_text(platform::civil_from_seconds(platform::seconds_of(utc) + offset));
}

std::u16string format_size_text(int64_t bytes, bool compact) {
  const double n = static_cast<double>(bytes);
  const char* unit;
  double value;
  if (bytes < 1024) {
    unit = "B";
    value = n;
  } else if (bytes < 1048576) {
    unit = "K";
    value = n / 1024;
  } else if (bytes < 1073741824) {
    unit = "M";
    value = n / 1048576;
  } else if (bytes < 1099511627776) {
    unit = "G";
    value = n / 1073741824;
  } else {
    unit = "T";
    value = n / 1099511627776;
  }
  char buf[64];
  std::string number;
  if (compact) {
    std::snprintf(buf, sizeof buf, "%2.1f", value);
    number = buf;
    // Below 1000 the text has at most five characters and loses just a ".0": "12.0" becomes "12",
    // "1.5" stays. A longer one is cut to its first four, so "1023.5" becomes "1023".
    if (number.size() < 6) {
      if (const size_t p = number.find(".0"); p != std::string::npos) number.resize(p);
    } else {
      number.resize(4);
    }
    return ascii(number + unit);
  }
  std::snprintf(buf, sizeof buf, "%2.2f", value);
  number = buf;
  // Only a fraction of exactly ".00" goes: 1536 bytes stay "1.50 KB", 1024 become "1 KB".
  if (const size_t p = number.find(".00"); p != std::string::npos) number.resize(p);
  const std::string long_unit = unit[0] == 'B' ? std::string("Bytes") : std::string(unit) + "B";
  return ascii(number + " " + long_unit);
}

// The value is written on failure too: "42a" returns false and leaves 42, so callers must test the
// result first.
bool parse_int64_w(std::u16string_view text, int64_t& value) {
  std::string narrow;
  narrow.reserve(text.size());
  // Anything beyond ASCII is a stray character, never white space or a digit.
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : 'x');
  return framework::parse_int64(narrow.data(), narrow.data() + narrow.size(), value);
}

}  // namespace client
