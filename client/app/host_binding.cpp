/*
 * Loads the component host, collects its objects and publishes them in g_binding, then takes
 * everything down in reverse when the use count returns to 0. Loading works on local variables and
 * unloading moves the state out first, so g_binding_mutex is held only for the exchange. The
 * accessors lock just to read a pointer; the lock does not keep the object alive after they
 * return.
 */
#include "client/app/host_binding.h"

#include <atomic>
#include <mutex>

#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/stat_client.h"
#include "framework/setting.h"
#include "platform/module.h"
#include "platform/program_info.h"

namespace client {

namespace {

constexpr char HOST_MODULE_NAME[] = "kdm.dll";

std::atomic<int32_t> g_use_count{0};
DownloadService* g_token = nullptr;

// Loading and unloading run on one thread; the lock keeps the accessors'
// reads whole for the others.
std::mutex g_binding_mutex;
struct binding_state {
  platform::module_handle module = nullptr;
  com_ptr<IDownloadLib> host;
  com_ptr<INimboLogic> logic;
  com_ptr<INimboDB> database;
  com_ptr<ISetting> setting;
  // Owned here as a plain pointer and deleted by unload_component_host.
  nimbo_db_holder* db_holder = nullptr;
  NimboLogicEvents* sink = nullptr;  // one reference
} g_binding;

}  // namespace

void AcquireHostBinding() {
  if (!g_token) g_token = new DownloadService();
  // The load's result is not kept: after a failed load the count stays raised, and further
  // acquires do not try again until it has dropped to 0.
  if (++g_use_count <= 1) load_component_host();
}

int ReleaseHostBinding() {
  if (!g_token) g_token = new DownloadService();
  if (--g_use_count == 0) {
    unload_component_host();
    delete g_token;
    g_token = nullptr;
    stat_client::instance().release();
  }
  return 1;
}

int32_t HostBindingCount() { return g_use_count.load(); }

int load_component_host() {
  const std::string path = platform::program_directory() + "/" + platform::native_module_name(HOST_MODULE_NAME);
  platform::module_handle module = platform::load_module(path);
  if (!module) return -1;

  com_ptr<IDownloadLib> host;
  // A failure here does not end the load: the library stays held, the object pointers stay empty
  // and the result is still 0.
  if (FAILED(platform::create_instance_from_module(module, CLSID_DownloadLib, IDownloadLib::iid, host.put_void())))
    host.reset();
  com_ptr<INimboLogic> logic;
  com_ptr<INimboDB> database;
  com_ptr<ISetting> setting;
  if (host) {
    // Must precede the queries, since starting the host is what brings up the logic they ask for.
    host->Start(0, nullptr);  // the default plug-in list: the logic
    if (FAILED(host->QueryObject(INimboLogic::iid, logic.put_void()))) logic.reset();
    if (FAILED(host->QueryObject(INimboDB::iid, database.put_void()))) database.reset();
    if (FAILED(host->QueryObject(ISetting::iid, setting.put_void()))) setting.reset();
  }
  // The manager and the database holder are made even from null pointers; the settings wrapper
  // only from a real object.
  CNimboMgr::Create(logic.get());
  auto* holder = new nimbo_db_holder(database.get());
  if (setting) framework::setting::create(setting.get());

  NimboLogicEvents* sink = NimboLogicEvents::CreateInstance();
  if (sink && logic) logic->Advise(sink);

  // Taken after the last call into the host: the mutex is not recursive, so an accessor called
  // from within Start or Advise would otherwise deadlock. Until this point the accessors answer
  // null.
  std::lock_guard<std::mutex> g(g_binding_mutex);
  g_binding.module = module;
  g_binding.host = std::move(host);
  g_binding.logic = std::move(logic);
  g_binding.database = std::move(database);
  g_binding.setting = std::move(setting);
  g_binding.db_holder = holder;
  g_binding.sink = sink;
  return 0;
}

int unload_component_host() {
  binding_state taken;
  {
    std::lock_guard<std::mutex> g(g_binding_mutex);
    taken.module = g_binding.module;
    taken.host = std::move(g_binding.host);
    taken.logic = std::move(g_binding.logic);
    taken.database = std::move(g_binding.database);
    taken.setting = std::move(g_binding.setting);
    taken.db_holder = g_binding.db_holder;
    taken.sink = g_binding.sink;
    // From here the accessors answer null, while the teardown goes on with the local copy.
    g_binding = binding_state{};
  }
  CNimboMgr::Destroy();
  delete taken.db_holder;
  framework::setting::destroy();
  // Each object is reset by hand because the destructor of `taken` runs only at return, after the
  // library may have been freed, and a Release then would call into unmapped code.
  taken.setting.reset();
  if (taken.sink) {
    // Detached while the logic still exists; only then is the reference held since loading
    // dropped.
    if (taken.logic) taken.logic->Unadvise(taken.sink);
    taken.sink->Release();
  }
  taken.database.reset();
  taken.logic.reset();
  if (taken.host) {
    taken.host->Stop();
    taken.host.reset();
  }
  // By now the binding's own references are gone, so they cannot keep the library from agreeing to
  // unload.
  if (!taken.module) return 0;
  // A library without the export is never freed.
  const bool may_unload = platform::module_symbol(taken.module, "DllCanUnloadNow") &&
                          platform::module_can_unload_now(taken.module) == S_OK;
  return may_unload && platform::free_module(taken.module) ? 1 : 0;
}

IDownloadLib* bound_host() {
  std::lock_guard<std::mutex> g(g_binding_mutex);
  return g_binding.host.get();
}

INimboLogic* bound_logic() {
  std::lock_guard<std::mutex> g(g_binding_mutex);
  return g_binding.logic.get();
}

ISetting* bound_setting() {
  std::lock_guard<std::mutex> g(g_binding_mutex);
  return g_binding.setting.get();
}

// After a successful load this is non-null even without a database object, because the holder is
// created either way.
nimbo_db_holder* bound_database() {
  std::lock_guard<std::mutex> g(g_binding_mutex);
  return g_binding.db_holder;
}

NimboLogicEvents* bound_event_sink() {
  std::lock_guard<std::mutex> g(g_binding_mutex);
  return g_binding.sink;
}

}  // namespace client
