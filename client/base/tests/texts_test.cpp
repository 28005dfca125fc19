// The client's formatters and parsers as tables of cases: size texts, local
// time texts under a fixed clock and zone, the strict wide integer parser,
// the URL query and header parsers, and the shared-folder set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "client/base/parsers.h"
#include "client/base/public_share_folders.h"
#include "client/base/texts.h"
#include "platform/clock.h"

namespace {

using namespace client;

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(ClientTexts, SizeTexts) {
  struct row {
    int64_t bytes;
    const char* compact;
    const char* full;
  };
  const row rows[] = {
      {0, "0B", "0 Bytes"},
      {512, "512B", "512 Bytes"},
      {1023, "1023B", "1023 Bytes"},
      {1024, "1K", "1 KB"},
      {1536, "1.5K", "1.50 KB"},
      {12 * 1024, "12K", "12 KB"},
      {1048575, "1024K", "1024 KB"},  // 1023.999 K rounds up: "1024.0", cut to four
      {1048576, "1M", "1 MB"},
      {3 * 1048576 + 1048576 / 4, "3.2M", "3.25 MB"},
      {1073741824, "1G", "1 GB"},
      {1099511627776, "1T", "1 TB"},
      {int64_t{1536} * 1099511627776, "1536T", "1536 TB"},
      {int64_t{1536} * 1099511627776 + 549755813888, "1536T", "1536.50 TB"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.bytes);
    EXPECT_EQ(narrow(format_size_text(r.bytes, true)), r.compact);
    EXPECT_EQ(narrow(format_size_text(r.bytes, false)), r.full);
  }
}

// A fixed clock 8 hours ahead of UTC (or another offset), restored after.
class FixedZone {
 public:
  explicit FixedZone(int64_t offset_seconds, int64_t now = 1384943395) {
    m_old = platform::set_clock_source([=] { return platform::reading_at(now, offset_seconds); });
  }
  ~FixedZone() { platform::set_clock_source(m_old); }

