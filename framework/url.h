// URL splitting and %-escaping on narrow (byte) strings. Host names are not
// validated; only the schemes of the table below are known.
#pragma once

#include <cstdint>
#include <string>

namespace framework {

struct url_parts {
  std::string scheme;    // with its "://", as written
  std::string user;      // %-decoded
  std::string password;  // %-decoded
  std::string host;      // as written
  int32_t port = 0;      // explicit, else the scheme's default
  std::string path;      // from the first "/" after the authority, query included, fragment left out

  void reset();
};

// Scheme codes: "http://" 0, "ftp://" 1, "mms://" 2, "https://" 3, "mmst://" 4,
// "peer://" 5, "rtsp://" 6, "rtspt://" 7, "ftps://" 8, anything else 10.
int32_t url_scheme_code(const std::string& scheme);
int32_t url_default_port(int32_t code);

// False for a text without a scheme, an empty authority or a port with a
// non-digit; the record then keeps what was stored before the failing step.
bool parse_url(const std::string& text, url_parts& out);

std::string url_escape(const std::string& text);
std::string url_unescape(const std::string& text);
void trim_left_blanks(std::string& text);

char hex_digit_char(int value);
int hex_digit_value(char c);
bool is_hex_digit(char c);
// Decimal prefix: leading blanks and a sign accepted, stops at the first
// non-digit, 0 when there is none.
int32_t string_to_long(const std::string& text);

}  // namespace framework
