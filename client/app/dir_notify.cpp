// The drop folder of a drag of cloud items, as the target names it.
#include "client/app/dir_notify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/app/app_log.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

// Turns the answer of a drop target into one window message that carries the chosen folder.
// start_all stores the window; OnDirectSave checks the folder, removes the marker through
// DeleteMarkerIn, posts the message and clears the window, so a further answer is refused until
// start_all runs again. The marker name is one string shared by the whole process, and while it is
// empty no deletion is tried. Listing the mounted drives is separate and reads only the mount
// table.
std::u16string& marker_name() {
  static std::u16string name;
  return name;
}

// Octal escapes of the mount table ("\040" for a space).
std::string unescape_mount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash, so a cut-off escape is copied as it stands.
    // "\040" is octal 40, which is 32, a space.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string digits = s.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool removable_mount(const std::string& dir) {
  return dir.rfind("/media/", 0) == 0 || dir.rfind("/run/media/", 0) == 0;
}

}  // namespace

const std::u16string& DragMarkerName() { return marker_name(); }
void SetDragMarkerName(const std::u16string& name) { marker_name() = name; }

void CLocalDirNotifyObj::collect_drives(std::vector<std::u16string>& out, bool removable) {
  std::ifstream mounts("/proc/self/mounts");
  if (!mounts) return;
  std::vector<std::string> found;
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream in(line);
    std::string device, dir;
    if (!(in >> device >> dir)) continue;
    if (device.rfind("/dev/", 0) != 0) continue;  // only local block devices
    dir = unescape_mount(dir);
    if (removable_mount(dir) && !removable) continue;
    bool seen = false;
    for (const auto& f : found) seen = seen || f == dir;
    if (!seen) found.push_back(dir);
  }
  // The root trades places with the first entry: /boot, /home, / becomes /, /home, /boot.
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i] == "/" && i != 0) std::swap(found[i], found[0]);
  for (const auto& f : found) out.push_back(platform::utf8_to_utf16(f));
}

void CLocalDirNotifyObj::start_all(ui::HWND wnd) { m_wnd = wnd; }

void CLocalDirNotifyObj::stop_all() { m_wnd = nullptr; }

bool CLocalDirNotifyObj::OnDirectSave(const std::u16string& folder) {
  if (!m_wnd) return false;
  const std::string path = platform::utf16_to_utf8(folder);
  struct stat st{};
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    app_log("drag out: refused drop folder " + path);
    return false;
  }
  const std::u16string& marker = DragMarkerName();
  if (!marker.empty()) DeleteMarkerIn(folder, marker);
  auto* heap = new std::u16string(folder);
  const ui::HWND wnd = m_wnd;
  // Disarmed before the post, so even a failed post needs a new start_all. Once posted, the heap
  // string belongs to whoever handles the message.
  m_wnd = nullptr;
  if (!ui::post_message(wnd, kDragOutTargetMessage, reinterpret_cast<ui::WPARAM>(heap), 0)) {
    delete heap;
    return false;
  }
  return true;
}

bool DeleteMarkerIn(const std::u16string& folder, const std::u16string& name) {
  const std::string file = platform::utf16_to_utf8(name);
  // The name must be a single path component, or the deletion could reach outside the folder.
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos) return false;
  const int dir = ::open(platform::utf16_to_utf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat st{};
  bool deleted = false;
  // A symbolic link does not count as a regular file here, so it stays.
  if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    deleted = ::unlinkat(dir, file.c_str(), 0) == 0;
  ::close(dir);
  return deleted;
}

}  // namespace client
