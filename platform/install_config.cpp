#include "platform/install_config.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "platform/program_info.h"

namespace platform {
namespace {

std::mutex g_folder_lock;
std::string g_folder_override;

std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string value_name(std::string_view section, std::string_view key) {
  // Built by appending: g++ 12 warns falsely on "[" + std::string(...).
  std::string name(1, '[');
  name.append(section).append("] ").append(key);
  return name;
}

}  // namespace

install_config install_config::load(const std::string& folder) {
  install_config cfg;
  cfg.m_path = with_slash(folder) + INSTALL_CONFIG_FILE;
  // No folder (the program's path unknown): nothing to read, rather than a
  // file of that name in whatever the working folder is.
  if (!folder.empty())
    if (std::optional<ini_file> ini = platform::ini_file::load(cfg.m_path))
      cfg.m_ini = std::make_shared<const ini_file>(std::move(*ini));
  return cfg;
}

std::optional<std::string> install_config::value(std::string_view section, std::string_view key) const {
  if (!m_ini) return std::nullopt;
  return m_ini->get(section, key);
}

std::string install_config::required(std::string_view section, std::string_view key) const {
  if (!m_ini)
    throw install_config_error("installation configuration " + m_path + " cannot be read; it must supply " +
                               value_name(section, key));
  std::optional<std::string> v = m_ini->get(section, key);
  if (!v || v->empty())
    throw install_config_error("installation configuration " + m_path + " has no value " + value_name(section, key));
  return *v;
}

std::string install_config::required(std::string_view section, std::string_view key, size_t length) const {
  std::string v = required(section, key);
  if (v.size() != length)
    throw install_config_error("installation configuration " + m_path + ": value " + value_name(section, key) +
                               " must be " + std::to_string(length) + " characters, not " + std::to_string(v.size()));
  return v;
}

std::string install_config::settings_key() const { return required(INSTALL_SECTION, INSTALL_SETTINGS_KEY, 16); }

std::string install_config::stat_salt() const { return required(INSTALL_SECTION, INSTALL_STAT_SALT, 16); }

std::string install_folder() {
  {
    std::lock_guard<std::mutex> g(g_folder_lock);
    if (!g_folder_override.empty()) return g_folder_override;
  }
  const std::string program = platform::program_directory();
  return program.empty() ? std::string() : with_slash(program);
}

void set_install_folder(std::string folder) {
  std::lock_guard<std::mutex> g(g_folder_lock);
  g_folder_override = with_slash(std::move(folder));
}

namespace {

// What tells a file apart from its earlier self without reading it. A file
// that cannot be looked at is "missing" (as it reads then).
struct file_identity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static file_identity of(const std::string& path) {
    file_identity id;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return id;
    id.present = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    return id;
  }
  bool operator==(const file_identity& o) const {
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           same(modified, o.modified) && same(changed, o.changed);
  }
};

// The parse of the last folder's file. Downloads, thumbnails, finished
// transfers and multipart tasks each ask for a value; a stat here replaces
// reading and parsing the file for each of them.
struct kept_config {
  std::string folder;
  file_identity identity;
  std::optional<install_config> config;
};
std::mutex g_kept_lock;
kept_config g_kept;

}  // namespace

install_config current_install_config() {
  const std::string folder = install_folder();
  const file_identity identity =
      file_identity::of(folder.empty() ? std::string() : with_slash(folder) + INSTALL_CONFIG_FILE);
  std::lock_guard<std::mutex> g(g_kept_lock);
  if (!g_kept.config || g_kept.folder != folder || !(g_kept.identity == identity))
    g_kept = {folder, identity, install_config::load(folder)};
  return *g_kept.config;
}

}  // namespace platform
