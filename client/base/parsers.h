// The client's two small parsers: the query part of a URL (the sign-in
// redirect carries the authorisation code there) and an HTTP response header
// block. Both work on narrow text and decode nothing.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// Parameters of the text after the first "?", split at "&" and each piece at
// its first "="; pieces without "=" are skipped and the first occurrence of a
// name wins. No percent-decoding; "#" is an ordinary character.
class url_query {
 public:
  explicit url_query(std::string_view url);
  // Empty when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::map<std::string, std::string, std::less<>>& params() const { return m_params; }
  const std::string& url() const { return m_url; }

 private:
  std::string m_url;
  std::map<std::string, std::string, std::less<>> m_params;
};

// The status line, then "name: value" lines. Names keep their letter case and
// are looked up exactly (the logic's parser lower-cases them; this one does
// not). "Set-Cookie" values are collected in order; another repeated name
// keeps its last value.
class httpresponse_header {
 public:
  // False when the status line is empty.
  bool parse(std::string_view block);
  const std::string& status_line() const { return m_status; }
  // Empty when absent.
  std::string get_value(std::string_view name) const;
  const std::vector<std::string>& cookies() const { return m_cookies; }

 private:
  std::string m_status;
  std::map<std::string, std::string, std::less<>> m_values;
  std::vector<std::string> m_cookies;
};

}  // namespace client
