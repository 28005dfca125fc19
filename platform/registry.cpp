#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/data_file.h"
#include "platform/win_error.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct reg_node {
  std::string name;
  std::map<std::string, registry_value> values;           // by folded name
  std::map<std::string, std::unique_ptr<reg_node>> keys;  // by folded name
};

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

reg_node* find(reg_node& root, std::string_view path) {
  reg_node* n = &root;
  for (const auto& part : split_path(path)) {
    auto it = n->keys.find(fold(part));
    if (it == n->keys.end()) return nullptr;
    n = it->second.get();
  }
  return n;
}

reg_node& create(reg_node& root, std::string_view path) {
  reg_node* n = &root;
  for (const auto& part : split_path(path)) {
    auto& slot = n->keys[fold(part)];
    if (!slot) {
      slot = std::make_unique<reg_node>();
      slot->name = part;
    }
    n = slot.get();
  }
  return *n;
}

// Texts are kept one per field; '%' and control characters are written as
// %XX so that tabs and line breaks inside names and values survive.
std::string escape(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '%' || u == 0x7F) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtoul(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> f;
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\t', start);
    if (end == std::string_view::npos) {
      f.push_back(line.substr(start));
      return f;
    }
    f.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

// A hive holds the suite's keys and a few paths: far below this. The cap
// stops a runaway read, and a save refuses to write what could not be read.
constexpr uint64_t kHiveFileLimit = 16 * 1024 * 1024;
// Windows' answer when the registry may not grow any more.
constexpr uint32_t ERROR_REGISTRY_QUOTA_LIMIT = 613;

// File format: a first line "nimbo-registry 1"; then "key<TAB>path" lines,
// each followed by its "sz<TAB>name<TAB>text" and "dword<TAB>name<TAB>number"
// lines.
constexpr const char* k_magic = "nimbo-registry 1";

// A decimal REG_DWORD as the save writes it: digits only, within 32 bits.
bool parse_dword(std::string_view text, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// False when the file exists but cannot be read or is not wholly a hive (a
// pipe, a device, a link, a file over the cap, or a line that does not parse
// included): writing the tree back would then replace or drop what it holds.
bool load(const std::string& file, reg_node& root) {
  struct stat link_st {};
  if (::lstat(file.c_str(), &link_st) != 0) return errno == ENOENT;
  // A link at the hive's name is neither read through nor written through.
  if (S_ISLNK(link_st.st_mode)) return false;
  if (check_data_file(file) == data_file_state::missing) return true;
  std::optional<std::string> bytes = read_data_file(file, kHiveFileLimit);
  if (!bytes) return false;
  std::string_view text = *bytes;
  if (text.empty()) return true;  // an empty file is an empty hive
  auto next_line = [&text](std::string_view& line) {
    if (text.empty()) return false;
    const size_t end = text.find('\n');
    line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return true;
  };
  std::string_view line;
  next_line(line);
  if (line != k_magic) return false;
  reg_node* current = nullptr;  // values before the first key belong nowhere
  while (next_line(line)) {
    auto f = split_tabs(line);
    if (f[0] == "key" && f.size() == 2) {
      const std::string path = unescape(f[1]);
      if (split_path(path).empty()) return false;
      current = &create(root, path);
    } else if ((f[0] == "sz" || f[0] == "dword") && f.size() == 3 && current) {
      registry_value v;
      v.name = unescape(f[1]);
      if (f[0] == "sz") {
        v.type = REG_SZ;
        v.text = unescape(f[2]);
      } else {
        v.type = REG_DWORD;
        if (!parse_dword(f[2], v.dword)) return false;
      }
      current->values[fold(v.name)] = std::move(v);
    } else {
      return false;
    }
  }
  return true;
}

void write_node(std::ostream& out, const reg_node& n, const std::string& path) {
  if (!path.empty()) {
    out << "key\t" << escape(path) << '\n';
    for (const auto& [k, v] : n.values) {
      if (v.type == REG_DWORD)
        out << "dword\t" << escape(v.name) << '\t' << v.dword << '\n';
      else
        out << "sz\t" << escape(v.name) << '\t' << escape(v.text) << '\n';
    }
  }
  for (const auto& [k, child] : n.keys) write_node(out, *child, path.empty() ? child->name : path + "\\" + child->name);
}

// "<hive file>.tmpXXXXXX", the name a save writes before the rename.
bool is_save_leftover(std::string_view name, std::string_view hive_name) {
  constexpr std::string_view kTmp = ".tmp";
  if (name.size() != hive_name.size() + kTmp.size() + 6 || !name.starts_with(hive_name) ||
      name.substr(hive_name.size(), kTmp.size()) != kTmp)
    return false;
  for (char c : name.substr(hive_name.size() + kTmp.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Temporary files of a save that was killed. Saves hold the hive's exclusive
// lock, so none of these belongs to a save still running.
void remove_save_leftovers(const std::string& file) {
  const fs::path p(file);
  const std::string hive_name = p.filename().string();
  DIR* dir = ::opendir(p.parent_path().c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir))
    if (is_save_leftover(e->d_name, hive_name)) ::unlinkat(::dirfd(dir), e->d_name, 0);
  ::closedir(dir);
}

// Call with the hive's exclusive lock held.
uint32_t save(const std::string& file, const reg_node& root) {
  std::ostringstream out;
  out << k_magic << '\n';
  write_node(out, root, "");
  std::string data = out.str();
  if (data.size() > kHiveFileLimit) {
    set_last_error(ERROR_REGISTRY_QUOTA_LIMIT);
    return ERROR_REGISTRY_QUOTA_LIMIT;
  }
  remove_save_leftovers(file);
  std::string tmp = file + ".tmpXXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return set_last_error_from_errno(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      return set_last_error_from_errno(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return set_last_error_from_errno(err);
  }
  return ERROR_SUCCESS;
}

std::mutex g_registry_mutex;

// Runs `body` on the hive's tree under the in-process and the file lock;
// a body that answers `true` for "changed" has the tree written back.
uint32_t with_hive(registry_hive hive, bool writing, const std::function<uint32_t(reg_node&, bool&)>& body) {
  std::lock_guard<std::mutex> guard(g_registry_mutex);
  std::string file = registry_hive_file(hive);
  std::error_code ec;
  fs::create_directories(registry_folder(), ec);
  int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0 && writing) return set_last_error_from_errno(errno);
  if (lock >= 0) ::flock(lock, writing ? LOCK_EX : LOCK_SH);
  reg_node root;
  // A damaged hive is refused for writes, and reads report it rather than
  // answering from the part that could be read.
  if (!load(file, root)) {
    if (lock >= 0) ::close(lock);
    set_last_error(ERROR_BADDB);
    return ERROR_BADDB;
  }
  bool changed = false;
  uint32_t err = body(root, changed);
  if (err == ERROR_SUCCESS && changed) err = save(file, root);
  if (lock >= 0) ::close(lock);  // also drops the lock
  return err;
}

}  // namespace

std::string registry_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && home[0] ? home : "/tmp") / ".config";
  }
  return (base / "nimbo_registry").string();
}

