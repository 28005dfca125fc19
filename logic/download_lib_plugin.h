// The logic plug-in's entry object: Init starts the whole logic on the frame
// thread and publishes its objects with the host; Uninit takes it down again.
#pragma once

#include <atomic>

#include "framework/interfaces/host_interfaces.h"

namespace logic {

inline constexpr CLSID CLSID_DownloadLibPlugin = make_guid("{64A1551C-3EF9-42EB-ABE2-77459816A02C}");

class CNimboLogic;
class CNimboDB;

class CDownloadLibPlugin : public IDownloadLibPlugin, public IDownloadLibEvents {
 public:
  CDownloadLibPlugin();
  CDownloadLibPlugin(const CDownloadLibPlugin&) = delete;
  CDownloadLibPlugin& operator=(const CDownloadLibPlugin&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetReserved(int32_t* value) override;
  // On the frame thread. Any step that fails undoes the earlier ones and
  // Init answers E_FAIL: nothing stays published or running.
  HRESULT Init(IDownloadLib* host) override;
  // On the frame thread, after a successful Init.
  HRESULT Uninit() override;
  HRESULT QueryReserved() override;

  HRESULT OnObjectRegistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnObjectUnregistered(REFGUID, IUnknown*) override { return S_OK; }
  HRESULT OnAfterStartAsynFrameThread() override { return S_OK; }
  HRESULT OnBeforeStopAsynFrameThread() override { return S_OK; }

 private:
  virtual ~CDownloadLibPlugin();
  bool start();
  // Takes down whatever start() has set up, newest first.
  void stop();

  std::atomic<ULONG> m_dwRef{1};
  com_ptr<IDownloadLib> m_host;  // released when the object goes, not in Uninit
  CNimboLogic* m_logic = nullptr;  // one reference
  CNimboDB* m_db = nullptr;        // one reference
  // What start() got to.
  bool m_factory = false;
  bool m_attached = false;
  bool m_setting = false;
  bool m_logic_published = false;
  bool m_logic2_published = false;
  bool m_db_published = false;
  bool m_hashing = false;
  bool m_record_cache = false;
  bool m_engine = false;
  bool m_pools = false;
  bool m_dispatcher = false;
  bool m_ticking = false;
  bool m_boot_loader = false;
  bool m_token_keeper = false;
  bool m_user_databases = false;
  bool m_parse_pool = false;
};

}  // namespace logic
