#include "host/download_lib.h"

#include <algorithm>

#include "framework/assert.h"
#include "host/host_module.h"
#include "host/host_text.h"
#include "platform/module_lock.h"

namespace host {
namespace {

// Frame messages to the host's own sink.
constexpr int32_t MSG_NOTHING = 0;
constexpr int32_t MSG_LOAD_RECORD = 1;
constexpr int32_t MSG_UNLOAD_PLUGIN = 2;

constexpr uint32_t LOAD_TIMER_ID = 0;
constexpr uint32_t LOAD_TIMER_PERIOD_MS = 1000;
constexpr uint32_t NEVER_BY_ITSELF = 0xFFFFFFFFu;

std::string text_of(int32_t length, const char* text) {
  return length > 0 && text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

}  // namespace

CDownloadLib::CDownloadLib() { platform::module_lock(); }

CDownloadLib::~CDownloadLib() {
  // Entries still published are not released: their publishers own them.
  m_frame.reset();
  m_setting.reset();
  platform::module_unlock();
}

HRESULT CDownloadLib::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IDownloadLib::iid || riid == IDownloadLib2::iid)
    *ppv = static_cast<IDownloadLib2*>(this);
  else if (riid == IAsynFrameEvents::iid)
    *ppv = static_cast<IAsynFrameEvents*>(this);
  else if (riid == IAsynTimerEvents::iid)
    *ppv = static_cast<IAsynTimerEvents*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CDownloadLib::AddRef() { return ++m_ref; }

ULONG CDownloadLib::Release() {
  const ULONG n = --m_ref;
  if (n == 0) delete this;
  return n;
}

HRESULT CDownloadLib::GetReserved(int32_t* value) {
  if (value) *value = 0;
  return S_OK;
}

HRESULT CDownloadLib::NotifyReserved(uint32_t, uint32_t, uint32_t) { return S_OK; }

com_ptr<IAsynFrame> CDownloadLib::frame() {
  framework::mutex_guard g(m_lock);
  return m_frame;
}

CSetting* CDownloadLib::GetSettingObject() {
  framework::mutex_guard g(m_lock);
  if (!m_setting) m_setting = com_ptr<CSetting>::attach(new CSetting());
  return m_setting.get();
}

// --- start and stop ---

HRESULT CDownloadLib::Start(int32_t length, const char* plugin_list) {
  if (++m_start_count > 1) return S_OK;
  // No apartments to join here: every thread may call every object.

  RegisterObject(ISetting::iid, static_cast<ISetting*>(GetSettingObject()));

  if (length != 0) {
    const std::vector<std::string> fields = split_text(text_of(length, plugin_list), ';');
    framework::mutex_guard g(m_lock);
    // A name left without a class id at the end is ignored.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) m_records.push_back({fields[i], fields[i + 1], 0});
  } else {
    AddDefaultPluginList();
  }

  if (!LoadFramePlugin()) return E_FAIL;
  // A start after a full stop waits for its own frame thread again.
  m_start_event.reset();
  m_start_tick = platform::tick_count();
  // On any failure from here the frame plug-in stays loaded: the paired Stop
  // uninitialises it, once, whatever state its Init left behind.
  const HRESULT hr = m_frame_plugin->Init(this);
  if (FAILED(hr)) return hr;
  if (m_start_event.wait(FRAME_START_TIMEOUT_MS) != platform::WAIT_OBJECT_0) return E_FAIL;
  return S_OK;
}

void CDownloadLib::AddDefaultPluginList() {
  const uint32_t delay = static_cast<uint32_t>(m_stat_store->logic_auto_load_delay());
  framework::mutex_guard g(m_lock);
  m_records.push_back({DEFAULT_PLUGIN_NAME, DEFAULT_PLUGIN_CLSID, delay});
  m_providers[IID_INimboLogic] = DEFAULT_PLUGIN_NAME;
}

HRESULT CDownloadLib::Stop() {
  if (--m_start_count != 0) return S_OK;
  if (m_frame_plugin) {
    // Ends the frame thread; the plug-ins go in OnBeforeStopAsynFrameThread.
    // Also after a failed Init: the frame plug-in undoes what it got done.
    m_frame_plugin->Uninit();
    UnloadFramePlugin();
  }
  UnregisterObject(ISetting::iid);
  framework::mutex_guard g(m_lock);
  if (m_setting) m_setting->AttachFrame(nullptr);
  m_setting.reset();
  return S_OK;
}

bool CDownloadLib::LoadFramePlugin() {
  if (m_frame_record.name.empty() || m_frame_record.clsid_text.empty()) return false;
  const std::optional<GUID> clsid = platform::parse_guid(m_frame_record.clsid_text);
  if (!clsid) return false;
  platform::module_handle module =
      platform::load_module(module_file_for(framework::module_directory(), m_frame_record.name));
  if (!module) return false;
  IDownloadLibPlugin* plugin = nullptr;
  if (!create_com_object(module, *clsid, IDownloadLibPlugin::iid, reinterpret_cast<void**>(&plugin))) {
    platform::free_module(module);
    return false;
  }
  m_frame_plugin = com_ptr<IDownloadLibPlugin>::attach(plugin);
  m_frame_module = module;
  m_frame_loaded_name = m_frame_record.name;
  return true;
}

void CDownloadLib::UnloadFramePlugin() {
  m_frame_plugin.reset();
  can_unload_module(m_frame_module);
  platform::free_module(m_frame_module);
  m_frame_module = nullptr;
  m_frame_loaded_name.clear();
}

HRESULT CDownloadLib::OnAfterStartAsynFrameThread() {
  g_frame_thread_id.store(platform::current_thread_id(), std::memory_order_release);
  AttachSettingToFrame();
  if (com_ptr<IAsynFrame> f = frame())
    f->SetTimer(static_cast<IAsynTimerEvents*>(this), LOAD_TIMER_ID, LOAD_TIMER_PERIOD_MS, 1);
  LoadStartupRecords();
  m_start_event.set();
  return S_OK;
}

HRESULT CDownloadLib::OnBeforeStopAsynFrameThread() {
  if (com_ptr<IAsynFrame> f = frame()) f->KillAllTimers(static_cast<IAsynTimerEvents*>(this));
  UnloadAllPlugins();
  DetachSettingFromFrame();
  return S_OK;
}

void CDownloadLib::AttachSettingToFrame() {
  const com_ptr<IAsynFrame> _asyn_frame = frame();
  BRISKEN_ASSERT(_asyn_frame, "DownloadLib", 980);
  GetSettingObject()->AttachFrame(_asyn_frame.get());
}

void CDownloadLib::DetachSettingFromFrame() {
  const com_ptr<IAsynFrame> _asyn_frame = frame();
  BRISKEN_ASSERT(_asyn_frame, "DownloadLib", 988);
  framework::mutex_guard g(m_lock);
  if (m_setting) m_setting->AttachFrame(nullptr);
}

HRESULT CDownloadLib::OnTimer(uint32_t id) {
  if (id == LOAD_TIMER_ID) LoadDueRecords();
  return S_OK;
}

HRESULT CDownloadLib::OnMessage(int32_t type, void* payload, intptr_t parameter) {
  auto* result = reinterpret_cast<int32_t*>(parameter);
  int32_t answer = 0;
  if (type == MSG_LOAD_RECORD) {
    answer = LoadPluginRecord(*static_cast<plugin_record*>(payload)) ? 1 : 0;
  } else if (type == MSG_UNLOAD_PLUGIN) {
    const auto* name = static_cast<const tagSTRING*>(payload);
    answer = UnloadPlugin(name->length, name->text);
  } else if (type != MSG_NOTHING) {
    return S_OK;
  }
  if (result) *result = answer;
  return S_OK;
}

// Payloads live in the sender's frame.
HRESULT CDownloadLib::OnMessageRelease(int32_t, void*, intptr_t) { return S_OK; }

// --- plug-in loading ---

bool CDownloadLib::IsLoaded(const std::string& name) {
  framework::mutex_guard g(m_list_lock);
  return std::any_of(m_loaded.begin(), m_loaded.end(), [&](const loaded_plugin& p) { return p.name == name; });
}

void CDownloadLib::AddLoadedPlugin(const loaded_plugin& entry) {
  framework::mutex_guard g(m_list_lock);
  if (std::none_of(m_loaded.begin(), m_loaded.end(), [&](const loaded_plugin& p) { return p.name == entry.name; }))
    m_loaded.push_back(entry);
}

bool CDownloadLib::TakeLoadedPlugin(IDownloadLibPlugin* plugin, loaded_plugin* entry) {
  framework::mutex_guard g(m_list_lock);
  auto it = std::find_if(m_loaded.begin(), m_loaded.end(), [&](const loaded_plugin& p) { return p.plugin == plugin; });
  if (it == m_loaded.end()) return false;
  if (entry) *entry = *it;
  m_loaded.erase(it);
  return true;
}

bool CDownloadLib::LoadPluginRecord(plugin_record& record) {
  com_ptr<IAsynFrame> f = frame();
  if (!f) return false;
  if (f->IsInFrameThread() == S_FALSE) {
    int32_t result = 0;
    if (FAILED(f->SendAsynMessage(static_cast<IAsynMessageEvents*>(this), MSG_LOAD_RECORD, &record, &result)))
      return false;
    return result == 1;
  }
  if (IsLoaded(record.name)) return true;
  record.tried = true;

  const std::optional<GUID> clsid = platform::parse_guid(record.clsid_text);
  if (!clsid) return false;
  platform::module_handle module = platform::load_module(module_file_for(framework::module_directory(), record.name));
  if (!module) return false;
  IDownloadLibPlugin* plugin = nullptr;
  if (!create_com_object(module, *clsid, IDownloadLibPlugin::iid, reinterpret_cast<void**>(&plugin))) {
    platform::free_module(module);
    return false;
  }
  // Listed before its Init, so a plug-in asking for its own objects there is
  // not loaded a second time.
  const loaded_plugin entry{record.name, plugin, module};
  {
    framework::mutex_guard g(m_lock);
    AddLoadedPlugin(entry);
  }
  const HRESULT hr = plugin->Init(this);
  framework::mutex_guard g(m_lock);
  if (SUCCEEDED(hr)) {
    // Listed again at the end: the list runs in the order Inits completed.
    if (TakeLoadedPlugin(plugin, nullptr)) AddLoadedPlugin(entry);
    return true;
  }
  // A failed Init is not undone with Uninit.
  TakeLoadedPlugin(plugin, nullptr);
  plugin->Release();
  platform::free_module(module);
  return false;
}

void CDownloadLib::LoadStartupRecords() {
  framework::mutex_guard g(m_lock);
  for (plugin_record& r : m_records)
    if (r.delay == 0 && !IsLoaded(r.name)) LoadPluginRecord(r);
}

void CDownloadLib::LoadDueRecords() {
  framework::mutex_guard g(m_lock);
  const uint32_t elapsed = platform::tick_count() - m_start_tick;
  for (plugin_record& r : m_records)
    if (!r.tried && r.delay != NEVER_BY_ITSELF && elapsed > r.delay && !IsLoaded(r.name)) LoadPluginRecord(r);
}

HRESULT CDownloadLib::LoadPlugin(int32_t name_length, const char* name, GUID clsid) {
  const std::string plugin_name = text_of(name_length, name);
  plugin_record* record = nullptr;
  {
    framework::mutex_guard g(m_lock);
    for (plugin_record& r : m_records)
      if (r.name == plugin_name) {
        record = &r;
        break;
      }
    if (record) {
      if (platform::parse_guid(record->clsid_text) != clsid) return E_UNEXPECTED;
    } else {
      m_records.push_back({plugin_name, guid_to_text(clsid), NEVER_BY_ITSELF});
      record = &m_records.back();
    }
  }
  return LoadPluginRecord(*record) ? S_OK : E_FAIL;
}

HRESULT CDownloadLib::UnloadPlugin(int32_t name_length, const char* name) {
  const com_ptr<IAsynFrame> _asyn_frame = frame();
  BRISKEN_ASSERT(_asyn_frame, "DownloadLib", 401);
  if (_asyn_frame->IsInFrameThread() == S_FALSE) {
    tagSTRING pair(name_length, name);
    int32_t result = E_FAIL;
    const HRESULT hr =
        _asyn_frame->SendAsynMessage(static_cast<IAsynMessageEvents*>(this), MSG_UNLOAD_PLUGIN, &pair, &result);
    return FAILED(hr) ? hr : result;
  }
  const std::string plugin_name = text_of(name_length, name);
  IDownloadLibPlugin* plugin = nullptr;
  {
    framework::mutex_guard g(m_list_lock);
    for (const loaded_plugin& p : m_loaded)
      if (p.name == plugin_name) plugin = p.plugin;
  }
  if (!plugin) return E_UNEXPECTED;
  UnloadLoadedPlugin(plugin);
  return S_OK;
}

void CDownloadLib::UnloadLoadedPlugin(IDownloadLibPlugin* plugin) {
  // Host lock first: the plug-in's Uninit withdraws its objects under it.
  framework::mutex_guard host(m_lock);
  framework::mutex_guard list(m_list_lock);
  if (std::none_of(m_loaded.begin(), m_loaded.end(), [&](const loaded_plugin& p) { return p.plugin == plugin; }))
    return;
  plugin->Uninit();
  loaded_plugin entry{};
  if (!TakeLoadedPlugin(plugin, &entry)) return;
  entry.plugin->Release();
  can_unload_module(entry.module);
  platform::free_module(entry.module);
}

void CDownloadLib::UnloadAllPlugins() {
  framework::mutex_guard host(m_lock);
  framework::mutex_guard list(m_list_lock);
  while (!m_loaded.empty()) UnloadLoadedPlugin(m_loaded.back().plugin);
}

HRESULT CDownloadLib::EnumPlugins(IStringArraySetter* sink) {
  if (!sink) return E_POINTER;
  std::vector<std::string> names;
  {
    framework::mutex_guard host(m_lock);
    framework::mutex_guard list(m_list_lock);
    for (const loaded_plugin& p : m_loaded) names.push_back(p.name);
  }
  const STRING_ARRAY_EX array(names, false);
  return sink->SetStringArray(array.count, array.items);
}

// --- object registry ---

std::vector<com_ptr<IDownloadLibEvents>> CDownloadLib::SinkSnapshot() {
  // The raiser's own pass ends here, so a sink that registers another object
  // from its event opens a pass of its own.
  std::vector<com_ptr<IDownloadLibEvents>> sinks;
  for (auto it = begin(), e = end(); it != e; ++it) sinks.emplace_back(*it);
  return sinks;
}

void CDownloadLib::FireObjectRegistered(REFGUID id, IUnknown* object) {
  for (const auto& sink : SinkSnapshot()) sink->OnObjectRegistered(id, object);
}

void CDownloadLib::FireObjectUnregistered(REFGUID id, IUnknown* object) {
  for (const auto& sink : SinkSnapshot()) sink->OnObjectUnregistered(id, object);
}

HRESULT CDownloadLib::RegisterObject(REFGUID id, IUnknown* object) {
  if (!object) return E_POINTER;
  com_ptr<IAsynFrame> frame;
  {
    framework::mutex_guard g(m_lock);
    if (m_objects.count(id)) return E_UNEXPECTED;
    object->AddRef();
    m_objects[id] = object;
    if (id == IAsynFrame::iid) {
      // An object that is no frame is published like any other.
      object->QueryInterface(IAsynFrame::iid, frame.put_void());
      if (frame) m_frame = frame;
    }
  }
  // Outside the host lock, as the detach: the frame's delivery lock is never
  // taken while the host lock is held.
  if (frame) {
    frame->AttachFrameEvents(static_cast<IAsynFrameEvents*>(this));
    frame->AttachMessageEvents(static_cast<IAsynMessageEvents*>(this));
  }
  {
    framework::mutex_guard g(m_lock);
    FireObjectRegistered(id, object);
  }
  return S_OK;
}

HRESULT CDownloadLib::UnregisterObject(REFGUID id) {
  IUnknown* object = nullptr;
  com_ptr<IAsynFrame> frame;
  {
    framework::mutex_guard g(m_lock);
    auto it = m_objects.find(id);
    if (it == m_objects.end()) return E_UNEXPECTED;
    object = it->second;
    m_objects.erase(it);
    FireObjectUnregistered(id, object);
    if (id == IAsynFrame::iid && m_frame) {
      frame = m_frame;
      m_frame.reset();
    }
  }
  // Outside the host lock: a detach waits for a delivery in progress, and
  // the host's own message handlers take that lock.
  if (frame) {
    frame->DetachFrameEvents(static_cast<IAsynFrameEvents*>(this));
    frame->DetachMessageEvents(static_cast<IAsynMessageEvents*>(this));
  }
  object->Release();
  return S_OK;
}

HRESULT CDownloadLib::FindObject(REFGUID id, void** out) {
  if (!out) return E_POINTER;
  framework::mutex_guard g(m_lock);
  if (id == ISetting::iid) return GetSettingObject()->QueryInterface(ISetting::iid, out);
  auto it = m_objects.find(id);
  if (it == m_objects.end()) return E_NOINTERFACE;
  return it->second->QueryInterface(id, out);
}

HRESULT CDownloadLib::QueryObject(REFGUID id, void** out) {
  const HRESULT found = FindObject(id, out);
  if (SUCCEEDED(found) || !out) return found;
  plugin_record* record = nullptr;
  {
    framework::mutex_guard g(m_lock);
    auto provider = m_providers.find(id);
    if (provider != m_providers.end())
      for (plugin_record& r : m_records)
        if (r.name == provider->second) {
          record = &r;
          break;
        }
  }
  if (!record) return E_NOINTERFACE;
  LoadPluginRecord(*record);
  return FindObject(id, out);
}

HRESULT CDownloadLib::SyncRegistry(uint32_t, uint32_t, uint32_t) {
  framework::mutex_guard g(m_lock);
  return S_OK;
}

}  // namespace host
