/*
 * Converts numbers, IPv4 addresses and text, and splits and searches strings. Addresses stay in
 * network byte order in both directions, and the parsers report no errors, so callers must judge
 * the result themselves.
 */
#include "netrelay/common/string_utility.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace netrelay {

std::string number_to_string(int32_t value) { return std::to_string(value); }
std::string number_to_string(int16_t value) { return std::to_string(value); }
std::string number_to_string(uint32_t value) { return std::to_string(value); }
std::string number_to_string(uint16_t value) { return std::to_string(value); }
std::string number_to_string(uint8_t value) { return std::to_string(static_cast<uint32_t>(value)); }

int32_t string_to_long(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Wraps like the 32-bit conversion instead of overflowing.
  uint32_t value = 0;
  // Stops at the first non-digit: "12ab" gives 12, text without digits gives 0, and "4294967295"
  // comes out as -1.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

int32_t string_to_int(const std::string& text) { return string_to_long(text); }

std::string ip_to_string(uint32_t ip) {
  in_addr a{};
  a.s_addr = ip;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Text that is no address gives INADDR_NONE, the same value as 255.255.255.255.
uint32_t string_to_ip(const std::string& text) { return inet_addr(text.c_str()); }

std::string sockaddr_to_string(const sockaddr_in& address) {
  return ip_to_string(address.sin_addr.s_addr) + " : " + number_to_string(static_cast<uint16_t>(ntohs(address.sin_port)));
}

void split_string(const std::string& text, char separator, std::vector<std::string>& out) {
  out.clear();
  if (text.empty()) return;
  std::string::size_type pos = 0;
  for (;;) {
    const std::string::size_type at = text.find(separator, pos);
    if (at == std::string::npos) {
      out.push_back(text.substr(pos));
      return;
    }
    out.push_back(text.substr(pos, at - pos));
    pos = at + 1;
    // A trailing separator adds no empty piece: "a,b," gives "a" and "b", while ",a" gives an
    // empty piece and "a".
    if (pos >= text.size()) return;
  }
}

namespace {
// Changes ASCII letters only, whatever the locale, and keeps the length, so positions found in the
// lowered copy also fit the original text.
std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

std::string::size_type find_no_case(const std::string& text, const std::string& pattern) {
  // Gives npos when nothing matches and 0 for an empty pattern.
  return lowered(text).find(lowered(pattern));
}

}  // namespace netrelay
