/*
 * Carries out a package's install script on the install folder. RunInstallScript settles the
 * destination and source folders, stores them as process-wide variables, then hands each child
 * element to script_run, whose actions expand those variables and normalize paths before checking
 * where they lie. ScriptFileTargets resolves paths the same way without acting, and puts the
 * variables back so that the real run starts from the same state. A script that replaces the
 * updater or removes the old folder ends by handing over to a batch.
 */
#include "updater/script.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/com_registration.h"
#include "platform/module.h"
#include "platform/positional_writer.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/shortcut.h"
#include "platform/special_folders.h"
#include "platform/win_error.h"
#include "updater/helpers.h"
#include "updater/manifest.h"
#include "updater/update_batch.h"

namespace updater {

namespace {

struct csidl_name {
  const char* name;
  int value;
};

// Searched by name from the top, so two names may share a value, as CSIDL_MYDOCUMENTS and
// CSIDL_PERSONAL share 5.
constexpr csidl_name kCsidlNames[] = {
    {"CSIDL_ADMINTOOLS", 48},
    {"CSIDL_ALTSTARTUP", 29},
    {"CSIDL_APPDATA", 26},
    {"CSIDL_BITBUCKET", 10},
    {"CSIDL_CDBURN_AREA", 59},
    {"CSIDL_COMMON_ADMINTOOLS", 47},
    {"CSIDL_COMMON_ALTSTARTUP", 30},
    {"CSIDL_COMMON_APPDATA", 35},
    {"CSIDL_COMMON_DESKTOPDIRECTORY", 25},
    {"CSIDL_COMMON_DOCUMENTS", 46},
    {"CSIDL_COMMON_FAVORITES", 31},
    {"CSIDL_COMMON_MUSIC", 53},
    {"CSIDL_COMMON_OEM_LINKS", 58},
    {"CSIDL_COMMON_PICTURES", 54},
    {"CSIDL_COMMON_PROGRAMS", 23},
    {"CSIDL_COMMON_STARTMENU", 22},
    {"CSIDL_COMMON_STARTUP", 24},
    {"CSIDL_COMMON_TEMPLATES", 45},
    {"CSIDL_COMMON_VIDEO", 55},
    {"CSIDL_COMPUTERSNEARME", 61},
    {"CSIDL_CONNECTIONS", 49},
    {"CSIDL_CONTROLS", 3},
    {"CSIDL_COOKIES", 33},
    {"CSIDL_DESKTOP", 0},
    {"CSIDL_DESKTOPDIRECTORY", 16},
    {"CSIDL_DRIVES", 17},
    {"CSIDL_FAVORITES", 6},
    {"CSIDL_FONTS", 20},
    {"CSIDL_HISTORY", 34},
    {"CSIDL_INTERNET", 1},
    {"CSIDL_INTERNET_CACHE", 32},
    {"CSIDL_LOCAL_APPDATA", 28},
    {"CSIDL_MYDOCUMENTS", 5},
    {"CSIDL_MYMUSIC", 13},
    {"CSIDL_MYPICTURES", 39},
    {"CSIDL_MYVIDEO", 14},
    {"CSIDL_NETHOOD", 19},
    {"CSIDL_NETWORK", 18},
    {"CSIDL_PERSONAL", 5},
    {"CSIDL_PRINTERS", 4},
    {"CSIDL_PRINTHOOD", 27},
    {"CSIDL_PROFILE", 40},
    {"CSIDL_PROGRAM_FILES", 38},
    {"CSIDL_PROGRAM_FILESX86", 42},
    {"CSIDL_PROGRAM_FILES_COMMON", 43},
    {"CSIDL_PROGRAM_FILES_COMMONX86", 44},
    {"CSIDL_PROGRAMS", 2},
    {"CSIDL_RECENT", 8},
    {"CSIDL_RESOURCES", 56},
    {"CSIDL_RESOURCES_LOCALIZED", 57},
    {"CSIDL_SENDTO", 9},
    {"CSIDL_STARTMENU", 11},
    {"CSIDL_STARTUP", 7},
    {"CSIDL_SYSTEM", 37},
    {"CSIDL_SYSTEMX86", 41},
    {"CSIDL_TEMPLATES", 21},
    {"CSIDL_WINDOWS", 36},
};

// The folder variables live for the process, as the next run's destdir may
// name the previous run's values.
std::mutex g_vars_mutex;
// Touched only under g_vars_mutex. An empty string means not set.
std::string g_destdir, g_sourcedir, g_olddir;

// The script's attributes read as the manifest's: trimmed, empty as missing.
std::string attribute(const TiXmlElement& e, const char* name, const std::string& fallback = {}) {
  return GetManifestAttribute(&e, name, fallback);
}

// Trimming comes before expansion, so blanks at the edges of a variable's value are kept.
std::string expanded(const TiXmlElement& e, const char* name) {
  std::string v = attribute(e, name);
  ExpandScriptVariables(v);
  return v;
}

// A path of the script as a file of this platform: "\" read as "/", names
// mapped, "." and ".." resolved lexically (containment is checked after).
std::string local_path(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  text = platform::native_module_name(text);
  if (text.empty()) return {};
  // For example "/opt/app/x/../bin/" becomes "/opt/app/bin". The trailing slash has to go because
  // lstat on "link/" would follow the link instead of looking at the link itself.
  std::string normal = std::filesystem::path(text).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

void log_refused(const char* what, const std::string& path) {
  std::fprintf(stderr, "Updater: install script: %s %s refused: outside the install folder\n", what, path.c_str());
}

// One object serves one script run. Each action answers 1 for done and 0 for failed or refused; it
// never stops the script itself, as RunInstallScript weighs the answer against the element's
// onfail.
class script_run {
 public:
  // `install` is where the script acts; `source` (the package's data) may
  // also be read from.
  script_run(const script_services& services, std::string install, std::string source)
      : services_(services), install_(std::move(install)), source_(std::move(source)) {}

  // Inside the install folder; with `strict`, not the folder itself.
  bool inside(const std::string& path, bool strict = true) const {
    // A relative path is refused because it would depend on the current directory.
    if (path.empty() || path[0] != '/' || !PathWithin(path, install_)) return false;
    // Two folders that each lie within the other are the same one. The strict form thus keeps
    // deletedir or rename from taking the whole installation.
    return !strict || !PathWithin(install_, path);
  }
  // Only the source of a copy is checked this way; whatever is written, deleted or started must
  // pass inside().
  bool readable(const std::string& path) const {
    return inside(path) || (!path.empty() && path[0] == '/' && PathWithin(path, source_));
  }

  bool cancelled() const { return services_.cancel && services_.cancel->load(); }

  // A missing "from" fails whatever the method is, while an unknown method with a "from" does
  // nothing and answers 1.
  int file_action(const TiXmlElement& e) {
    const std::string from = local_path(expanded(e, "from"));
    const std::string to = local_path(expanded(e, "to"));
    const std::string method = LowerAscii(attribute(e, "method"));
    if (from.empty()) return 0;
    struct stat st {};
    if (method == "copy") {
      if (to.empty() || !readable(from) || !inside(to)) return 0;
      // The target's parent folders are made first, so a script can copy into a folder that does
      // not exist yet.
      CreateDirectoryTree(GetDirOfPath(to));
      return CopyFileReplacing(from, to) ? 1 : 0;
    }
    if (method == "delete") {
      if (!inside(from)) {
        log_refused("delete of", from);
        return 0;
      }
      // A file already gone counts as deleted, so repeating the script does not fail here. lstat
      // also finds a symlink whose target is missing, which stat would report as absent.
      if (::lstat(from.c_str(), &st) != 0) return 1;
      // A directory fails here rather than being removed with its contents; that takes deletedir.
      return !S_ISDIR(st.st_mode) && RemoveFile(from) ? 1 : 0;
    }
    if (method == "deletedir") {
      if (!inside(from)) {
        log_refused("deletedir of", from);
        return 0;
      }
      if (::lstat(from.c_str(), &st) != 0) return 1;
      return DeleteDirectoryTree(from) ? 1 : 0;
    }
    if (method == "rename") {
      if (!inside(from)) {
        log_refused("rename of", from);
        return 0;
      }
      // The missing source is accepted before "to" is looked at, so a rename done earlier passes
      // again. Unlike copy, no parent folder is made for the target.
      if (::lstat(from.c_str(), &st) != 0) return 1;
      if (to.empty() || !inside(to)) return 0;
      return platform::rename_no_replace(from, to) == 0 ? 1 : 0;
    }
    return 1;
  }

  int registry_action(const TiXmlElement& e) {
    const std::string keypath = attribute(e, "keypath");
    const std::string entry = attribute(e, "entry");
    // Only the value has its variables expanded; keypath and entry are taken as written.
    const std::string value = expanded(e, "value");
    const std::string type = LowerAscii(attribute(e, "type", "string"));
    const std::string method = LowerAscii(attribute(e, "method", "add"));
    // The first backslash parts hive from key: "HKEY_CURRENT_USER\Software\X" gives the root
    // "HKEY_CURRENT_USER" and the subkey "Software\X". A keypath without one fails.
    const size_t slash = keypath.find('\\');
    if (slash == std::string::npos) return 0;
    const std::string root = UpperAscii(TrimText(keypath.substr(0, slash)));
    const std::string subkey = keypath.substr(slash + 1);
    platform::registry_hive hive;
    if (root == "HKEY_CURRENT_USER") hive = platform::registry_hive::current_user;
    else if (root == "HKEY_LOCAL_MACHINE") hive = platform::registry_hive::local_machine;
    else return 0;  // the store keeps these two hives only
    // The key is created before the method is considered, so removing a value goes through this
    // step as well.
    if (platform::reg_create_key(hive, subkey) != platform::ERROR_SUCCESS) return 0;
    uint32_t err = 0;
    // Every method other than "add" deletes the value, and every type other than "dword" is stored
    // as a string. A dword is cast to unsigned, so a parsed -1 is kept as 4294967295.
    if (method == "add")
      err = type == "dword" ? platform::reg_set_dword(hive, subkey, entry, static_cast<uint32_t>(LeadingInt(value)))
                            : platform::reg_set_string(hive, subkey, entry, value);
    else
      err = platform::reg_delete_value(hive, subkey, entry);
    return err == platform::ERROR_SUCCESS ? 1 : 0;
  }

  int service_action(const TiXmlElement& e) {
    const std::string name = attribute(e, "name");
    const std::string method = LowerAscii(attribute(e, "method", "add"));
    auto& manager = platform::current_service_manager();
    // Deleting needs the name alone, so it returns before the path is read. Any other method
    // creates the service.
    if (method == "delete") return manager.delete_service(name) == 0 ? 1 : 0;
    const std::string path = local_path(expanded(e, "path"));
    if (!inside(path)) return 0;
    return manager.create_service(name, path) == 0 ? 1 : 0;
  }

  int shortcut_action(const TiXmlElement& e) {
    std::string name = attribute(e, "name");
    const std::string path = local_path(expanded(e, "path"));
    const std::string where = LowerAscii(attribute(e, "where", "desktop"));
    // A Windows-style name loses its ending in any letter case: "Tool.LNK" becomes "Tool". The
    // length test keeps the subtraction from wrapping, and a bare ".lnk" becomes empty and is
    // refused next.
    if (name.size() >= 4 && LowerAscii(name.substr(name.size() - 4)) == ".lnk") name.resize(name.size() - 4);
    if (name.empty() || IsDotOrDotDot(name) || name.find_first_of("/\\") != std::string::npos) return 0;
    if (!inside(path)) return 0;
    // An unknown or missing "where" falls to the desktop.
    const platform::special_folder folder = where == "startmenu"    ? platform::special_folder::autostart
                                            : where == "quicklunch" ? platform::special_folder::applications
                                                                    : platform::special_folder::desktop;
    // The folder is not made when missing.
    const std::string dir = platform::special_folder_path(folder, false);
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    // The entry's file is the suite's own whatever the script calls it: the
    // name is only shown, so no other program's entry is replaced.
    return platform::create_desktop_entry(dir + "/" + SUITE_ENTRY_NAME + ".desktop", path, name) ? 1 : 0;
  }

  int com_register_action(const TiXmlElement& e) {
    const std::string path = local_path(expanded(e, "path"));
    const bool remove = LowerAscii(attribute(e, "method", "add")) == "delete";
    if (!inside(path)) return 0;
    return SUCCEEDED(platform::register_com_module(path, remove)) ? 1 : 0;
  }

  int run_action(const TiXmlElement& e) {
    const std::string path = local_path(expanded(e, "path"));
    const std::string param = expanded(e, "param");
    const bool wait = LowerAscii(attribute(e, "waitfinish", "false")) == "true";
    if (!inside(path)) {
      log_refused("run of", path);
      return 0;
    }
    // The program's path is its own first argument; the split parameters follow it.
    std::vector<std::string> argv{path};
    split_arguments(param, argv);
    auto child = platform::child_process::spawn(argv);
    if (!child) return 0;
    // Without waitfinish, success means only that the program started.
    if (!wait) {
      child->detach();
      return 1;
    }
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(services_.run_wait_limit_ms);
    // Waiting in slices of 100 ms lets a cancel or the time limit be noticed soon, even while the
    // program keeps running.
    while (child->wait(100) == platform::WAIT_TIMEOUT) {
      if (cancelled() || std::chrono::steady_clock::now() >= until) {
        // A program still at work must not touch the installation once the
        // backup goes back.
        platform::terminate_process(child->pid());
        // Gives the ended program up to five seconds to be gone before the failure is reported and
        // the backup may be copied back.
        child->wait(5000);
        return 0;
      }
    }
    // The exit code is not looked at: a program that finishes in time counts as success.
    return 1;
  }

  int kill_process_action(const TiXmlElement& e) {
    return KillProcessByName(attribute(e, "name"), GetModuleDir()) ? 1 : 0;
  }

  // Element names match in any letter case. An unknown element answers 1, so it does not stop a
  // script even with onfail="break".
  int dispatch(const TiXmlElement& e) {
    const std::string name = LowerAscii(e.Value() ? e.Value() : "");
    if (name == "file") return file_action(e);
    if (name == "registry") return registry_action(e);
    if (name == "service") return service_action(e);
    if (name == "shortcut") return shortcut_action(e);
    if (name == "comregist") return com_register_action(e);
    if (name == "run") return run_action(e);
    if (name == "killporcess") return kill_process_action(e);
    return 1;
  }

 private:
  // The parameter text as arguments: blanks separate them, double quotes
  // group blanks into one.
  static void split_arguments(const std::string& text, std::vector<std::string>& out) {
    std::string cur;
    // `any` records that an argument has begun even if it holds no characters. The text a "b c" ""
    // thus gives three arguments: a, then b c, then an empty one.
    bool quoted = false, any = false;
    for (char c : text) {
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if ((c == ' ' || c == '\t') && !quoted) {
        if (any) out.push_back(cur);
        cur.clear();
        any = false;
      } else {
        cur += c;
        any = true;
      }
    }
    // The last argument has no blank after it to push it; an unclosed quote also ends here, with
    // its blanks kept.
    if (any) out.push_back(cur);
  }

  // Held by reference, so the services must outlive the run.
  const script_services& services_;
  std::string install_, source_;
};

void finish_with_batch(const script_services& services, const std::string& batch_text) {
  const std::string destdir = GetScriptVariable("destdir");
  // destdir ends in a slash, which the folder argument drops: "/opt/app/" becomes "/opt/app",
  // while "/" alone stays.
  const std::string folder = destdir.size() > 1 ? destdir.substr(0, destdir.size() - 1) : destdir;
  // The client is started first because the process may end at the hand-over below.
  if (services.launch_program) services.launch_program(destdir + platform::native_module_name(CLIENT_PROGRAM));
  const std::string batch = destdir + BATCH_FILE;
  // If the batch cannot be written, before_exit is not called and control returns normally,
  // leaving the cleaning up to the caller.
  if (!WriteTextFile(batch, batch_text, false)) return;
  // Must come before the hand-over, after which this process may run no more code.
  if (services.before_exit) services.before_exit();
  if (services.run_batch_and_exit) services.run_batch_and_exit(batch, folder);
  else RunHiddenAndExit(batch, folder);
}

}  // namespace

int CsidlFromName(const std::string& name) {
  const std::string n = UpperAscii(TrimText(name));
  for (const auto& c : kCsidlNames)
    if (n == c.name) return c.value;
  // -1 marks an unknown name because 0 is a real value, CSIDL_DESKTOP.
  return -1;
}

// The answer always ends in a slash, so "$destdir$bin" with destdir "/opt/app/" gives
// "/opt/app/bin". An unset or unknown name gives just "/". The three folder names must match
// exactly, whereas CSIDL names match in any letter case.
std::string GetScriptVariable(const std::string& name) {
  std::string value;
  {
    // The lock covers only the copy of the string; the folder lookup below runs without it.
    std::lock_guard<std::mutex> g(g_vars_mutex);
    if (name == "destdir") value = g_destdir;
    else if (name == "sourcedir") value = g_sourcedir;
    else if (name == "olddir") value = g_olddir;
  }
  if (value.empty() && LowerAscii(name.substr(0, 6)) == "csidl_") {
    const int csidl = CsidlFromName(name);
    if (const auto folder = csidl < 0 ? std::nullopt : platform::special_folder_from_csidl(csidl))
      value = platform::special_folder_path(*folder, true);
  }
  if (value.empty() || value.back() != '/') value += '/';
  return value;
}

// Makes a single pass, so a "$" inside an inserted value is not expanded again. With destdir
// "/opt/app/", "$destdir$a$b" becomes "/opt/app/a$b": the last "$" has no partner and stays.
void ExpandScriptVariables(std::string& text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find('$', pos);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('$', open + 1);
    if (close == std::string::npos) {
      out.append(text, pos, std::string::npos);
      break;
    }
    out.append(text, pos, open - pos);
    out += GetScriptVariable(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  text = std::move(out);
}

int SetScriptVariable(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(g_vars_mutex);
  if (name == "destdir") g_destdir = value;
  else if (name == "sourcedir") g_sourcedir = value;
  else if (name == "olddir") g_olddir = value;
  else return 0;
  return 1;
}

// olddir is always the running updater's folder, whatever the script names. The lock is taken anew
// for each variable, so the caller must not hold it.
void SetScriptFolders(const std::string& destdir, const std::string& sourcedir) {
  SetScriptVariable("destdir", destdir);
  SetScriptVariable("sourcedir", sourcedir);
  SetScriptVariable("olddir", GetModuleDir());
}

namespace {

// destdir and sourcedir of a script as a run sets them; false when destdir
// lies outside the install folder.
bool script_folders(const TiXmlElement& root, const std::string& script_path, std::string& destdir,
                    std::string& sourcedir) {
  const char* raw_destdir = root.Attribute("destdir");
  destdir = raw_destdir ? raw_destdir : "";
  if (destdir.empty()) destdir = GetModuleDir();
  // The variables still hold their earlier values here, so a destdir that refers to "$destdir$"
  // builds on the previous one.
  ExpandScriptVariables(destdir);
  destdir = local_path(destdir);
  // local_path took the trailing slash off; it is put back because file names are appended to
  // destdir directly.
  if (!destdir.empty() && destdir.back() != '/') destdir += '/';

  sourcedir = script_path;
  while (!sourcedir.empty() && (sourcedir.back() == '/' || sourcedir.back() == '\\')) sourcedir.pop_back();
  // The data folder lies beside the script: "/tmp/u/info.xml" gives "/tmp/u/data/".
  const size_t cut = sourcedir.find_last_of("/\\");
  sourcedir = (cut == std::string::npos ? std::string() : sourcedir.substr(0, cut + 1)) + "data/";
  // destdir comes from the package: the script acts inside the installation.
  return !destdir.empty() && destdir[0] == '/' && PathWithin(destdir, GetModuleDir());
}

}  // namespace

// Answers 1 once all elements were gone through, even if some failed with onfail left at
// "continue". A 0 comes from an unreadable script, a refused destdir, a cancel or a failure marked
// "break", and makes InstallPackage copy the backup back.
int RunInstallScript(const std::string& script_path, const script_services& services) {
  TiXmlDocument doc;
  if (!doc.LoadFile(script_path.c_str(), TIXML_ENCODING_UTF8)) return 0;
  const TiXmlElement* root = doc.FirstChildElement("info");
  if (!root) return 0;

  std::string destdir, sourcedir;
  if (!script_folders(*root, script_path, destdir, sourcedir)) {
    log_refused("destdir", destdir);
    return 0;
  }
  // The bound is the install folder, not destdir, so a script whose destdir is a subfolder may
  // still act elsewhere in the installation.
  script_run run(services, GetModuleDir(), sourcedir);

  // Must come before the loop, since the actions expand these variables. A refused destdir has
  // returned by now and leaves the earlier values in place.
  SetScriptFolders(destdir, sourcedir);
  const bool updateself = LowerAscii(attribute(*root, "updateself", "no")) == "yes";
  const bool deloldpath = LowerAscii(attribute(*root, "deloldpath", "no")) == "yes";

  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (run.cancelled()) return 0;
    const bool stop_on_failure = LowerAscii(attribute(*e, "onfail", "continue")) == "break";
    int ok = 0;
    try {
      ok = run.dispatch(*e);
    } catch (...) {
      continue;  // counts as failed, never stops the script
    }
    if (!ok && stop_on_failure) return 0;
  }
  // Last chance to cancel: the batch step below may end the process, after which no caller could
  // restore the backup.
  if (run.cancelled()) return 0;

  // updateself takes precedence; with both attributes set to "yes", the old folder is not removed.
  if (updateself) {
    finish_with_batch(services, SelfUpdateBatchText());
  } else if (deloldpath) {
    std::string old = GetModuleDir();
    while (old.size() > 1 && old.back() == '/') old.pop_back();
    // Removing an old folder that holds the new installation would remove
    // the installation just made, and the client just started from it. The
    // actions are done, so the update stands; the removal is told as refused.
    if (!PathWithin(destdir, old))
      finish_with_batch(services, OldFolderBatchText(old));
    else
      std::fprintf(stderr, "Updater: install script: removal of the old folder %s refused: it holds destdir %s\n",
                   old.c_str(), destdir.c_str());
  }
  return 1;
}

// Lists the paths that the script's file elements would change, without touching them. Paths
// outside the installation are listed too; SuiteFiles drops those. An unreadable script or a
// refused destdir gives an empty list.
std::vector<std::string> ScriptFileTargets(const std::string& script_path) {
  std::vector<std::string> out;
  TiXmlDocument doc;
  if (!doc.LoadFile(script_path.c_str(), TIXML_ENCODING_UTF8)) return out;
  const TiXmlElement* root = doc.FirstChildElement("info");
  if (!root) return out;
  // The run that follows expands destdir with the variables as they are now.
  std::string was_dest, was_source, was_old;
  {
    std::lock_guard<std::mutex> g(g_vars_mutex);
    was_dest = g_destdir;
    was_source = g_sourcedir;
    was_old = g_olddir;
  }
  std::string destdir, sourcedir;
  if (script_folders(*root, script_path, destdir, sourcedir)) {
    SetScriptFolders(destdir, sourcedir);
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (LowerAscii(e->Value() ? e->Value() : "") != "file") continue;
      const std::string method = LowerAscii(attribute(*e, "method"));
      const std::string from = local_path(expanded(*e, "from"));
      const std::string to = local_path(expanded(*e, "to"));
      // A rename counts twice, as one path vanishes and another appears. The source of a copy is
      // only read and so is left out.
      if (method == "delete" || method == "deletedir" || method == "rename") out.push_back(from);
      if (method == "copy" || method == "rename") out.push_back(to);
    }
  }
  {
    // The mutex is not recursive, so it is taken only around the saving and this restoring;
    // holding it throughout would deadlock in SetScriptFolders and in each expansion.
    std::lock_guard<std::mutex> g(g_vars_mutex);
    g_destdir = was_dest;
    g_sourcedir = was_source;
    g_olddir = was_old;
  }
  // A missing attribute came through local_path as an empty string, which names no file.
  std::erase(out, std::string());
  return out;
}

}  // namespace updater
