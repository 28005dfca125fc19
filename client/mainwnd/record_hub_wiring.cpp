// The main window's record hub: made at creation, given the logic's task
// calls and a poster back to this window, and the task factory's queue.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/app/logic_services.h"
#include "client/app/nimbo_mgr.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/transfer/task_tip_wnd.h"
#include "client/views/float_wnd.h"
#include "platform/ui/message_queue.h"

namespace client {
namespace {

// The hub's floating window: owns the window object, which may outlive its
// window (closed with the hub's, or by the window layer); every call then
// does nothing. Opens the task tip over the main window's transfer pane.
class float_wnd_adapter : public float_window, public float_wnd_owner {
 public:
  explicit float_wnd_adapter(CMainWnd& wnd) : m_wnd(wnd), m_float(std::make_unique<CFloatWnd>(this)) {}

  bool Create(const ui::RECT& rect, bool visible) {
    return m_float->Create(visible ? ui::WS_VISIBLE : 0, rect, nullptr);
  }
  CFloatWnd* window() const { return m_float->hwnd() && ui::is_window(m_float->hwnd()) ? m_float.get() : nullptr; }

  // float_window
  bool IsBusy() override { return m_float->busy(); }
  void SetBusy(bool busy) override { m_float->SetBusy(busy); }
  void AddBytes(uint64_t bytes_per_second) override {
    if (window()) m_float->AddBytes(static_cast<int>(std::min<uint64_t>(bytes_per_second, INT32_MAX)));
  }
  void ResetSpeed() override { m_float->ResetSpeed(); }
  void UpdateLayered() override {
    if (window()) m_float->UpdateLayered();
  }
  void CloseTaskTip() override { m_float->CloseTaskTip(); }
  void Close() override {
    if (window()) ui::post_message(m_float->hwnd(), ui::WM_CLOSE, 0, 0);
  }

  // float_wnd_owner
  bool RunningListShown() override {
    const CRightPartWnd* pane = m_wnd.transfer_pane();
    return pane && pane->attached() && pane->shown() && pane->running_tab();
  }
  ui::HWND OpenTaskTip(ui::HWND parent, const ui::RECT& rect) override {
    CTaskTipWnd* tip = CTaskTipWnd::Open(m_wnd.transfer_pane(), parent, rect);
    return tip ? tip->hwnd() : nullptr;
  }

 private:
  CMainWnd& m_wnd;
  std::unique_ptr<CFloatWnd> m_float;
};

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
  std::unique_ptr<float_window> CreateFloatWnd(const ui::RECT& rect, bool visible) override {
    auto adapter = std::make_unique<float_wnd_adapter>(m_wnd);
    if (!adapter->Create(rect, visible)) return nullptr;
    return adapter;
  }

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

CFloatWnd* CMainWnd::FloatWindow() const {
  CRecordWnd* hub = records();
  auto* adapter = hub ? dynamic_cast<float_wnd_adapter*>(hub->FloatWnd()) : nullptr;
  return adapter ? adapter->window() : nullptr;
}

}  // namespace client
