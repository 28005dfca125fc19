// The module's entry points. Every live COM object and every LockServer lock
// counts against unloading.
#include "framework/com_utility/class_factory.h"
#include "kframe/frame_plugin.h"
#include "platform/module_lock.h"

namespace kframe {
namespace {

CAsynFramePlugin* make_plugin() { return new CAsynFramePlugin(); }

framework::class_factory<CAsynFramePlugin> g_factory(&make_plugin);

}  // namespace
}  // namespace kframe

NIMBO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kframe::CLSID_DownloadLibPlugin) return CLASS_E_CLASSNOTAVAILABLE;
  return kframe::g_factory.QueryInterface(riid, ppv);
}

NIMBO_EXPORT HRESULT DllCanUnloadNow() { return platform::module_lock_count() == 0 ? S_OK : S_FALSE; }

// Nothing to register: the host loads the module by path and class id.
NIMBO_EXPORT HRESULT DllRegisterServer() { return S_OK; }
NIMBO_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
