/*
 * Writes and removes the registry entries through which COM clients find the two statistics
 * classes. register_server goes through the application, the classes and the type library in that
 * order and stops at the first failing step. Within a step, a writer passes on the values and
 * remembers the first error. unregister_server deletes the same trees, and install_server chooses
 * the hive and clears up after a failed registration. Sub-key paths are relative to the classes
 * key, which key() puts in front.
 */
#include "stat/stat_registration.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/guid.h"
#include "platform/win_error.h"
#include "stat/stat_interfaces.h"

namespace nimbo_stat {

namespace {

namespace fs = std::filesystem;
using platform::registry_hive;

constexpr HRESULT TYPE_E_CANTLOADLIBRARY = make_hresult(0x80029C4Au);
constexpr const char* k_typelib_help = "Nimbo_dl_stat 1.0 类型库";
constexpr const char* k_typelib_version = "1.0";
// The platform sub-key of a registered type library.
constexpr const char* k_typelib_platform = "linux64";

struct class_entry {
  // A reference, not a copy: it must bind to an object that outlives the table, as the
  // namespace-level id constants do.
  const CLSID& clsid;
  const char* prog_id;
  const char* version_independent;
  const char* description;
};

const class_entry k_classes[] = {
    {CLSID_Stat_V2, "Nimbo_dl_stat.Stat_V2.1", "Nimbo_dl_stat.Stat_V2", "Stat_V2 Class"},
    {CLSID_Stat_Data_V2, "Nimbo_dl_stat.Stat_Data_V2.1", "Nimbo_dl_stat.Stat_Data_V2", "Stat_Data_V2 Class"},
};

std::string key(const std::string& sub) { return std::string(k_classes_key) + "\\" + sub; }

// Collects the first failure of a run of registry writes.
struct writer {
  registry_hive hive;
  uint32_t error = 0;
  // After the first error later calls do nothing, so callers can list their writes without checks
  // and test result() once at the end.
  void set(const std::string& sub, const char* name, const std::string& text) {
    if (error == 0) error = platform::reg_set_string(hive, key(sub), name, text);
  }
  // Wraps the system error code as an HRESULT: error 5 becomes 0x80070005.
  HRESULT result() const { return error ? HRESULT_FROM_WIN32(error) : S_OK; }
};

// The outcome of the delete is dropped, so removing a key that does not exist is no failure.
void remove_tree(registry_hive hive, const std::string& sub) { platform::reg_delete_tree(hive, key(sub)); }

HRESULT register_app(registry_hive hive) {
  writer w{hive};
  std::string app_id = platform::guid_to_string(APPID_Nimbo_dl_stat);
  w.set("AppID\\" + app_id, "", k_project_name);
  w.set("AppID\\Nimbo_dl_stat.DLL", "AppID", app_id);
  return w.result();
}

// The entries lead both ways: from each program id to the class id, and from the class key back to
// both program ids. CurVer ties the version-independent name to the current one.
HRESULT register_class(registry_hive hive, const class_entry& c, const std::string& library_path) {
  writer w{hive};
  std::string clsid = platform::guid_to_string(c.clsid);
  w.set(c.prog_id, "", c.description);
  w.set(std::string(c.prog_id) + "\\CLSID", "", clsid);
  w.set(c.version_independent, "", c.description);
  w.set(std::string(c.version_independent) + "\\CLSID", "", clsid);
  w.set(std::string(c.version_independent) + "\\CurVer", "", c.prog_id);
  std::string class_key = "CLSID\\" + clsid;
  // Must stay ahead of the writes below, which it would otherwise erase; it clears values left by
  // an earlier registration.
  remove_tree(hive, class_key);  // the class key is written whole
  w.set(class_key, "", c.description);
  w.set(class_key + "\\ProgID", "", c.prog_id);
  w.set(class_key + "\\VersionIndependentProgID", "", c.version_independent);
  w.set(class_key + "\\InprocServer32", "", library_path);
  // Apartment asks COM to keep calls to an object on the thread that created it, which suits the
  // classes' plain reference counts.
  w.set(class_key + "\\InprocServer32", "ThreadingModel", "Apartment");
  w.set(class_key + "\\TypeLib", "", platform::guid_to_string(LIBID_Nimbo_dl_statLib));
  return w.result();
}

HRESULT register_type_library(registry_hive hive, const std::string& library_path) {
  std::string file = type_library_file(library_path);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string lib_id = platform::guid_to_string(LIBID_Nimbo_dl_statLib);
  // substr(1, 36) takes the id without its braces, so the file may write it with or without them,
  // but in the same letter case. A file that cannot be read gives an empty text and ends here too,
  // before any type library entry is written.
  if (text.find(lib_id.substr(1, 36)) == std::string::npos) return TYPE_E_CANTLOADLIBRARY;
  writer w{hive};
  std::string version_key = "TypeLib\\" + lib_id + "\\" + k_typelib_version;
  w.set(version_key, "", k_typelib_help);
  w.set(version_key + "\\FLAGS", "", "0");
  w.set(version_key + "\\0\\" + k_typelib_platform, "", file);
  w.set(version_key + "\\HELPDIR", "", fs::path(file).parent_path().string());
  return w.result();
}

}  // namespace

std::string type_library_file(const std::string& library_path) {
  // Only the last extension is replaced: "Nimbo_dl_stat.so" gives "Nimbo_dl_stat.tlb".
  return fs::path(library_path).replace_extension(".tlb").string();
}

HRESULT register_server(registry_hive hive, const std::string& library_path) {
  HRESULT hr = register_app(hive);
  // Once a step has failed, the remaining classes and the type library are skipped and hr keeps
  // that step's error.
  for (const auto& c : k_classes)
    if (SUCCEEDED(hr)) hr = register_class(hive, c, library_path);
  if (SUCCEEDED(hr)) hr = register_type_library(hive, library_path);
  return hr;
}

HRESULT unregister_server(registry_hive hive) {
  remove_tree(hive, "TypeLib\\" + platform::guid_to_string(LIBID_Nimbo_dl_statLib));
  // Walks the table backwards, so that removal mirrors the order of registration.
  for (auto it = std::rbegin(k_classes); it != std::rend(k_classes); ++it) {
    remove_tree(hive, "CLSID\\" + platform::guid_to_string(it->clsid));
    remove_tree(hive, it->version_independent);
    remove_tree(hive, it->prog_id);
  }
  remove_tree(hive, "AppID\\Nimbo_dl_stat.DLL");
  remove_tree(hive, "AppID\\" + platform::guid_to_string(APPID_Nimbo_dl_stat));
  return S_OK;
}

HRESULT install_server(bool install, const char16_t* command_line, const std::string& library_path) {
  bool per_user = false;
  if (command_line) {
    std::u16string c(command_line);
    // Folds ASCII letters only, so "USER" and "User" both match. The whole text must be equal:
    // "user " with a space, like a null command line, selects the local machine.
    for (auto& ch : c)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    per_user = c == u"user";
  }
  registry_hive hive = per_user ? registry_hive::current_user : registry_hive::local_machine;
  if (!install) return unregister_server(hive);
  HRESULT hr = register_server(hive, library_path);
  // The result of the removal is ignored, so the caller still receives the error that stopped the
  // registration.
  if (FAILED(hr)) unregister_server(hive);
  return hr;
}

}  // namespace nimbo_stat
