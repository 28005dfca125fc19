// The module's entry points ("netrelay.dll"): the class object serves the
// plug-in entry only.
#include "framework/com_utility/class_factory.h"
#include "netrelay/plugin/download_lib_plugin.h"
#include "netrelay/plugin/engine_interfaces.h"
#include "platform/module_lock.h"

namespace {

netrelay::CDownloadLibPlugin* make_plugin() { return new netrelay::CDownloadLibPlugin(); }
framework::class_factory<netrelay::CDownloadLibPlugin> g_factory(&make_plugin);

}  // namespace

NIMBO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_NetRelayPlugin) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

NIMBO_EXPORT HRESULT DllCanUnloadNow() { return platform::module_lock_count() == 0 ? S_OK : S_FALSE; }

// Nothing to register: the host loads the module by path and class id.
NIMBO_EXPORT HRESULT DllRegisterServer() { return S_OK; }
NIMBO_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
