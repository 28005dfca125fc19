#include "logic/download_lib_plugin.h"

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/asyn_protocal_parser.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/com_utility/singleton.h"
#include "framework/setting.h"
#include "framework/device_id.h"
#include "logic/dispatcher/boot_loader.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/asyn_calc_hash.h"
#include "logic/debug/debug_dispatcher.h"
#include "logic/download_record_cache.h"
#include "logic/dispatcher/token_keeper.h"
#include "logic/http_handler_base.h"
#include "logic/multi_http_manager.h"
#include "logic/protocol/handler_pools.h"
#include "logic/store/sync_database.h"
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
using token_keeper_singleton = framework::singleton_ex<token_keeper>;
using parse_pool_singleton = framework::singleton_ex<framework::asyn_protocal_parser>;

// The handlers' links to the rest of the logic, for the life of the keeper.
void install_handler_hooks(task_dispatcher* d, token_keeper* keeper) {
  handler_hooks& hooks = http_handler_hooks();
  hooks.send_stat = [d](const transfer_stat_record& r) { d->send_transfer_stat(r); };
  hooks.token_rejected = [keeper] {
    if (!keeper->is_refreshing()) keeper->refresh();
  };
  hooks.device_id = [] {
    std::string id;
    return framework::get_device_id(id) ? id : std::string();
  };
  hooks.access_token = [keeper] { return keeper->get_access_token(); };
}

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

  asyn_calc_hash::acquire();
  m_hashing = true;
  download_record_cache::acquire();
  m_record_cache = true;
  multi_http_manager::start_engine();
  m_engine = true;
  if (!multi_http_manager::instance() || multi_http_manager::instance()->is_finished()) return false;

  create_handler_pools();
  m_pools = true;

  dispatcher_singleton::acquire();
  m_dispatcher = true;
  task_dispatcher* d = dispatcher_singleton::instance();
  d->set_logic(m_logic);
  framework::asyn_io_frame::instance()->frame()->KillTimer(d->timer_sink(), TICK_TIMER_ID);
  if (FAILED(framework::asyn_io_frame::instance()->set_timer(d, TICK_TIMER_ID, TICK_MILLISECONDS, true))) return false;
  m_ticking = true;

  boot_loader::acquire();
  m_boot_loader = true;
  boot_loader::instance()->set_dispatcher(d);
  token_keeper_singleton::acquire();
  m_token_keeper = true;
  token_keeper* keeper = token_keeper_singleton::instance();
  keeper->set_dispatcher(d);
  d->set_token_keeper(keeper);
  install_handler_hooks(d, keeper);

  // The network check: its timer only; it makes its probes when a check starts.
  debug_dispatcher::acquire();
  debug_dispatcher::instance()->init();
  parse_pool_singleton::acquire();
  m_parse_pool = true;
  SyncDatabase::acquire();
  m_user_databases = true;
  return true;
}

void CDownloadLibPlugin::stop() {
  // Listings still parsing are dropped with the pool; the network check
  // (its handlers released) leaves next.
  if (m_parse_pool) parse_pool_singleton::release();
  m_parse_pool = false;
  if (debug_dispatcher* check = debug_dispatcher::instance()) {
    check->release_handlers();
    debug_dispatcher::release();
  }

  if (m_token_keeper) {
    http_handler_hooks() = {};
    if (task_dispatcher* d = dispatcher_singleton::instance()) d->set_token_keeper(nullptr);
    token_keeper_singleton::instance()->set_dispatcher(nullptr);
    token_keeper_singleton::release();
    m_token_keeper = false;
  }
  if (m_boot_loader) {
    boot_loader::instance()->set_dispatcher(nullptr);
    boot_loader::release();
  }
  m_boot_loader = false;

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

  if (m_pools) destroy_handler_pools();
  m_pools = false;
  // No libcurl call is in flight once the worker has ended.
  if (m_engine) multi_http_manager::stop_engine();
  m_engine = false;
  if (m_record_cache) download_record_cache::release();
  m_record_cache = false;
  if (m_hashing) asyn_calc_hash::release();
  m_hashing = false;

  // The logic object may outlive us in a client's hands: it lets go of the
  // frame now, and later calls on it do nothing.
  if (m_logic) m_logic->close();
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

  // Then the per-user database owner goes (closing the user's databases),
  // and the settings client.
  if (m_user_databases) SyncDatabase::release();
  m_user_databases = false;
  if (m_setting) framework::setting::destroy();
  m_setting = false;

  if (m_attached) m_host->DetachEvents(static_cast<IDownloadLibEvents*>(this));
  m_attached = false;
  framework::asyn_io_frame::destroy_instance();
  process_frame().reset();
  process_host().reset();
}

}  // namespace logic
