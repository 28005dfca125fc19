// Text helpers of the acceleration layer: decimal text of integers, integers
// from text, dotted IPv4 addresses, socket address text, splitting and a
// case-blind search. No state.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace netrelay {

std::string number_to_string(int32_t value);
std::string number_to_string(int16_t value);
std::string number_to_string(uint32_t value);
std::string number_to_string(uint16_t value);
std::string number_to_string(uint8_t value);
inline std::string to_string(int32_t value) { return number_to_string(value); }
inline std::string to_string(uint16_t value) { return number_to_string(value); }
inline std::string to_string(uint32_t value) { return number_to_string(value); }

// atol: leading blanks, an optional sign, digits up to the first other
// character; 0 without digits.
int32_t string_to_long(const std::string& text);
int32_t string_to_int(const std::string& text);

// ip in network byte order.
std::string ip_to_string(uint32_t ip);
// inet_addr: network byte order, all ones when the text is not a dotted address.
uint32_t string_to_ip(const std::string& text);
// "a.b.c.d : port".
std::string sockaddr_to_string(const sockaddr_in& address);

void split_string(const std::string& text, char separator, std::vector<std::string>& out);
// Position of `pattern` in `text`, both lower-cased (ASCII), or npos.
std::string::size_type find_no_case(const std::string& text, const std::string& pattern);

}  // namespace netrelay
