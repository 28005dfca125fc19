/*
 * Connects the plug-in to its host and disconnects it again. Init fills the shared holders first
 * and then publishes the back agent and the statistics, because the statistics read their stored
 * totals through one of those holders. Uninit withdraws the published objects before the holders
 * go, so the totals can still be written back. Between the two calls, the registration callbacks
 * refill or drop the transfer layer and peer configuration holders. The published objects sit in
 * file-level pointers, so each successful Init must be matched by an Uninit before the next.
 */
#include "netrelay/plugin/download_lib_plugin.h"

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/net_log.h"
#include "netrelay/plugin/back_agent.h"
#include "netrelay/plugin/engine_interfaces.h"
#include "netrelay/plugin/object_counters.h"
#include "netrelay/plugin/p2p_statistic.h"
#include "netrelay/protocol/config_tcp_handler.h"
#include "netrelay/sim_class/asyn_io_manager.h"
#include "netrelay/sim_class/download_lib.h"
#include "netrelay/sim_class/p2p_transfer_layer.h"
#include "netrelay/sim_class/peer_conf.h"
#include "netrelay/sim_class/setting.h"
#include "netrelay/sim_class/stat_data.h"
#include "platform/module_lock.h"

namespace netrelay {
namespace {

net_logger& log() {
  static net_logger l("BackendAgentPlugin");
  return l;
}

// The published objects, one reference each, from Init to Uninit.
CBackAgent* m_pBackAgent = nullptr;
CP2pStatistic* m_pP2pStatistic = nullptr;

// Releases the last reference of a published object and reports a leak.
template <class T>
void release_last(T*& object) {
  const ULONG ref = object->Release();
  NR_ASSERT(ref == 0 && "某 COM 指针 Release 之后引用计数不为0!");
  object = nullptr;
}

}  // namespace

// Each live object holds the module lock, so DllCanUnloadNow answers S_FALSE until the destructor
// gives it back.
CDownloadLibPlugin::CDownloadLibPlugin() { platform::module_lock(); }
CDownloadLibPlugin::~CDownloadLibPlugin() { platform::module_unlock(); }

HRESULT CDownloadLibPlugin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // IDownloadLibEvents is refused here; Init hands that base to the host by a direct cast.
  // IUnknown is answered through the IDownloadLibPlugin base, so a caller comparing identities
  // sees one pointer.
  if (riid != IID_IUnknown && riid != IDownloadLibPlugin::iid) return E_NOINTERFACE;
  *ppv = static_cast<IDownloadLibPlugin*>(this);
  AddRef();
  return S_OK;
}

ULONG CDownloadLibPlugin::Release() {
  // The count is kept in a local because m_dwRef no longer exists after delete this.
  const ULONG n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}

HRESULT CDownloadLibPlugin::GetReserved(int32_t* value) {
  if (value) *value = 0;
  return S_OK;
}

HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  NR_LOG_AT(log(), info, this, "Init...");
  NR_ASSERT(host && "pDownloadLib");
  if (!host) return E_FAIL;
  set_download_lib(host);

  // Attached ahead of the lookups below, so an engine object published later can arrive through
  // OnObjectRegistered.
  HRESULT hr = host->AttachEvents(static_cast<IDownloadLibEvents*>(this));
  NR_ASSERT(SUCCEEDED(hr));

  com_ptr<IAsynIoFrame> frame;
  hr = host->QueryObject(IAsynIoFrame::iid, frame.put_void());
  NR_ASSERT(SUCCEEDED(hr));
  asyn_io_manager::create(frame.get());

  com_ptr<IUnknown> store_object;
  com_ptr<IStatData> store;
  hr = host->QueryObject(OBJID_StatData, store_object.put_void());
  // hr takes the second result only if an object was found, so the assertion below covers a
  // failure of either step.
  if (store_object) hr = store_object->QueryInterface(IStatData::iid, store.put_void());
  NR_ASSERT(SUCCEEDED(hr));
  stat_data::create(store.get());

  com_ptr<ISetting> settings;
  hr = host->QueryObject(ISetting::iid, settings.put_void());
  NR_ASSERT(SUCCEEDED(hr));
  setting::create(settings.get());

  com_ptr<IP2pTransferLayer> layer;
  // The layer may not be published yet, so its absence is not asserted; OnObjectRegistered calls
  // create again when it appears.
  host->FindObject(IP2pTransferLayer::iid, layer.put_void());
  p2p_transfer_layer::create(layer.get());

  // The engine's store for the configuration answer, when it is there already.
  com_ptr<IPeerConf> conf;
  host->FindObject(IPeerConf::iid, conf.put_void());
  if (conf) peer_conf::create(conf.get());

  config_tcp_handler::create()->start();

  NR_ASSERT(!m_pBackAgent);
  m_pBackAgent = new CBackAgent();
  m_pBackAgent->Init(host);
  host->RegisterObject(IBackAgent::iid, static_cast<IBackAgent*>(m_pBackAgent));

  m_pP2pStatistic = new CP2pStatistic();
  // Loaded before it is registered, so a caller that finds the object already sees the stored
  // totals. It needs the stat_data holder created above.
  m_pP2pStatistic->load();
  host->RegisterObject(IP2pStatistic::iid, static_cast<IP2pStatistic*>(m_pP2pStatistic));

  NR_LOG_AT(log(), info, this, "Init ok");
  return S_OK;
}

