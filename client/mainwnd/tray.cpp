// The tray icon with its online and offline faces, the network monitor and
// its state, the tray menu, and the log-out that starts the program again.
#include <optional>
#include <string>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/app_startup.h"
#include "client/app/autostart.h"
#include "client/app/logic_events.h"
#include "client/app/sign_in_flow.h"
#include "client/kit/window_support.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/views/tishi.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/tray.h"

namespace client {

namespace {

constexpr uint32_t IDS_ONLINE_TIP = 1100;
constexpr uint32_t IDS_OFFLINE_TIP = 1029;
constexpr uint32_t IDS_VERSION = 143;
constexpr uint32_t IDS_LOGOUT_ASK = 1023;
constexpr UINT IDM_SHOW_MAIN_WINDOW = 32814;
constexpr UINT IDM_AUTOSTART = 32830;
// Position of the tray's pop-up within the main menu, not a command id.
constexpr size_t kTrayPopup = 3;
// The tray notification carries the mouse message in its LPARAM; these are the two values
// OnTrayNotify acts on.
constexpr ui::LPARAM kLeftDown = 0x0201;
constexpr ui::LPARAM kRightUp = 0x0205;

// Detaches the child so that it can outlive this process. True only means that it was started.
bool spawn_detached(const std::vector<std::string>& argv) {
  auto child = platform::child_process::spawn(argv);
  if (!child) return false;
  child->detach();
  return true;
}

}  // namespace

// ---- the icon -------------------------------------------------------------------------------------

bool CMainWnd::AddTrayIcon(const ui::image_ptr& icon) {
  // The tip is chosen by comparing image pointers with the two loaded faces, so an icon that is
  // null or neither of them gets an empty tip.
  std::u16string tip;
  if (icon && icon == m_trayOnline) tip = ui::load_string(IDS_ONLINE_TIP);
  else if (icon && icon == m_trayOffline) tip = ui::load_string(IDS_OFFLINE_TIP);
  return ui::add_tray_icon({hwnd(), kTrayIconId, ui::NIF_MESSAGE | ui::NIF_ICON | ui::NIF_TIP, WM_TRAY_NOTIFY, icon, tip});
}

bool CMainWnd::ModifyTrayIcon(const ui::image_ptr& icon) {
  std::u16string tip;
  if (icon && icon == m_trayOnline) tip = ui::load_string(IDS_ONLINE_TIP);
  else if (icon && icon == m_trayOffline) tip = ui::load_string(IDS_OFFLINE_TIP);
  // Leaves out NIF_MESSAGE, unlike AddTrayIcon: the callback message set when the icon was added
  // stays in force.
  return ui::modify_tray_icon({hwnd(), kTrayIconId, ui::NIF_ICON | ui::NIF_TIP, 0, icon, tip});
}

bool CMainWnd::DeleteTrayIcon() { return ui::delete_tray_icon(hwnd(), kTrayIconId); }

// A restarted taskbar has lost its icons. A leftover one is deleted first, with the result
// ignored, and the icon is added again with the face for the current state.
void CMainWnd::OnTaskbarCreated() {
  DeleteTrayIcon();
  AddTrayIcon(TrayFace(m_online));
}

// ---- network state --------------------------------------------------------------------------------

std::string CMainWnd::SignInHost() {
  const std::optional<sign_in_address> address = sign_in_address_from_install();
  return address ? address->host : std::string();
}

// Does nothing when already offline. Otherwise the monitor is told as well, because this change
// did not come from it.
void CMainWnd::SwitchToOffline() {
  if (!m_online) return;
  m_online = false;
  m_netMonitor.Note(false);
  ModifyTrayIcon(m_trayOffline);
}

// Creation: the first probe gives the face the icon starts with; the
// monitor then reports the changes.
void CMainWnd::StartNetworkMonitor() {
  // Both faces must be loaded before the icon is added, as AddTrayIcon picks the tip by comparing
  // with them.
  m_trayOnline = ui::load_image_resource("ICON", "150");
  m_trayOffline = ui::load_image_resource("ICON", "152");
  const std::string host = SignInHost();
  network_monitor::resolver resolve = m_probeResolver ? m_probeResolver : network_monitor::resolver(resolve_host);
  // Without a sign-in host the window starts offline and no probe is made. Otherwise the probe
  // runs right here, so creation waits for its answer.
  m_online = !host.empty() && resolve(host);
  AddTrayIcon(TrayFace(m_online));
  m_netMonitor.Start(hwnd(), WM_NETWORK_STATE, host, resolve, m_online);
}

ui::LRESULT CMainWnd::OnNetworkState(ui::WPARAM wp, ui::LPARAM) {
  const bool online = wp != 0;
  // A repeated state ends here, so the retries below run once for each change from offline to
  // online.
  if (online == m_online) return 1;
  m_online = online;
  m_netMonitor.Note(online);
  ModifyTrayIcon(TrayFace(online));
  if (!online) return 1;
  CRecordWnd* hub = records();
  if (!hub) return 1;
  std::vector<TaskRecord*> retry;
  // The records are collected completely before the first is queued again, so requeuing cannot
  // disturb the collecting.
  hub->CollectRetryable(retry);
  for (TaskRecord* r : retry) OnTaskRequeued(r);
  return 1;
}

// ---- the tray's input -----------------------------------------------------------------------------

ui::menu CMainWnd::BuildTrayMenu(const ui::menu& menu129, const std::u16string& version, bool autostart) {
  ui::menu m = menu129.sub_menu(kTrayPopup);
  // The version line goes on top, greyed and with id 0, so it cannot be chosen as a command.
  m.insert(0, ui::MF_STRING | ui::MF_GRAYED | ui::MF_DISABLED, 0, ui::load_string(IDS_VERSION) + version);
  m.check(IDM_AUTOSTART, autostart);
  return m;
}

// A left press posts the command that shows the main window; a right release opens the menu at the
// cursor. The menu is built anew each time, so its autostart check mark matches the current
// setting.
ui::LRESULT CMainWnd::OnTrayNotify(ui::WPARAM, ui::LPARAM lp) {
  if (lp == kLeftDown) {
    ui::post_message(hwnd(), ui::WM_COMMAND, IDM_SHOW_MAIN_WINDOW, 0);
  } else if (lp == kRightUp) {
    ui::POINT at{};
    ui::get_cursor_pos(&at);
    const ui::menu m = BuildTrayMenu(LoadMainMenu(), InitVersion(), IsAutoStartEnabled());
    // Needed before tracking: a tray menu whose window is not in the foreground does not close
    // when the user clicks elsewhere.
    ui::set_foreground_window(hwnd());
    ui::track_popup_menu(m, 0, at.x, at.y, hwnd());
  }
  return 1;
}

// ---- log-out --------------------------------------------------------------------------------------

void CMainWnd::OnLogout() {
  const std::u16string text =
      ui::replace_placeholders(ui::load_string(IDS_LOGOUT_ASK), {current_account_values().screen_name});
  // Any answer but OK leaves the account and the running program untouched.
  if (TiShiMsgBoxMain(text, 0x20) != ui::IDOK) return;
  // Deleted before the new instance is started, so that one does not find the old account file.
  delete_account_ini();
  // The new instance waits for this one to end before it takes over.
  const std::vector<std::string> argv{platform::program_path(), std::string("-") + RESTART_TEXT};
  const bool started = m_restartSpawner ? m_restartSpawner(argv) : spawn_detached(argv);
  // A failed start is only logged. The account file is already gone, so this instance closes
  // either way.
  if (!started) app_log("the program could not be started again");
  // Posted, so this handler finishes before the window starts to close.
  ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
}

}  // namespace client
