// The module's entry points. Every live COM object and every LockServer lock
// counts against unloading.
#include "kframe/frame_plugin.h"
#include "platform/module_lock.h"

namespace kframe {
namespace {

class CFramePluginFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // A static object: its own references do not lock the module.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* plugin = new CAsynFramePlugin();
    HRESULT hr = plugin->QueryInterface(riid, ppv);
    plugin->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) platform::module_lock();
    else platform::module_unlock();
    return S_OK;
  }
};

CFramePluginFactory g_factory;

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
