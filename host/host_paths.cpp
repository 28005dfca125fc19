#include "host/host_paths.h"

#include <sys/stat.h>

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

// Missing folders are made 0755 and no wider: other users may read what the
// host keeps here but never replace a file the host trusts.
void make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) make_folder(folder.parent_path());
  ::mkdir(folder.c_str(), 0755);
}

}  // namespace

std::string common_app_data_folder(bool create, bool common) {
  std::filesystem::path folder = common ? xdg_base("XDG_DATA_HOME", ".local/share") : xdg_base("XDG_CONFIG_HOME", ".config");
  if (create) make_folder(folder);
  folder /= "Nimbo Network";
  if (create) make_folder(folder);
  folder /= "Nimbo";
  if (create) make_folder(folder);
  std::string s = folder.string();
  if (s.back() != '/') s += '/';
  return s;
}

}  // namespace host
