/*
 * Wraps the dl* loader calls and creates COM objects from a loaded module. A handle from
 * load_module goes to module_symbol, which finds the exports that create_instance_from_module and
 * module_can_unload_now call. Function pointers and objects obtained from a module must not be
 * used once free_module has unloaded it.
 */
#include "platform/module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {
bool ends_with_nocase(const std::string& s, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  if (s.size() < n) return false;
  return std::equal(s.end() - static_cast<std::ptrdiff_t>(n), s.end(), suffix, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}
thread_local std::string t_last_error;
}  // namespace

std::string native_module_name(const std::string& name) {
  if (ends_with_nocase(name, ".dll")) return name.substr(0, name.size() - 4) + ".so";
  if (ends_with_nocase(name, ".exe")) return name.substr(0, name.size() - 4);
  return name;
}

module_handle load_module(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its message when read, so the text is copied for last_module_error. A later
    // successful load leaves that text in place.
    const char* e = dlerror();
    t_last_error = e ? e : "unknown loader failure";
  }
  return h;
}

void* module_symbol(module_handle h, const char* name) {
  if (!h) return nullptr;
  dlerror();
  return dlsym(h, name);
}

bool free_module(module_handle h) { return h && dlclose(h) == 0; }

std::string last_module_error() { return t_last_error; }

std::string module_path_of(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

HRESULT create_instance_from_module(module_handle h, REFCLSID clsid, REFIID iid, void** ppv) {
  // *ppv is cleared before anything can fail, so a caller never sees a stale pointer after an
  // early return.
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto get = reinterpret_cast<DllGetClassObjectFn>(module_symbol(h, "DllGetClassObject"));
  if (!get) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = nullptr;
  HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(nullptr, iid, ppv);
  // The factory is needed only for this call; its reference is dropped whether or not creation
  // succeeded.
  factory->Release();
  return hr;
}

HRESULT module_can_unload_now(module_handle h) {
  // A null handle also yields no symbol, and so S_OK.
  auto can = reinterpret_cast<DllCanUnloadNowFn>(module_symbol(h, "DllCanUnloadNow"));
  return can ? can() : S_OK;
}

}  // namespace platform
