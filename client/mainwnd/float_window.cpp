// The main window's side of the floating drop window: showing and hiding it.
#include "client/app/app_log.h"
#include "client/app/nimbo_mgr.h"
#include "client/mainwnd/main_wnd.h"
#include "client/views/float_wnd.h"
#include "platform/ui/window.h"

namespace client {

void CMainWnd::OnToggleFloatWindow() {
  CFloatWnd* wnd = FloatWindow();
  if (!wnd) return;
  std::u16string shown;
  if (ui::is_window_visible(wnd->hwnd())) {
    ui::show_window(wnd->hwnd(), ui::SW_HIDE);
    shown = u"0";
  } else {
    ui::show_window(wnd->hwnd(), ui::SW_SHOWNOACTIVATE);
    wnd->UpdateLayered();
    shown = u"1";
  }
  CNimboMgr* mgr = CNimboMgr::Instance();
  if (!mgr || !mgr->SetConfigValue(u"ShowFloat", shown)) app_log("could not store ShowFloat");
}

}  // namespace client
