// Transfer progress and task results on the main window's items.
#include <memory>

#include "client/app/app_log.h"
#include "client/app/logic_events.h"
#include "client/base/client_records.h"
#include "client/mainwnd/main_wnd.h"

namespace client {

ui::LRESULT CMainWnd::OnTaskProgress(ui::WPARAM, ui::LPARAM lp) {
  std::unique_ptr<TaskProgressMsg> msg(reinterpret_cast<TaskProgressMsg*>(lp));
  return 1;
}

ui::LRESULT CMainWnd::OnTaskState(ui::WPARAM, ui::LPARAM lp) {
  std::unique_ptr<TaskStateMsg> msg(reinterpret_cast<TaskStateMsg*>(lp));
  app_log("not built yet: task results");
  return 1;
}

}  // namespace client
