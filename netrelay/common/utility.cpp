/*
 * Turns a proxy kind, the kernel release and raw bytes into the texts used in logs and requests,
 * keeping no state apart from one logger.
 */
#include "netrelay/common/utility.h"

#include <cerrno>
#include <cstdio>

#include "framework/aes.h"
#include "netrelay/common/net_log.h"
#include "platform/os_info.h"

namespace netrelay {

const char* proxy_type_name(int32_t type) {
  switch (type) {
    case NO_PROXY: return "NO_PROXY";
    case SOCKS5: return "SOCKS5";
    case HTTP_PROXY: return "HTTP_PROXY";
    case FTP_PROXY: return "FTP_PROXY";
    case DEFAULT: return "DEFAULT";
  }
  return "UNKNOWN";
}

bool get_os_version(os_info& info) {
  static net_logger logger("utility");
  const platform::os_info os = platform::read_os_info();
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "6.8.0-45" gives 6, 8 and 0 and the detail "M6m8B0P0". Two numbers are
  // enough: "5.15" leaves build at its initial 0.
  const int fields = std::sscanf(os.kernel_release.c_str(), "%u.%u.%u", &major, &minor, &build);
  if (fields < 2) {
    NR_LOG(logger, warning, "Call GetVersionEx error: " << (errno ? errno : EINVAL));
    return false;
  }
  info.type = 10;
  info.service_pack.clear();
  info.detail = "M" + std::to_string(major) + "m" + std::to_string(minor) + "B" + std::to_string(build) + "P0";
  return true;
}

std::string bytes_to_hex_upper(const void* bytes, uint32_t count) {
  static const char digits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string text;
  // Widened before doubling, so that where size_t has 64 bits a count of 0x80000000 or more does
  // not wrap to a small reservation.
  text.reserve(static_cast<size_t>(count) * 2);
  for (uint32_t i = 0; i < count; ++i) {
    text.push_back(digits[p[i] >> 4]);
    text.push_back(digits[p[i] & 0x0F]);
  }
  return text;
}

std::string base64_encode(const std::string& bytes) { return host::base64_encode(bytes); }

}  // namespace netrelay
