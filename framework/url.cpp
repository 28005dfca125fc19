#include "framework/url.h"

#include <cstdlib>

namespace framework {

void url_parts::reset() {
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  port = 0;
  path.clear();
}

int32_t url_scheme_code(const std::string& scheme) {
  static const char* const kSchemes[] = {"http://", "ftp://",  "mms://",   "https://", "mmst://",
                                         "peer://", "rtsp://", "rtspt://", "ftps://"};
  std::string lower = scheme;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kSchemes)); ++i)
    if (lower == kSchemes[i]) return i;
  return 10;
}

int32_t url_default_port(int32_t code) {
  switch (code) {
    case 1: case 8: return 21;
    case 2: case 4: return 1755;
    case 3: return 443;
    case 5: return 3077;
    case 6: case 7: return 554;
    default: return 80;
  }
}

bool parse_url(const std::string& text, url_parts& out) {
  if (text.empty()) {
    out.reset();
    return true;
  }
  std::string s = text;
  trim_left_blanks(s);
  const size_t sep = s.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  out.scheme = s.substr(0, sep + 3);
  const size_t auth_begin = sep + 3;
  const size_t slash = s.find('/', auth_begin);
  const size_t auth_end = slash == std::string::npos ? s.size() : slash;
  if (auth_end == auth_begin) return false;
  std::string authority = s.substr(auth_begin, auth_end - auth_begin);

  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string cred = authority.substr(0, at);
    const size_t colon = cred.find(':');
    out.user = url_unescape(cred.substr(0, colon));
    out.password = colon == std::string::npos ? std::string() : url_unescape(cred.substr(colon + 1));
    authority.erase(0, at + 1);
  } else {
    out.user.clear();
    out.password.clear();
  }

  const size_t colon = authority.find(':');
  if (colon != std::string::npos) {
    for (size_t i = colon + 1; i < authority.size(); ++i)
      if (authority[i] < '0' || authority[i] > '9') return false;
    out.port = string_to_long(authority.substr(colon + 1));
    out.host = authority.substr(0, colon);
  } else {
    out.host = authority;
    out.port = url_default_port(url_scheme_code(out.scheme));
  }

  if (slash != std::string::npos) {
    const size_t hash = s.find('#', slash);
    out.path = s.substr(slash, hash == std::string::npos ? std::string::npos : hash - slash);
  } else {
    out.path.assign(1, '/');
  }
  return true;
}

std::string url_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex_digit_char(c >> 4));
      out.push_back(hex_digit_char(c & 0xF));
    }
  }
  return out;
}

std::string url_unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void trim_left_blanks(std::string& text) { text.erase(0, text.find_first_not_of(" \t")); }

char hex_digit_char(int value) { return "0123456789ABCDEF"[value & 0xF]; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int32_t string_to_long(const std::string& text) {
  // strtol's own range handling; the ports parsed here are short digit runs.
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace framework
