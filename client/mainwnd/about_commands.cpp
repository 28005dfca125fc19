// The menu's about, network-check and update-check commands and the tip
// bar's report link: each opens its popup over the main window.
#include "client/mainwnd/main_wnd.h"
#include "client/views/about_popups.h"

namespace client {

void CMainWnd::OnAbout() { OpenAboutWnd(hwnd()); }

void CMainWnd::OnNetCheck(bool auto_start) {
  OpenNetCheckWnd(hwnd(), static_cast<int64_t>(NextRequestId()), auto_start);
}

void CMainWnd::OnCheckUpdate() { OpenUpdateCheckWnd(hwnd()); }

}  // namespace client
