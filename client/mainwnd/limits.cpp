// The limit popups' call sites: the cache-full box before a download into
// the cache, the cloud-space-full dialog of the upload, the space-task page,
// and the countdown before the automatic shutdown.
#include <cstdint>
#include <string>

#include "client/app/nimbo_mgr.h"
#include "client/base/system_queries.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/right_part_wnd.h"
#include "client/views/limit_popups.h"
#include "client/views/popups.h"
#include "client/views/tishi.h"
#include "platform/install_config.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/power.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace client {

namespace {
constexpr UINT IDM_EXIT = 32820;
constexpr uint32_t IDS_CACHE_STILL_FULL = 1099;
}  // namespace

std::u16string CMainWnd::SpaceTaskPage() const {
  const auto host = platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_TASK_HOST);
  return space_task_page(host ? *host : std::string());
}

void CMainWnd::RunAutoShutdown() {
  // Failed rows stay for the user to see after the restart.
  if (m_pane) m_pane->CancelAll(false, false);
  if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->SetConfigValue(u"AutoShutDown", u"0");
  ui::bring_window_to_top(hwnd());
  ui::set_foreground_window(hwnd());
  CAutoShutdownTipDlg box(hwnd());
  if (box.DoModal() == ui::IDOK) {
    ui::post_message(hwnd(), ui::WM_COMMAND, IDM_EXIT, 0);
    ui::shutdown_windows();
  } else {
    m_autoShutdown = false;
  }
}

bool CMainWnd::MakeCacheRoom(int64_t size) {
  if (get_disk_free_space(m_fileCacheFolder) >= size) return true;
  CCacheLimitMsgDlg box(ui::load_string(IDS_CACHE_FULL), hwnd());
  box.cache_folder = m_fileCacheFolder;
  box.spared = CacheCopiesToKeep();
  if (box.DoModal() != ui::IDOK) return false;
  if (get_disk_free_space(m_fileCacheFolder) >= size) return true;
  TiShiMsgBoxIdMain(IDS_CACHE_STILL_FULL, TISHI_OK_ONLY);
  return false;
}

void CMainWnd::ShowCapacityLimit() {
  CCapactiyLimitDlg dlg;
  dlg.task_page = SpaceTaskPage();
  dlg.DoModal(hwnd());
}

}  // namespace client
