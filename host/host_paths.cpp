#include "host/host_paths.h"

#include <cstdlib>
#include <filesystem>

namespace host {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::string xdg_base(const char* variable, const char* under_home) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + under_home;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : tmp.string();
}

}  // namespace

std::string common_app_data_folder(bool create, bool common) {
  std::filesystem::path folder = common ? xdg_base("XDG_DATA_HOME", ".local/share") : xdg_base("XDG_CONFIG_HOME", ".config");
  folder /= "Nimbo Network";
  folder /= "Nimbo";
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  std::string s = folder.string();
  if (s.back() != '/') s += '/';
  return s;
}

}  // namespace host