HRESULT CDownloadLibPlugin::Uninit() {
  NR_LOG_AT(log(), info, this, "backend_agnet uninit...");
  IDownloadLib* host = download_lib();
  // The null checks let Uninit run after an Init that refused a null host.
  if (m_pBackAgent) {
    if (host) host->UnregisterObject(IBackAgent::iid);
    m_pBackAgent->Uninit();
    release_last(m_pBackAgent);
  }
  // The client goes with the back agent; this covers an agent that never came.
  config_tcp_handler::destroy();
  if (m_pP2pStatistic) {
    if (host) host->UnregisterObject(IP2pStatistic::iid);
    // Must come before stat_data::destroy: without that holder, save adds up the totals in memory
    // but writes nothing.
    m_pP2pStatistic->save();
    release_last(m_pP2pStatistic);
  }
  if (host) {
    const HRESULT hr = host->DetachEvents(static_cast<IDownloadLibEvents*>(this));
    NR_ASSERT(SUCCEEDED(hr));
  }
  p2p_transfer_layer::destroy();
  setting::destroy();
  stat_data::destroy();
  peer_conf::destroy();
  asyn_io_manager::destroy();
  set_download_lib(nullptr);
  NR_LOG_AT(log(), info, this, object_counters_line());
  return S_OK;
}

HRESULT CDownloadLibPlugin::OnObjectRegistered(REFGUID id, IUnknown* object) {
  if (!object) return 0;
  if (id == IP2pTransferLayer::iid) {
    com_ptr<IP2pTransferLayer> layer;
    object->QueryInterface(IP2pTransferLayer::iid, layer.put_void());
    NR_ASSERT(layer && "pP2pTransferLayer");
    if (layer) p2p_transfer_layer::create(layer.get());
  } else if (id == IPeerConf::iid) {
    com_ptr<IPeerConf> conf;
    object->QueryInterface(IPeerConf::iid, conf.put_void());
    if (conf) peer_conf::create(conf.get());
  }
  return 0;
}

HRESULT CDownloadLibPlugin::OnObjectUnregistered(REFGUID id, IUnknown*) {
  if (id == IP2pTransferLayer::iid) {
    if (p2p_transfer_layer* holder = p2p_transfer_layer::instance()) holder->drop();
  } else if (id == IPeerConf::iid) {
    if (peer_conf* holder = peer_conf::instance()) holder->drop();
  }
  return 0;
}

HRESULT CDownloadLibPlugin::OnAfterStartAsynFrameThread() {
  NR_LOG_AT(log(), info, this, "OnAfterStartAsynFrameThread");
  NR_LOG_AT(log(), info, this, "OnAfterStartAsynFrameThread Ok");
  return 0;
}

HRESULT CDownloadLibPlugin::OnBeforeStopAsynFrameThread() {
  NR_LOG_AT(log(), info, this, "OnBeforeStopAsynFrameThread");
  NR_LOG_AT(log(), info, this, "OnBeforeStopAsynFrameThread Ok");
  return 0;
}

}  // namespace netrelay