 private:
  platform::clock_source m_old;
};

TEST(ClientTexts, LocalTimeTexts) {
  {
    FixedZone zone(8 * 3600);
    struct row {
      const char16_t* date;
      const char* local;
    };
    const row rows[] = {
        {u"Wed, 20 Nov 2013 10:29:55 +0000", "2013-11-20 18:29"},
        {u"Wed, 20 Nov 2013 16:00:00 +0000", "2013-11-21 00:00"},  // crosses midnight
        {u"Tue, 31 Dec 2013 23:59:59 +0000", "2014-01-01 07:59"},  // and the year
        {u"Thu, 01 Jan 1970 00:00:00 +0000", "1970-01-01 08:00"},
        {u"Wed, 20 Xyz 2013 10:29:55 +0000", ""},
        {u"Wed, 20 Nov 2013", ""},
        {u"Wed, 20 Nov 2013 25:00:00 +0000", ""},
        {u"20 Nov 2013 10:29:55", ""},  // the weekday is expected first
        {u"", ""},
    };
    for (const row& r : rows) EXPECT_EQ(narrow(http_date_to_local_text(r.date)), r.local) << narrow(r.date);
    EXPECT_EQ(narrow(format_local_now()), "2013-11-20 18:29");
  }
  FixedZone west(-5 * 3600);
  EXPECT_EQ(narrow(http_date_to_local_text(u"Wed, 20 Nov 2013 03:10:00 +0000")), "2013-11-19 22:10");
}

// The process's zone set through TZ, restored after.
class ZoneRule {
 public:
  explicit ZoneRule(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneRule() {
    if (m_old) ::setenv("TZ", m_old->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> m_old;
};

// Each time at the offset its own date had, whatever the offset of now
// (the clock says December, one hour ahead).
TEST(ClientTexts, StoredTimesTakeTheirOwnDatesRule) {
  FixedZone december(3600, 1387540800);  // 2013-12-20 12:00 UTC
  struct row {
    const char* tz;
    int64_t seconds;
    const char* local;
  };
  const row rows[] = {
      {"Europe/Berlin", 1374316195, "2013-07-20 12:29"},  // summer
      {"Europe/Berlin", 1384943395, "2013-11-20 11:29"},  // winter
      {"Europe/Berlin", 1364691599, "2013-03-31 01:59"},  // the last second before summer time
      {"Europe/Berlin", 1364691600, "2013-03-31 03:00"},
      {"Europe/Berlin", 1382835599, "2013-10-27 02:59"},  // the last second of summer time
      {"Europe/Berlin", 1382835600, "2013-10-27 02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1374316195, "2013-07-20 12:29"},  // the same rule without a zone file
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1384943395, "2013-11-20 11:29"},
      {"America/New_York", 1374316195, "2013-07-20 06:29"},
      {"America/New_York", 1384943395, "2013-11-20 05:29"},
      {"Asia/Shanghai", 1384943395, "2013-11-20 18:29"},
      {"Asia/Shanghai", 0, "1970-01-01 08:00"},
      {"UTC", 1374316195, "2013-07-20 10:29"},
      {"UTC", 32535215999, "3000-12-31 23:59"},
      {"UTC", -1, ""},
      {"UTC", 32535216000, ""},
      {"UTC", int64_t{1} << 40, ""},
  };
  for (const row& r : rows) {
    ZoneRule zone(r.tz);
    EXPECT_EQ(narrow(format_time64(r.seconds)), r.local) << r.tz << " " << r.seconds;
  }
}

TEST(ClientTexts, WideIntegerParser) {
  struct row {
    const char16_t* text;
    bool ok;
    int64_t value;
  };
  const row rows[] = {
      {u"42", true, 42},
      {u"-42", true, -42},
      {u"+7", true, 7},
      {u" 42", false, 42},
      {u"42a", false, 42},
      {u"", false, 0},
      {u"-", false, 0},
      {u"4\u0662", false, 4},  // an Arabic-Indic digit is not a digit here
      {u"9223372036854775807", true, INT64_MAX},
      {u"9223372036854775808", false, INT64_MAX},
      {u"-9223372036854775808", true, INT64_MIN},
      {u"-9223372036854775809", false, INT64_MIN},
  };
  for (const row& r : rows) {
    int64_t v = -1;
    EXPECT_EQ(parse_int64_w(r.text, v), r.ok) << narrow(r.text);
    EXPECT_EQ(v, r.value) << narrow(r.text);
  }
}

TEST(ClientParsers, UrlQuery) {
  struct row {
    const char* url;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const row rows[] = {
      {"http://h/cb?code=1&code=2", {{"code", "1"}}},
      {"http://h/cb?x", {}},
      {"http://h/cb", {}},
      {"http://h/cb?a=1&b&c=x=y&=z&d=", {{"", "z"}, {"a", "1"}, {"c", "x=y"}, {"d", ""}}},
      {"http://h/cb?code=a%20b#frag&s=1", {{"code", "a%20b#frag"}, {"s", "1"}}},
      {"http://h/cb?a=1?b=2", {{"a", "1?b=2"}}},
  };
  for (const row& r : rows) {
    url_query q(r.url);
    std::vector<std::pair<std::string, std::string>> got(q.params().begin(), q.params().end());
    EXPECT_EQ(got, r.params) << r.url;
  }
  url_query q("http://h/cb?code=1");
  EXPECT_EQ(q.get("code"), "1");
  EXPECT_EQ(q.get("state"), "");
  EXPECT_FALSE(q.has("state"));
}

TEST(ClientParsers, ResponseHeader) {
  httpresponse_header h;
  ASSERT_TRUE(h.parse(
      "HTTP/1.1 302 Found\r\nrefresh: 0; url=http://x/\r\nLocation:\t http://y/?a=b \r\nSet-Cookie: a=1\r\n"
      "no colon here\r\n: empty name\r\nEmpty:\r\n\r\nSet-Cookie: b=2\r\nX-Dup: 1\r\nX-Dup: 2"));
  EXPECT_EQ(h.status_line(), "HTTP/1.1 302 Found");
  EXPECT_EQ(h.get_value("refresh"), "0; url=http://x/");
  EXPECT_EQ(h.get_value("Refresh"), "");  // names keep their case
  EXPECT_EQ(h.get_value("Location"), "http://y/?a=b");
  EXPECT_EQ(h.get_value("Empty"), "");
  EXPECT_EQ(h.get_value("X-Dup"), "2");
  EXPECT_EQ(h.cookies(), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.get_value("Set-Cookie"), "");

  EXPECT_FALSE(h.parse("\r\nHost: x"));
  EXPECT_FALSE(h.parse(""));
  ASSERT_TRUE(h.parse("HTTP/1.0 200 OK"));
  EXPECT_EQ(h.status_line(), "HTTP/1.0 200 OK");
}

TEST(ClientTexts, PublicShareFolders) {
  public_share_folders s;
  s.insert(u"a");
  EXPECT_TRUE(s.covers(u"a\\b\\c"));
  EXPECT_TRUE(s.covers(u"a"));
  EXPECT_FALSE(s.covers(u"ab"));
  EXPECT_FALSE(s.covers(u"A\\b"));  // compared exactly
  s.clear();
  s.insert(u"a\\b\\c\\d");
  EXPECT_FALSE(s.covers(u"a\\b\\c"));

  s.clear();
  s.insert(u"a\\x");
  s.insert(u"a\\y");
  s.insert(u"a");  // drops the first folder below it only
  EXPECT_FALSE(s.contains(u"a\\x"));
  EXPECT_TRUE(s.contains(u"a\\y"));
  EXPECT_TRUE(s.contains(u"a"));

  s.erase_ancestors(u"a\\y\\z");
  EXPECT_FALSE(s.contains(u"a"));
  EXPECT_FALSE(s.contains(u"a\\y"));

  s.clear();
  s.insert(u"p");
  s.rename(u"q", u"p");
  EXPECT_TRUE(s.contains(u"q"));
  EXPECT_FALSE(s.contains(u"p"));
  s.rename(u"r", u"missing");  // an unknown old name still stores the new one
  EXPECT_TRUE(s.contains(u"r"));
  s.erase(u"r");
  EXPECT_FALSE(s.contains(u"r"));
}

}  // namespace
