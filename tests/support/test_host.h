// A minimal host object for tests until the real component host exists: an
// object registry over a GUID map; every other host method answers E_NOTIMPL.
// Also loads a plug-in module and its entry object through the real loader.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"
#include "platform/module.h"

namespace nimbo_test {

class test_host : public IDownloadLib {
 public:
  test_host() = default;
  test_host(const test_host&) = delete;
  test_host& operator=(const test_host&) = delete;
  // Releases what is still registered.
  virtual ~test_host();

  // Called inside RegisterObject / UnregisterObject, on the caller's thread,
  // as the real host attaches its own sinks there.
  std::function<void(REFGUID, IUnknown*)> on_registered;
  std::function<void(REFGUID, IUnknown*)> on_unregistered;

  // Counts without deleting: tests own the object.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT AttachEvents(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT DetachEvents(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT GetReserved(int32_t*) override { return E_NOTIMPL; }
  HRESULT Start(int32_t, const char*) override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT RegisterObject(REFGUID id, IUnknown* object) override;
  HRESULT UnregisterObject(REFGUID id) override;
  HRESULT QueryObject(REFGUID id, void** out) override { return FindObject(id, out); }
  HRESULT FindObject(REFGUID id, void** out) override;
  HRESULT SyncRegistry(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT LoadPlugin(int32_t, const char*, GUID) override { return E_NOTIMPL; }
  HRESULT UnloadPlugin(int32_t, const char*) override { return E_NOTIMPL; }
  HRESULT EnumPlugins(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT NotifyReserved(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }

  bool is_registered(REFGUID id);

 private:
  std::recursive_mutex mu_;
  std::map<GUID, IUnknown*> objects_;  // one reference each
};

// A plug-in module loaded by path with its entry object made through the
// module's class factory; Init/Uninit are the test's to call. Frees the
// module when it goes.
class loaded_plugin {
 public:
  loaded_plugin(const std::string& path, REFCLSID clsid);
  loaded_plugin(const loaded_plugin&) = delete;
  loaded_plugin& operator=(const loaded_plugin&) = delete;
  ~loaded_plugin();

  platform::module_handle module() const { return module_; }
  IDownloadLibPlugin* plugin() const { return plugin_; }
  // Drops the entry object (Uninit first is the caller's business).
  void release_plugin();
  // The module's DllCanUnloadNow.
  HRESULT can_unload_now() const;

 private:
  platform::module_handle module_ = nullptr;
  IDownloadLibPlugin* plugin_ = nullptr;
};

// The frame plug-in loaded and initialised with a test host: a running frame
// thread until stop() (Uninit) or destruction.
class running_frame {
 public:
  explicit running_frame(const std::string& kframe_path, test_host* host = nullptr);
  running_frame(const running_frame&) = delete;
  running_frame& operator=(const running_frame&) = delete;
  ~running_frame();

  test_host& host() { return *host_; }
  IAsynFrame* frame() const { return frame_; }
  loaded_plugin& plugin() { return plugin_; }
  // Uninit; the frame pointer stays valid (the runner keeps a reference).
  HRESULT stop();

 private:
  test_host own_host_;
  test_host* host_;
  loaded_plugin plugin_;
  IAsynFrame* frame_ = nullptr;
  bool stopped_ = false;
};

// The frame plug-in's class id.
inline constexpr CLSID CLSID_AsynFramePlugin = make_guid("{B381AD25-4931-4569-9EC2-14FF003DE671}");

}  // namespace nimbo_test
