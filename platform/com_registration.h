// Registration of component modules (what regsvr32 does): the module is
// loaded with the loader of module.h and its DllRegisterServer or
// DllUnregisterServer is called in this process.
#pragma once

#include <string>

#include "platform/hresult.h"

namespace platform {

// The entry's own answer; E_FAIL when the module cannot be loaded (the
// loader's text in last_module_error()), CLASS_E_CLASSNOTAVAILABLE when it
// lacks the entry. The module is freed again afterwards.
HRESULT register_com_module(const std::string& path, bool unregister);

}  // namespace platform
