/*
 * Collects kernel and distribution names into an os_info. read_os_info calls the source that was
 * set, or system_os_info when there is none. Failures are not reported: a field that cannot be
 * read stays empty.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <fstream>

#include "platform/replaceable.h"

namespace platform {

namespace {
replaceable<os_info_source> g_os_source;

// PRETTY_NAME of an os-release file, with its shell quoting removed.
std::string pretty_name(const char* file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash is dropped and the character after it kept, so \" becomes a plain quote; a
      // trailing backslash stays.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return {};
}
}  // namespace

os_info system_os_info() {
  os_info info;
  utsname u{};
  if (uname(&u) == 0) {
    info.kernel_name = u.sysname;
    info.kernel_release = u.release;
  }
  info.distribution = pretty_name("/etc/os-release");
  // The second path is tried when the first file is missing or has no such name.
  if (info.distribution.empty()) info.distribution = pretty_name("/usr/lib/os-release");
  return info;
}

os_info read_os_info() {
  os_info_source s = g_os_source.get();
  return s ? s() : system_os_info();
}

os_info_source set_os_info_source(os_info_source source) { return g_os_source.replace(std::move(source)); }

}  // namespace platform
