/*
 * Answers questions about the system and copies or deletes files through std::filesystem and the
 * platform layer. UTF-16 paths are turned into UTF-8 ones first, and filesystem errors are
 * gathered in an error_code that becomes -1 or false.
 */
#include "client/base/system_queries.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/assert.h"
#include "framework/string_util.h"
#include "platform/os_info.h"
#include "platform/program_info.h"

namespace client {

namespace fs = std::filesystem;

namespace {
// Counted in UTF-16 units before conversion, so a character outside the basic plane counts as two.
constexpr size_t kMaxShellPath = 259;

fs::path native(std::u16string_view path) { return fs::path(framework::wide_to_utf8(path)); }
}  // namespace

std::string get_os_name() {
  const platform::os_info info = platform::read_os_info();
  if (!info.distribution.empty()) return info.distribution;
  if (info.kernel_release.empty()) return info.kernel_name;
  return info.kernel_name + " " + info.kernel_release;
}

int64_t get_disk_free_space(std::u16string_view path) {
  std::error_code ec;
  const fs::space_info s = fs::space(native(path), ec);
  if (ec || s.available == static_cast<std::uintmax_t>(-1)) return -1;
  return static_cast<int64_t>(s.available);
}

bool shell_copy_path(std::u16string_view source, std::u16string_view target) {
  if (source.empty() || target.empty() || source.size() > kMaxShellPath || target.size() > kMaxShellPath)
    return false;
  const fs::path from = native(source);
  fs::path to = native(target);
  std::error_code ec;
  // Looks at the link itself, so a symbolic link whose target is gone still counts as a source.
  if (!fs::exists(fs::symlink_status(from, ec))) return false;
  // Copying /a/x.txt to an existing folder /b gives /b/x.txt; the checks below need this final
  // target.
  if (fs::is_directory(to, ec)) to /= from.filename();
  // A folder never goes into itself.
  const fs::path abs_from = fs::weakly_canonical(from, ec), abs_to = fs::weakly_canonical(to, ec);
  // The added "/" keeps the test to whole names: /a/b into /a/b/c is refused, /a/b to /a/bc is
  // not.
  if (abs_to == abs_from ||
      (fs::is_directory(from, ec) && abs_to.string().rfind(abs_from.string() + "/", 0) == 0))
    return false;
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
           ec);
  return !ec;
}

bool shell_delete_path(std::u16string_view path) {
  if (path.empty() || path.size() > kMaxShellPath) return false;
  std::error_code ec;
  const std::uintmax_t removed = fs::remove_all(native(path), ec);
  // remove_all reports 0 without an error when nothing was there, and that counts as failure here.
  return !ec && removed != 0 && removed != static_cast<std::uintmax_t>(-1);
}

std::string module_path() { return platform::program_path(); }

std::string get_module_dir_a() {
  const std::string dir = platform::program_directory();
  return dir.empty() ? dir : dir + "/";
}

std::string get_code_module_dir_a() { return framework::module_directory(); }

std::optional<std::string> get_file_version_a(const std::string& path) {
  platform::product_version v;
  if (!platform::file_version(path, v)) return std::nullopt;
  char buf[64];
  // Four int values of at most 11 characters, three dots and the end mark need 48 bytes.
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", v.major, v.minor, v.build, v.revision);
  return std::string(buf);
}

}  // namespace client
