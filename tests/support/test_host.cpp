/*
 * Provides an object registry keyed by GUID and the wrappers that run plug-ins against it.
 * loaded_plugin loads a module and makes its entry object; running_frame hands the host to that
 * object's Init and then finds the frame object registered there. Teardown goes backwards: Uninit,
 * the frame reference, the entry object, the module.
 */
#include "tests/support/test_host.h"

#include <stdexcept>
#include <vector>

namespace nimbo_test {

test_host::~test_host() {
  for (auto& [id, object] : objects_) object->Release();
}

HRESULT test_host::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IDownloadLib::iid) return E_NOINTERFACE;
  *ppv = static_cast<IDownloadLib*>(this);
  return S_OK;
}

HRESULT test_host::RegisterObject(REFGUID id, IUnknown* object) {
  if (!object) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(mu_);
  // A taken id is refused before AddRef, so the first object stays and no reference is left over.
  if (objects_.count(id)) return E_UNEXPECTED;
  object->AddRef();
  objects_[id] = object;
  // Runs with the mutex held; it is recursive, so the callback may call back into the host on this
  // thread.
  if (on_registered) on_registered(id, object);
  return S_OK;
}

HRESULT test_host::UnregisterObject(REFGUID id) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = objects_.find(id);
    if (it == objects_.end()) return E_UNEXPECTED;
    object = it->second;
    objects_.erase(it);
    if (on_unregistered) on_unregistered(id, object);
  }
  // Released outside the lock because this may be the last reference and run the object's
  // destructor. Until here the registry's reference kept it alive for the callback.
  object->Release();
  return S_OK;
}

HRESULT test_host::FindObject(REFGUID id, void** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(mu_);
  auto it = objects_.find(id);
  if (it == objects_.end()) return E_NOINTERFACE;
  // The object must answer QueryInterface for the id it is registered under, otherwise the lookup
  // fails although the id is present.
  return it->second->QueryInterface(id, out);
}

bool test_host::is_registered(REFGUID id) {
  std::lock_guard<std::recursive_mutex> g(mu_);
  return objects_.count(id) != 0;
}

loaded_plugin::loaded_plugin(const std::string& path, REFCLSID clsid) {
  module_ = platform::load_module(path);
  if (!module_) throw std::runtime_error("cannot load " + path + ": " + platform::last_module_error());
  HRESULT hr = platform::create_instance_from_module(module_, clsid, IDownloadLibPlugin::iid,
                                                     reinterpret_cast<void**>(&plugin_));
  if (FAILED(hr) || !plugin_) {
    // The destructor does not run when a constructor throws, so the module is freed here.
    platform::free_module(module_);
    throw std::runtime_error("no plug-in entry object in " + path);
  }
}

loaded_plugin::~loaded_plugin() {
  // The entry object's code lies in the module, so it has to go before the module is freed.
  release_plugin();
  platform::free_module(module_);
}

void loaded_plugin::release_plugin() {
  if (plugin_) plugin_->Release();
  plugin_ = nullptr;
}

HRESULT loaded_plugin::can_unload_now() const { return platform::module_can_unload_now(module_); }

running_frame::running_frame(const std::string& kframe_path, test_host* host)
    : host_(host ? host : &own_host_), plugin_(kframe_path, CLSID_AsynFramePlugin) {
  HRESULT hr = plugin_.plugin()->Init(host_);
  if (FAILED(hr)) throw std::runtime_error("frame plug-in Init failed");
  host_->FindObject(IAsynFrame::iid, reinterpret_cast<void**>(&frame_));
  if (!frame_) throw std::runtime_error("frame plug-in registered no frame object");
}

running_frame::~running_frame() {
  stop();
  if (frame_) frame_->Release();
  plugin_.release_plugin();
}

HRESULT running_frame::stop() {
  if (stopped_) return S_OK;
  // Set before the call, so Uninit runs once even if it fails; the destructor's stop() then does
  // nothing.
  stopped_ = true;
  return plugin_.plugin()->Uninit();
}

}  // namespace nimbo_test
