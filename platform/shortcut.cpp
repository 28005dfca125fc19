#include "platform/shortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/special_folders.h"
#include "platform/win_error.h"

namespace platform {

namespace {

// A value of the format: backslashes and line breaks escaped, so a path can
// never start a key of its own.
std::string escape_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// The program as one argument of Exec: always quoted, with the characters the
// format reserves inside quotes escaped, and "%" doubled (field codes).
std::string exec_argument(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string single_line(const std::string& s) {
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  return out;
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

bool create_desktop_entry(const std::string& file, const std::string& target, const std::string& name) {
  if (file.empty() || target.empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + escape_value(single_line(name)) +
                     "\nExec=" + escape_value(exec_argument(target)) + "\n";
  if (!folder.empty()) text += "Path=" + escape_value(folder) + "\n";
  text += "Terminal=false\n";

  // Written beside the entry and renamed over it: a link at the entry's name
  // is replaced, never written through.
  std::string tmp = file + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      set_last_error_from_errno(err);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Desktops start only entries marked executable.
  if (::fchmod(fd, 0755) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    set_last_error_from_errno(err);
    return false;
  }
  return true;
}

bool create_autostart_entry(const std::string& name, const std::string& target) {
  if (!plain_name(name)) {
    set_last_error(ERROR_INVALID_NAME);
    return false;
  }
  const std::string folder = special_folder_path(special_folder::autostart, true);
  if (folder.empty()) {
    set_last_error(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return create_desktop_entry(folder + "/" + name + ".desktop", target, name);
}

bool remove_autostart_entry(const std::string& name) {
  if (!plain_name(name)) {
    set_last_error(ERROR_INVALID_NAME);
    return false;
  }
  const std::string folder = special_folder_path(special_folder::autostart, false);
  if (folder.empty()) return true;
  if (::unlink((folder + "/" + name + ".desktop").c_str()) != 0 && errno != ENOENT) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool autostart_entry_exists(const std::string& name) {
  if (!plain_name(name)) return false;
  const std::string folder = special_folder_path(special_folder::autostart, false);
  struct stat st {};
  return !folder.empty() && ::lstat((folder + "/" + name + ".desktop").c_str(), &st) == 0;
}

}  // namespace platform
