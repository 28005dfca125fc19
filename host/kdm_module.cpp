// The host library's entry points and its one class factory.
#include <new>

#include "framework/assert.h"
#include "host/download_lib.h"
#include "host/install_config.h"
#include "platform/module_lock.h"
#include "platform/win_error.h"

namespace host {
namespace {

// The library carries no registration script.
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

class CDownloadLibFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Made once and kept until the module goes: its references lock nothing.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CDownloadLib* lib = nullptr;
    try {
      // The host library sits in the install folder, beside its
      // "nimbo_install.ini".
      set_install_folder(framework::module_directory());
      lib = new CDownloadLib();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = lib->QueryInterface(riid, ppv);
    lib->Release();
    return hr;
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock) platform::module_lock();
    else platform::module_unlock();
    return S_OK;
  }
};

CDownloadLibFactory g_factory;

}  // namespace
}  // namespace host

NIMBO_EXPORT HRESULT DllCanUnloadNow() { return platform::module_lock_count() == 0 ? S_OK : S_FALSE; }

NIMBO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_DownloadLib) return CLASS_E_CLASSNOTAVAILABLE;
  return host::g_factory.QueryInterface(riid, ppv);
}

NIMBO_EXPORT HRESULT DllRegisterServer() { return HRESULT_FROM_WIN32(host::ERROR_RESOURCE_TYPE_NOT_FOUND); }
NIMBO_EXPORT HRESULT DllUnregisterServer() { return HRESULT_FROM_WIN32(host::ERROR_RESOURCE_TYPE_NOT_FOUND); }
