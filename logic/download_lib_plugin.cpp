#include "logic/download_lib_plugin.h"

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "framework/setting.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/nimbo_db.h"
#include "logic/nimbo_logic.h"
#include "platform/module_lock.h"

namespace logic {
namespace {

// The process-wide holders of the host and its frame, from Init to Uninit
// (or to the failure of Init): a module may stay mapped after it is freed,
// and a holder that outlived its host would release a dead object.
com_ptr<IDownloadLib>& process_host() {
  static com_ptr<IDownloadLib> s_host;
  return s_host;
}
com_ptr<IAsynFrame>& process_frame() {
  static com_ptr<IAsynFrame> s_frame;
  return s_frame;
}

using dispatcher_singleton = framework::singleton_ex<task_dispatcher>;

}  // namespace

CDownloadLibPlugin::CDownloadLibPlugin() { platform::module_lock(); }
CDownloadLibPlugin::~CDownloadLibPlugin() { platform::module_unlock(); }

HRESULT CDownloadLibPlugin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IDownloadLibPlugin::iid) *ppv = static_cast<IDownloadLibPlugin*>(this);
  else if (riid == IDownloadLibEvents::iid) *ppv = static_cast<IDownloadLibEvents*>(this);
  else return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CDownloadLibPlugin::AddRef() { return ++m_dwRef; }

ULONG CDownloadLibPlugin::Release() {
  ULONG n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}

HRESULT CDownloadLibPlugin::GetReserved(int32_t* value) {
  if (value) *value = 0;
  return S_OK;
}

HRESULT CDownloadLibPlugin::QueryReserved() { return 1; }

HRESULT CDownloadLibPlugin::Init(IDownloadLib* host) {
  if (!host) return E_POINTER;
  m_host = host;
  process_host() = host;
  host->QueryObject(IAsynFrame::iid, process_frame().put_void());
  if (start()) return S_OK;
  stop();
  return E_FAIL;
}

HRESULT CDownloadLibPlugin::Uninit() {
  stop();
  return S_OK;
}

bool CDownloadLibPlugin::start() {
  // The frame client: the host's frame and settings objects must both exist.
  m_factory = true;
  if (!framework::BaseComFactory::Create(m_host.get())) return false;

  if (FAILED(m_host->AttachEvents(static_cast<IDownloadLibEvents*>(this)))) return false;
  m_attached = true;

  framework::setting::create(framework::BaseComFactory::Instance()->m_spSetting.get());
  m_setting = true;

  m_logic = new CNimboLogic();
  if (FAILED(m_host->RegisterObject(INimboLogic::iid, static_cast<INimboLogic*>(m_logic)))) return false;
  m_logic_published = true;
  if (FAILED(m_host->RegisterObject(INimboLogic2::iid, static_cast<INimboLogic2*>(m_logic)))) return false;
  m_logic2_published = true;

  m_db = new CNimboDB();
  if (FAILED(m_host->RegisterObject(INimboDB::iid, m_db))) return false;
  m_db_published = true;

  // Later parts join here in this order: the hashing service, the transfer
  // record cache and the HTTP engine singletons; libcurl and the engine's
  // worker thread; the handler pools.

  dispatcher_singleton::acquire();
  m_dispatcher = true;
  dispatcher_singleton::instance()->set_logic(m_logic);
  if (FAILED(framework::asyn_io_frame::instance()->set_timer(dispatcher_singleton::instance(), TICK_TIMER_ID,
                                                            TICK_MILLISECONDS, true)))
    return false;
  m_ticking = true;

  // Later parts join here in this order: the restore loader, the token
  // keeper, the network diagnosis (with its init), the JSON parse pool and
  // the per-user database owner.
  return true;
}

void CDownloadLibPlugin::stop() {
  // Later parts leave here first, newest first: the JSON parse pool, the
  // network diagnosis (its handlers released), the token keeper and the
  // restore loader.

  if (m_ticking || m_dispatcher) {
    // Kills the tick before the scheduler goes.
    framework::asyn_io_frame::instance()->frame()->KillAllTimers(dispatcher_singleton::instance()->timer_sink());
    m_ticking = false;
  }
  if (m_dispatcher) {
    dispatcher_singleton::instance()->set_logic(nullptr);
    dispatcher_singleton::release();
    m_dispatcher = false;
  }

  // Then the handler pools; the HTTP engine's worker thread and libcurl; the
  // engine, transfer record cache and hashing service singletons.

  if (m_logic2_published) m_host->UnregisterObject(INimboLogic2::iid);
  if (m_logic_published) m_host->UnregisterObject(INimboLogic::iid);
  m_logic_published = m_logic2_published = false;
  if (m_logic) m_logic->Release();
  m_logic = nullptr;
  if (m_db_published) m_host->UnregisterObject(INimboDB::iid);
  m_db_published = false;
  if (m_db) m_db->Release();
  m_db = nullptr;

  if (m_factory) delete framework::BaseComFactory::s_Instance;
  m_factory = false;

  // Then the per-user database owner goes, and the settings client.
  if (m_setting) framework::setting::destroy();
  m_setting = false;

  if (m_attached) m_host->DetachEvents(static_cast<IDownloadLibEvents*>(this));
  m_attached = false;
  framework::asyn_io_frame::destroy_instance();
  process_frame().reset();
  process_host().reset();
}

}  // namespace logic
