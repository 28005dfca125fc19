// CDownloadLib: the host object. Start loads the frame plug-in and, on the
// frame thread, the other plug-ins; it keeps the registry of published
// objects and serves the settings object. Stop unloads in reverse.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "framework/com_utility/events_raiser.h"
#include "framework/com_utility/lock.h"
#include "framework/com_utility/singleton.h"
#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"
#include "host/setting.h"
#include "host/setting_store.h"
#include "host/stat_data_store.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace host {

inline constexpr char DEFAULT_PLUGIN_NAME[] = "NimboLogic.dll";
inline constexpr char DEFAULT_PLUGIN_CLSID[] = "{64A1551C-3EF9-42eb-ABE2-77459816A02C}";
inline constexpr char FRAME_PLUGIN_NAME[] = "kframe.dll";
inline constexpr char FRAME_PLUGIN_CLSID[] = "{B381AD25-4931-4569-9EC2-14FF003DE671}";
inline constexpr IID IID_INimboLogic = make_guid("{E0240088-7B17-48FE-84DD-2B8F0519A74E}");
// How long Start waits for the frame thread to report its start.
inline constexpr uint32_t FRAME_START_TIMEOUT_MS = 30000;

struct plugin_record {
  std::string name;        // as given
  std::string clsid_text;  // registry text form
  uint32_t delay = 0;      // 0: at start; all ones: never by itself; else ms after the start tick
  bool tried = false;
};

class CDownloadLib : public IDownloadLib2,
                     public CEventsRaiser<IDownloadLibEvents>,
                     public IAsynFrameEvents,
                     public IAsynTimerEvents,
                     public IAsynMessageEvents {
 public:
  CDownloadLib();
  CDownloadLib(const CDownloadLib&) = delete;
  CDownloadLib& operator=(const CDownloadLib&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDownloadLib
  HRESULT AttachEvents(IDownloadLibEvents* sink) override { return CEventsRaiser::AttachEvents(sink); }
  HRESULT DetachEvents(IDownloadLibEvents* sink) override { return CEventsRaiser::DetachEvents(sink); }
  HRESULT GetReserved(int32_t* value) override;
  HRESULT Start(int32_t length, const char* plugin_list) override;
  HRESULT Stop() override;
  HRESULT RegisterObject(REFGUID id, IUnknown* object) override;
  HRESULT UnregisterObject(REFGUID id) override;
  HRESULT QueryObject(REFGUID id, void** out) override;
  HRESULT FindObject(REFGUID id, void** out) override;
  HRESULT SyncRegistry(uint32_t a, uint32_t b, uint32_t c) override;
  HRESULT LoadPlugin(int32_t name_length, const char* name, GUID clsid) override;
  HRESULT UnloadPlugin(int32_t name_length, const char* name) override;
  HRESULT EnumPlugins(IStringArraySetter* sink) override;
  HRESULT NotifyReserved(uint32_t a, uint32_t b, uint32_t c) override;

  // Frame sinks.
  HRESULT OnAfterStartAsynFrameThread() override;
  HRESULT OnBeforeStopAsynFrameThread() override;
  HRESULT OnTimer(uint32_t id) override;
  HRESULT OnMessage(int32_t type, void* payload, intptr_t parameter) override;
  HRESULT OnMessageRelease(int32_t type, void* payload, intptr_t parameter) override;

 private:
  struct loaded_plugin {
    std::string name;
    IDownloadLibPlugin* plugin;  // one reference
    platform::module_handle module;
  };

  virtual ~CDownloadLib();

  CSetting* GetSettingObject();
  void AddDefaultPluginList();
  bool LoadFramePlugin();
  void UnloadFramePlugin();
  bool LoadPluginRecord(plugin_record& record);
  void LoadStartupRecords();
  void LoadDueRecords();
  bool IsLoaded(const std::string& name);
  void AddLoadedPlugin(const loaded_plugin& entry);
  // Takes the entry of `plugin` out of the loaded list; false when absent.
  bool TakeLoadedPlugin(IDownloadLibPlugin* plugin, loaded_plugin* entry);
  void UnloadLoadedPlugin(IDownloadLibPlugin* plugin);
  void UnloadAllPlugins();
  void AttachSettingToFrame();
  void DetachSettingFromFrame();
  com_ptr<IAsynFrame> frame();
  std::vector<com_ptr<IDownloadLibEvents>> SinkSnapshot();
  void FireObjectRegistered(REFGUID id, IUnknown* object);
  void FireObjectUnregistered(REFGUID id, IUnknown* object);

  std::atomic<ULONG> m_ref{1};
  std::atomic<int32_t> m_start_count{0};
  uint32_t m_start_tick = 0;

  framework::mutex m_lock;  // the host lock: records, maps, frame reference
  std::list<plugin_record> m_records;  // stable: loads run on references to them
  std::map<GUID, std::string> m_providers;
  std::map<GUID, IUnknown*> m_objects;  // one reference each

  framework::mutex m_list_lock;  // after the host lock, never before
  std::vector<loaded_plugin> m_loaded;

  platform::event m_start_event{true, false};

  plugin_record m_frame_record{FRAME_PLUGIN_NAME, FRAME_PLUGIN_CLSID};
  std::string m_frame_loaded_name;
  com_ptr<IDownloadLibPlugin> m_frame_plugin;
  platform::module_handle m_frame_module = nullptr;

  com_ptr<IAsynFrame> m_frame;
  com_ptr<CSetting> m_setting;

  framework::singleton_ref<setting_store> m_setting_store;
  framework::singleton_ref<stat_data_store> m_stat_store;
};

}  // namespace host
