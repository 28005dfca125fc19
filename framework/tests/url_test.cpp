#include <gtest/gtest.h>

#include "framework/url.h"

namespace {

using namespace framework;

TEST(Url, ParseTable) {
  struct row {
    const char* text;
    bool ok;
    const char *scheme, *user, *password, *host;
    int32_t port;
    const char* path;
  };
  const row rows[] = {
      {"", true, "", "", "", "", 0, ""},
      {"http://example.com", true, "http://", "", "", "example.com", 80, "/"},
      {" \thttp://example.com/a", true, "http://", "", "", "example.com", 80, "/a"},
      {"HTTPS://Host.Example:8443/p/q?x=1&y=2#frag", true, "HTTPS://", "", "", "Host.Example", 8443, "/p/q?x=1&y=2"},
      {"ftp://u%40x:p%3Aw@files.net/d", true, "ftp://", "u@x", "p:w", "files.net", 21, "/d"},
      {"ftp://only@files.net", true, "ftp://", "only", "", "files.net", 21, "/"},
      {"http://a@b:c@host/", true, "http://", "a@b", "c", "host", 80, "/"},  // the last at sign ends them
      {"http://host:/x", true, "http://", "", "", "host", 0, "/x"},
      {"peer://10.0.0.1", true, "peer://", "", "", "10.0.0.1", 3077, "/"},
      {"gopher://h/x", true, "gopher://", "", "", "h", 80, "/x"},
      {"http://h/a#b/c#d", true, "http://", "", "", "h", 80, "/a"},
      {"https://h?q=1", true, "https://", "", "", "h?q=1", 443, "/"},
  };
  for (const auto& r : rows) {
    url_parts u;
    u.port = -5;
    u.host = "stale";
    ASSERT_EQ(parse_url(r.text, u), r.ok) << r.text;
    EXPECT_EQ(u.scheme, r.scheme) << r.text;
    EXPECT_EQ(u.user, r.user) << r.text;
    EXPECT_EQ(u.password, r.password) << r.text;
    EXPECT_EQ(u.host, r.host) << r.text;
    EXPECT_EQ(u.port, r.port) << r.text;
    EXPECT_EQ(u.path, r.path) << r.text;
  }
}

TEST(Url, ParseFailures) {
  for (const char* bad : {"://host/x", "http:///x", "host/x", "http://host:8a/x", "http://host:-1", "http://h: 1/"}) {
    url_parts u;
    u.host = "before";
    EXPECT_FALSE(parse_url(bad, u)) << bad;
    EXPECT_EQ(u.host, "before") << bad;  // never stored on failure
  }
  url_parts u;
  EXPECT_FALSE(parse_url("https:///x", u));
  EXPECT_EQ(u.scheme, "https://");  // what came before the failing step stays
}

TEST(Url, SchemeTable) {
  struct row {
    const char* scheme;
    int32_t code, port;
  };
  const row rows[] = {{"http://", 0, 80},   {"ftp://", 1, 21},     {"mms://", 2, 1755},  {"HTTPS://", 3, 443},
                      {"mmst://", 4, 1755}, {"peer://", 5, 3077},  {"rtsp://", 6, 554},  {"rtspt://", 7, 554},
                      {"FtPs://", 8, 21},   {"https:", 10, 80},    {"xhttp://", 10, 80}, {"", 10, 80}};
  for (const auto& r : rows) {
    EXPECT_EQ(url_scheme_code(r.scheme), r.code) << r.scheme;
    EXPECT_EQ(url_default_port(url_scheme_code(r.scheme)), r.port) << r.scheme;
  }
  EXPECT_EQ(url_default_port(9), 80);
}

TEST(Url, EscapeAndUnescape) {
  EXPECT_EQ(url_escape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(url_escape("\xC3\xBC"), "%C3%BC");
  EXPECT_EQ(url_escape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(url_escape(std::string("\0+", 2)), "%00%2B");
  EXPECT_EQ(url_unescape("%41"), "A");
  EXPECT_EQ(url_unescape("x%4"), "x%4");
  EXPECT_EQ(url_unescape("%"), "%");
  EXPECT_EQ(url_unescape("%zz%4g"), "%zz%4g");
  EXPECT_EQ(url_unescape("%c3%BC+1"), "\xC3\xBC+1");
  EXPECT_EQ(url_unescape("%2541"), "%41");  // decoded once
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
  }();
  EXPECT_EQ(url_unescape(url_escape(all)), all);
}

TEST(Url, Helpers) {
  std::string s = " \t x ";
  trim_left_blanks(s);
  EXPECT_EQ(s, "x ");
  s = " \t";
  trim_left_blanks(s);
  EXPECT_EQ(s, "");
  EXPECT_EQ(hex_digit_char(0), '0');
  EXPECT_EQ(hex_digit_char(11), 'B');
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), 0);
  EXPECT_TRUE(is_hex_digit('a'));
  EXPECT_FALSE(is_hex_digit('G'));
  EXPECT_EQ(string_to_long("  -42abc"), -42);
  EXPECT_EQ(string_to_long("+7"), 7);
  EXPECT_EQ(string_to_long("x1"), 0);
  EXPECT_EQ(string_to_long(""), 0);
}

}  // namespace
