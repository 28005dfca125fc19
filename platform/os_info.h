// The operating system's name and version: the kernel from uname and the
// distribution from os-release. The source is replaceable for tests.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct os_info {
  std::string kernel_name;     // "Linux"
  std::string kernel_release;  // "6.1.0-18-amd64"
  std::string distribution;    // os-release PRETTY_NAME, e.g. "Debian GNU/Linux 12 (bookworm)"; "" when unknown
};

using os_info_source = std::function<os_info()>;

os_info read_os_info();
// Replaces the source (an empty function restores the system's); returns the old one.
os_info_source set_os_info_source(os_info_source source);
os_info system_os_info();

}  // namespace platform
