// Handlers of the events other threads and windows post to the main window.
#include "client/app/app_log.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"

namespace client {

// The logic's start-up is done: the scheduler may start records.
void CMainWnd::OnSpeedLimits() {
  if (CRecordWnd* hub = records()) hub->SetEnabled(true);
}

void CMainWnd::AddDebugRow(int64_t id, int32_t error, const std::u16string& what, const std::u16string&) {
  app_log("not built yet: debug list row " + std::to_string(id) + " " + std::to_string(error) + " " +
          std::string(what.begin(), what.end()));
}

}  // namespace client