const char* registry_hive_name(registry_hive hive) {
  return hive == registry_hive::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string registry_hive_file(registry_hive hive) {
  return (fs::path(registry_folder()) / (std::string(registry_hive_name(hive)) + ".reg")).string();
}

uint32_t reg_create_key(registry_hive hive, std::string_view path) {
  return with_hive(hive, true, [&](reg_node& root, bool& changed) {
    changed = find(root, path) == nullptr;
    create(root, path);
    return ERROR_SUCCESS;
  });
}

bool reg_key_exists(registry_hive hive, std::string_view path) {
  bool found = false;
  with_hive(hive, false, [&](reg_node& root, bool&) {
    found = find(root, path) != nullptr;
    return ERROR_SUCCESS;
  });
  return found;
}

namespace {
uint32_t set_value(registry_hive hive, std::string_view path, registry_value v) {
  return with_hive(hive, true, [&](reg_node& root, bool& changed) {
    changed = true;
    create(root, path).values[fold(v.name)] = v;
    return ERROR_SUCCESS;
  });
}

std::optional<registry_value> get_value(registry_hive hive, std::string_view path, std::string_view name) {
  std::optional<registry_value> out;
  with_hive(hive, false, [&](reg_node& root, bool&) {
    if (reg_node* n = find(root, path)) {
      auto it = n->values.find(fold(name));
      if (it != n->values.end()) out = it->second;
    }
    return ERROR_SUCCESS;
  });
  return out;
}
}  // namespace

uint32_t reg_set_string(registry_hive hive, std::string_view path, std::string_view name, std::string_view text) {
  registry_value v;
  v.name = name;
  v.type = REG_SZ;
  v.text = text;
  return set_value(hive, path, std::move(v));
}

uint32_t reg_set_dword(registry_hive hive, std::string_view path, std::string_view name, uint32_t value) {
  registry_value v;
  v.name = name;
  v.type = REG_DWORD;
  v.dword = value;
  return set_value(hive, path, std::move(v));
}

std::optional<std::string> reg_get_string(registry_hive hive, std::string_view path, std::string_view name) {
  auto v = get_value(hive, path, name);
  if (!v || v->type != REG_SZ) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> reg_get_dword(registry_hive hive, std::string_view path, std::string_view name) {
  auto v = get_value(hive, path, name);
  if (!v || v->type != REG_DWORD) return std::nullopt;
  return v->dword;
}

uint32_t reg_delete_value(registry_hive hive, std::string_view path, std::string_view name) {
  return with_hive(hive, true, [&](reg_node& root, bool& changed) {
    reg_node* n = find(root, path);
    if (!n) return ERROR_FILE_NOT_FOUND;
    changed = n->values.erase(fold(name)) > 0;
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

uint32_t reg_delete_tree(registry_hive hive, std::string_view path) {
  return with_hive(hive, true, [&](reg_node& root, bool& changed) {
    auto parts = split_path(path);
    if (parts.empty()) return ERROR_ACCESS_DENIED;  // the hive itself stays
    std::string last = parts.back();
    parts.pop_back();
    std::string parent_path;
    for (const auto& p : parts) parent_path += p + "\\";
    reg_node* parent = find(root, parent_path);
    if (!parent || parent->keys.erase(fold(last)) == 0) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

std::vector<std::string> reg_enum_keys(registry_hive hive, std::string_view path) {
  std::vector<std::string> out;
  with_hive(hive, false, [&](reg_node& root, bool&) {
    if (reg_node* n = find(root, path))
      for (const auto& [k, child] : n->keys) out.push_back(child->name);
    return ERROR_SUCCESS;
  });
  return out;
}

std::vector<registry_value> reg_enum_values(registry_hive hive, std::string_view path) {
  std::vector<registry_value> out;
  with_hive(hive, false, [&](reg_node& root, bool&) {
    if (reg_node* n = find(root, path))
      for (const auto& [k, v] : n->values) out.push_back(v);
    return ERROR_SUCCESS;
  });
  return out;
}

}  // namespace platform
