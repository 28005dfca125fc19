#include "platform/special_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

// An XDG variable counts only when it holds an absolute path.
std::string xdg_base(const char* variable, const char* under_home) {
  const char* v = std::getenv(variable);
  if (v && v[0] == '/') return v;
  const std::string home = home_folder();
  return home.empty() ? std::string() : home + "/" + under_home;
}

// One entry of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop". Only values
// under $HOME or absolute ones are taken, as the format allows no others.
std::string user_dir(const char* key, const char* fallback) {
  const std::string home = home_folder();
  if (home.empty()) return {};
  const std::string config = xdg_base("XDG_CONFIG_HOME", ".config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (!line.starts_with(prefix)) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    if (v.find('\\') != std::string::npos) continue;
    if (v.starts_with("$HOME/")) return home + v.substr(5);
    if (v == "$HOME") return home;
    if (v.starts_with("/")) return v;
  }
  return home + "/" + fallback;
}

bool make_folders(const std::string& folder, mode_t mode) {
  for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The private temporary folder must be ours and no one else's: a folder of
// that name made by another user, or a link, is not used.
std::string private_temp(bool create) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/nimbo-" + std::to_string(::geteuid());
  if (create) {
    make_folders(base, 0700);
    ::mkdir(folder.c_str(), 0700);
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return create ? std::string() : folder;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

}  // namespace

std::string special_folder_path(special_folder folder, bool create) {
  std::string path;
  switch (folder) {
    case special_folder::config: path = xdg_base("XDG_CONFIG_HOME", ".config"); break;
    case special_folder::data: path = xdg_base("XDG_DATA_HOME", ".local/share"); break;
    case special_folder::cache: path = xdg_base("XDG_CACHE_HOME", ".cache"); break;
    case special_folder::desktop: path = user_dir("XDG_DESKTOP_DIR", "Desktop"); break;
    case special_folder::documents: path = user_dir("XDG_DOCUMENTS_DIR", "Documents"); break;
    case special_folder::downloads: path = user_dir("XDG_DOWNLOAD_DIR", "Downloads"); break;
    case special_folder::music: path = user_dir("XDG_MUSIC_DIR", "Music"); break;
    case special_folder::pictures: path = user_dir("XDG_PICTURES_DIR", "Pictures"); break;
    case special_folder::videos: path = user_dir("XDG_VIDEOS_DIR", "Videos"); break;
    case special_folder::templates: path = user_dir("XDG_TEMPLATES_DIR", "Templates"); break;
    case special_folder::applications: {
      const std::string data = xdg_base("XDG_DATA_HOME", ".local/share");
      if (!data.empty()) path = data + "/applications";
      break;
    }
    case special_folder::autostart: {
      const std::string config = xdg_base("XDG_CONFIG_HOME", ".config");
      if (!config.empty()) path = config + "/autostart";
      break;
    }
    case special_folder::home: path = home_folder(); break;
    case special_folder::temp: return private_temp(create);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return {};
  if (create && !make_folders(path, 0700)) return {};
  return path;
}

std::optional<special_folder> special_folder_from_csidl(int csidl) {
  switch (csidl) {
    case 26: return special_folder::config;  // APPDATA
    case 28:                                  // LOCAL_APPDATA
    case 35: return special_folder::data;    // COMMON_APPDATA
    case 0:                                   // DESKTOP
    case 16:                                  // DESKTOPDIRECTORY
    case 25: return special_folder::desktop;  // COMMON_DESKTOPDIRECTORY
    case 5:                                   // PERSONAL, MYDOCUMENTS
    case 46: return special_folder::documents;  // COMMON_DOCUMENTS
    case 13:                                     // MYMUSIC
    case 53: return special_folder::music;      // COMMON_MUSIC
    case 39:                                     // MYPICTURES
    case 54: return special_folder::pictures;   // COMMON_PICTURES
    case 14:                                     // MYVIDEO
    case 55: return special_folder::videos;     // COMMON_VIDEO
    case 21:                                     // TEMPLATES
    case 45: return special_folder::templates;  // COMMON_TEMPLATES
    case 2:                                      // PROGRAMS
    case 11:                                     // STARTMENU
    case 22:                                     // COMMON_STARTMENU
    case 23: return special_folder::applications;  // COMMON_PROGRAMS
    case 7:                                         // STARTUP
    case 24:                                        // COMMON_STARTUP
    case 29:                                        // ALTSTARTUP
    case 30: return special_folder::autostart;     // COMMON_ALTSTARTUP
    case 40: return special_folder::home;          // PROFILE
    case 32: return special_folder::cache;         // INTERNET_CACHE
    default: return std::nullopt;
  }
}

}  // namespace platform
