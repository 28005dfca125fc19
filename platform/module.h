// Loading component modules by path, and the ".dll"/".exe" name mapping.
#pragma once

#include <string>

#include "platform/com.h"

namespace platform {

using module_handle = void*;

// Maps a module name of the original system onto this platform's file:
// "x.dll" -> "x.so", "x.exe" -> "x"; any other name is returned unchanged.
// The extension is matched without regard to letter case; folders are kept.
std::string native_module_name(const std::string& name);

// dlopen(RTLD_NOW | RTLD_LOCAL) of a path (already mapped); null on failure.
module_handle load_module(const std::string& path);
void* module_symbol(module_handle h, const char* name);
bool free_module(module_handle h);
// Text of the last loader failure on this thread.
std::string last_module_error();

// Full path of the module (program or shared object) holding `address`.
std::string module_path_of(const void* address);

// DllGetClassObject(clsid, IClassFactory) then CreateInstance(iid).
HRESULT create_instance_from_module(module_handle h, REFCLSID clsid, REFIID iid, void** ppv);
// The module's DllCanUnloadNow; S_OK when it lacks the export.
HRESULT module_can_unload_now(module_handle h);

}  // namespace platform
