// The host library's entry points and its one class factory.
#include "framework/assert.h"
#include "framework/com_utility/class_factory.h"
#include "host/download_lib.h"
#include "platform/install_config.h"
#include "platform/module_lock.h"

namespace host {
namespace {

// The library carries no registration script.
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

CDownloadLib* make_host() {
  // The host library sits in the install folder, beside "nimbo_install.ini".
  platform::set_install_folder(framework::module_directory());
  return new CDownloadLib();
}

framework::class_factory<CDownloadLib> g_factory(make_host);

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
