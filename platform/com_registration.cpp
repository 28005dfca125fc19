/*
 * Loads a module, calls its registration or unregistration entry and returns that entry's result.
 */
#include "platform/com_registration.h"

#include "platform/com.h"
#include "platform/module.h"

namespace platform {

HRESULT register_com_module(const std::string& path, bool unregister) {
  module_handle h = load_module(path);
  if (!h) return E_FAIL;
  auto entry = reinterpret_cast<DllRegisterServerFn>(
      module_symbol(h, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  const HRESULT hr = entry ? entry() : CLASS_E_CLASSNOTAVAILABLE;
  // Freed only after the call, since the entry's code lives in the module.
  free_module(h);
  return hr;
}

}  // namespace platform
