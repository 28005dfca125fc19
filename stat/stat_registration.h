// Registration of Nimbo_dl_stat under a classes key: the application entries,
// the two classes with their program ids, and the type library. There is no
// binary type library here: its identity (id, version, help text) goes into
// the registry and the interfaces are described by the text file
// "Nimbo_dl_stat.tlb" beside the library.
#pragma once

#include <string>

#include "platform/hresult.h"
#include "platform/registry.h"

namespace nimbo_stat {

// The classes key of a hive (what the classes root shows for it).
constexpr const char* k_classes_key = "Software\\Classes";
// The library's project name (string 100 of its string table).
constexpr const char* k_project_name = "Nimbo_dl_stat";

// The type library description beside `library_path`: the same name ending in ".tlb".
std::string type_library_file(const std::string& library_path);

// Writes every entry for the library at `library_path` under the hive's classes key.
HRESULT register_server(platform::registry_hive hive, const std::string& library_path);
// Removes them in the opposite order; entries already gone are no failure.
HRESULT unregister_server(platform::registry_hive hive);
// DllInstall: a command line equal to "user" (any case) registers per user.
HRESULT install_server(bool install, const char16_t* command_line, const std::string& library_path);

}  // namespace nimbo_stat
