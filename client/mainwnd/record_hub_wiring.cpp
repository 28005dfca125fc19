// The main window's record hub: made at creation, given the logic's task
// calls and a poster back to this window, and the task factory's queue.
#include <memory>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/logic_services.h"
#include "client/app/nimbo_mgr.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "platform/ui/message_queue.h"

namespace client {
namespace {

class main_hub_host : public record_hub_host {
 public:
  explicit main_hub_host(CMainWnd& wnd) : m_wnd(wnd) {}

  void CancelTask(int64_t task_id) override {
    if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->CancelTask(task_id, 1);
  }
  void PauseTask(int64_t task_id) override {
    CNimboMgr* mgr = CNimboMgr::Instance();
    if (mgr && mgr->logic()) mgr->logic()->PauseTask(task_id);
  }
  bool FolderDownloadsBusy() override { return m_wnd.FolderDownloadsBusy(); }
  void Log(std::string_view line) override { app_log(std::string(line)); }
  // The floating window comes with its own window; until then the hub
  // does without.
  std::unique_ptr<float_window> CreateFloatWnd(const ui::RECT&, bool) override { return nullptr; }

 private:
  CMainWnd& m_wnd;
};

}  // namespace

void CMainWnd::CreateRecordHub() {
  m_taskLogic = std::make_unique<nimbo_task_logic>();
  m_hubHost = std::make_unique<main_hub_host>(*this);
  record_hub_parts parts;
  parts.logic = m_taskLogic.get();
  const ui::HWND self = hwnd();
  parts.post_state = [self](std::unique_ptr<TaskStateMsg> msg) {
    TaskStateMsg* raw = msg.release();
    if (!ui::post_message(self, WM_TASK_STATE, 0, reinterpret_cast<ui::LPARAM>(raw))) delete raw;
  };
  parts.host = m_hubHost.get();
  parts.pane = m_pane.get();
  auto hub = std::make_unique<CRecordWnd>(parts);
  if (!hub->CreateRecordWindow(hwnd())) {
    app_log("the record window could not be made");
    return;
  }
  m_records = hub.release();  // its window owns it now
  m_recordsWnd = m_records->hwnd();
  CTaskFactory::Instance().SetHub(m_records);
}

// The hub's window is owned by this one and may be gone already (owned
// windows go first); the hub then unhooked and deleted itself.
void CMainWnd::DestroyRecordHub() {
  m_records = nullptr;
  if (m_recordsWnd && ui::is_window(m_recordsWnd)) ui::destroy_window(m_recordsWnd);
  m_recordsWnd = nullptr;
}

CRecordWnd* CMainWnd::records() const {
  return m_recordsWnd && ui::is_window(m_recordsWnd) ? m_records : nullptr;
}

}  // namespace client
