// The proxy record the TCP handlers apply, the operating-system record of the
// configuration request, and the byte-text helpers of the codec's logs and
// the proxy authorisation header.
#pragma once

#include <cstdint>
#include <string>

namespace netrelay {

enum proxy_type : int32_t { NO_PROXY = 0, SOCKS5 = 1, HTTP_PROXY = 2, FTP_PROXY = 3, DEFAULT = 4 };

struct proxy_record {
  int32_t type = NO_PROXY;
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;  // never logged
};

// The kind's name in the TCP handler's log ("NO_PROXY", ...); "UNKNOWN" else.
const char* proxy_type_name(int32_t type);

struct os_info {
  int32_t type = -1;
  std::string service_pack;
  std::string detail;  // "M<major>m<minor>B<build>P<platform>"
};

// The system's version: the kernel release's numbers, type 10 (a system
// newer than every release the protocol lists), platform 0. False, with a
// warning and the record unchanged, when the release cannot be read.
bool get_os_version(os_info& info);

// Two upper-case hexadecimal digits per byte, no separators.
std::string bytes_to_hex_upper(const void* bytes, uint32_t count);
// RFC 4648, standard alphabet, "=" padding, no line breaks (the host's
// encoder).
std::string base64_encode(const std::string& bytes);

}  // namespace netrelay
