// The main window's message map: the pre-filter every message of the loop
// passes, the command pre-filter and the dispatch of every message and
// command to its handler. Handlers of parts still to come log where they
// would run.
#include <memory>
#include <string>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/logic_events.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/stat_client.h"
#include "client/base/client_records.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/views/tishi.h"
#include "platform/ui/clipboard.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tray.h"

namespace client {

namespace {

constexpr int kVkF10 = 0x79;
// Both ends of each id range belong to it, and OnCommand tests the pane, kit, menu and header
// ranges in that order. The ids spelled out below lie inside the menu range, for example 32820
// between 32772 and 32893, so they count as menu commands unless OnCommand swaps them first.
constexpr UINT kPaneFirstCommand = 13025;
constexpr UINT kPaneLastCommand = 13030;
constexpr UINT kFirstKitCommand = 20000;
constexpr UINT kLastKitCommand = 21000;
constexpr UINT kFirstMenuCommand = 32772;
constexpr UINT kLastMenuCommand = 32893;
constexpr UINT kFirstHeaderCommand = 50000;
constexpr UINT kLastHeaderCommand = 50010;
constexpr UINT IDM_FEEDBACK_SETTING = 32816;
constexpr UINT IDM_EXIT = 32820;
constexpr UINT IDM_FEEDBACK = 32823;
constexpr UINT IDM_TRANSFER_LIST = 32867;
constexpr UINT IDM_ABOUT = 32860;
constexpr UINT IDM_NET_CHECK = 32862;
constexpr UINT IDM_CHECK_UPDATE = 32870;

// The registered shell messages, registered with the first main window.
UINT taskbar_created_message() {
  // The function-local static registers the name on the first call and keeps the id, which is only
  // known at run time. That is why on_message compares it with an if and not with a case label.
  static const UINT message = ui::register_window_message(u"TaskbarCreated");
  return message;
}
UINT drag_image_message() {
  static const UINT message = ui::register_window_message(u"ShellGetDragImage");
  return message;
}

}  // namespace

// Frees the heap object carried by a message that no handler will take. Each cast must name the
// type its handler expects, as WM_NAVIGATE_SELECT does with std::u16string in on_message; a null
// wp is harmless, since deleting null does nothing. A new message with an owned pointer in wp
// needs a case here, or it falls to free_logic_payload.
void CMainWnd::FreePostedPayload(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case WM_SHOW_TIP_TEXT:
    case WM_NAVIGATE_SELECT:
    case WM_DRAGOUT_TARGET:
    case WM_REDRAW_ITEM:
    case WM_CACHE_FILE_CHANGED: delete reinterpret_cast<std::u16string*>(wp); break;
    case WM_UPLOAD_FILES: delete reinterpret_cast<std::vector<std::u16string>*>(wp); break;
    case WM_FOLDER_FILES: delete reinterpret_cast<std::vector<FileEntry>*>(wp); break;
    default: free_logic_payload(msg, wp, lp); break;
  }
}

// ---- pre-filters ----------------------------------------------------------------------------------

bool CMainWnd::PreTranslate(ui::MSG& m) {
  // A message for a window that is gone is left to the dispatch, which
  // hands its payload to the thread's orphan handler.
  if (!hwnd() || (m.hwnd && !ui::is_window(m.hwnd))) return false;
  if (m.hwnd == hwnd()) {
    // The coordinate macros keep the sign, which matters on a monitor left of or above the primary
    // one, where screen positions are negative.
    ui::POINT pt{ui::GET_X_LPARAM(m.lParam), ui::GET_Y_LPARAM(m.lParam)};
    switch (m.message) {
      case ui::WM_NCLBUTTONDOWN:
      case ui::WM_NCRBUTTONDOWN:
        // Non-client mouse messages carry screen coordinates while the client ones below carry
        // client coordinates. Only the former are converted, because ToggleUserInfoPopup compares
        // the point with m_avatarBox in client coordinates.
        ui::screen_to_client(hwnd(), &pt);
        ToggleUserInfoPopup(pt);
        break;
      case ui::WM_LBUTTONDOWN:
      case ui::WM_RBUTTONDOWN: ToggleUserInfoPopup(pt); break;
      default: break;
    }
  }
  // The relays form a chain: the first that returns true consumes the message, and neither the
  // later parts nor the dispatch see it. The list and the pane are offered messages of other
  // windows too, the caption, buttons and address bar only those of the main window.
  if (m_list && m_list->RelayEvent(&m)) return true;
  if (m.hwnd == hwnd()) {
    if (m_caption.RelayEvent(&m)) return true;
    // Commands skip the buttons and the address bar, but have already been offered to the list and
    // the caption and still reach the pane.
    if (m.message != ui::WM_COMMAND) {
      if (m_buttons.RelayEvent(&m)) return true;
      if (m_address && m_address->RelayEvent(&m)) return true;
    }
  }
  if (m_pane && m_pane->RelayEvent(&m)) return true;
  // The wheel scrolls the list through its relay and goes no further.
  if (m.message == ui::WM_MOUSEWHEEL && (m.hwnd == hwnd() || ui::is_child(hwnd(), m.hwnd))) return true;
  return false;
}

ui::LRESULT CMainWnd::OnCommand(ui::WPARAM wp, ui::LPARAM lp) {
  UINT id = static_cast<UINT>(ui::LOWORD(wp));
  if (id >= kPaneFirstCommand && id <= kPaneLastCommand) {
    // A pane id ends here even while there is no pane; it is not passed to default_proc.
    if (m_pane) m_pane->OnCommand(id);
    return 0;
  }
  // These two menu ids are exchanged for ids that OnKitCommand handles, and this has to precede
  // the range tests. Unchanged, 32867 would fall between 32772 and 32893 and go to OnMenuCommand.
  if (id == IDM_TRANSFER_LIST) id = ID_TRANSFER_LIST;
  else if (id == IDM_FEEDBACK_SETTING) id = ID_FEEDBACK;
  if (id == static_cast<UINT>(ui::IDCANCEL)) OnCancelCommand();
  else if (id >= kFirstKitCommand && id <= kLastKitCommand) OnKitCommand(id);
  else if (id >= kFirstMenuCommand && id <= kLastMenuCommand) OnMenuCommand(id);
  else if (id >= kFirstHeaderCommand && id <= kLastHeaderCommand) OnHeaderSort(id);
  else return default_proc(ui::WM_COMMAND, wp, lp);
  return 0;
}

// Runs a button command after reporting the click. Buttons that have a menu twin call
// OnMenuCommand directly, so both entry points share one implementation and the work is done
// before this returns.
void CMainWnd::OnKitCommand(UINT id) {
  // An empty name means the button is not counted. The report does not depend on the switch, so an
  // id that has a name but no case is still reported.
  if (const std::u16string name = KitButtonStatName(id); !name.empty())
    stat_client::instance().report_user_event("click", platform::utf16_to_utf8(name));
  switch (id) {
    case ID_NAV_BACK: GoBack(); break;
    case ID_NAV_FORWARD: GoForward(); break;
    case ID_HISTORY_MENU: ShowHistoryMenu(); break;
    case ID_REFRESH: OnMenuCommand(IDM_REFRESH); break;
    case ID_UPLOAD: OnMenuCommand(IDM_UPLOAD); break;
    case ID_NEW_FOLDER_BUTTON: OnMenuCommand(IDM_NEW_FOLDER); break;
    case ID_TRANSFER_LIST: ToggleTransferPane(); break;
    case ID_SEARCH: ShowQueryWnd(); break;
    case ID_FEEDBACK: OnFeedback(); break;
    case ID_QUOTA: if (m_userInfo) m_userInfo->OnExpandSpace(); break;
    case ID_STATUS_LINK: ShowSharedFolderTip(); break;
    case ID_SHARE_BUTTON: OnMenuCommand(IDM_SHARE); break;
    case ID_MORE_MENU: ShowMoreMenu(); break;
    case ID_BACK_TO_ROOT: GoToRoot(); break;
    default: break;
  }
}

// Handles the commands it knows and returns after each, so that only the remaining ids reach
// RouteFileAndViewCommand at the end.
void CMainWnd::OnMenuCommand(UINT id) {
  if (id == IDM_UPLOAD) {
    OnUpload();
    return;
  }
  switch (id) {
    case IDM_COPY: OnCopy(); return;
    case IDM_CUT: OnCut(); return;
    case IDM_PASTE: OnPaste(); return;
    case 32857: OnSettings(); return;
    // 32893 is also kLastMenuCommand, the highest id OnCommand lets through to this method.
    case 32893: OnToggleFloatWindow(); return;
    default: break;
  }
  if (id == IDM_EXIT) {
    // Posting lets the current command finish before the window is closed. WM_CLOSE then goes
    // through on_message to default_proc, which destroys the window, unlike OnCancelCommand, which
    // only hides or minimises it.
    ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
    return;
  }
  switch (id) {
    case IDM_OPEN: OnOpen(); return;
    case IDM_DOWNLOAD: OnDownload(); return;
    case IDM_OPEN_LOCATION: OnOpenContainingFolder(); return;
    case IDM_RETRY: OnRetry(); return;
    case IDM_START: OnStart(); return;
    case ID_MAIN_LOGOUT: OnLogout(); return;
    case IDM_SHARE: OnShare(); return;
    case IDM_VIEW_SHARE: OnViewShare(); return;
    case IDM_CANCEL_SHARE: OnCancelShare(); return;
    case IDM_FEEDBACK: OnFeedback(); return;
    case IDM_ABOUT: OnAbout(); return;
    case IDM_NET_CHECK: OnNetCheck(false); return;
    case IDM_CHECK_UPDATE: OnCheckUpdate(); return;
    default: break;
  }
  RouteFileAndViewCommand(id);
}

// ---- small handlers -------------------------------------------------------------------------------

// Esc and the caption's close button hide the window; the tray icon
// brings it back.
// Hidden, the window comes back through the tray icon; where no tray shows
// the icon it is minimised instead, so that it can still be reached.
void CMainWnd::OnCancelCommand() {
  ui::show_window(hwnd(), ui::tray_icon_shown(hwnd(), kTrayIconId) ? ui::SW_HIDE : ui::SW_MINIMIZE);
}

// A press on the window's own surface, client or non-client, ends a rename in progress in the
// list. on_message still calls default_proc afterwards, so dragging and sizing by the frame keep
// working.
void CMainWnd::OnLButtonDown() {
  if (m_list) m_list->CancelRename();
}

// Takes a point in client coordinates. A hidden popup opens when the point is on the avatar; a
// visible one closes when the point is elsewhere and stays open when it is on the avatar, so a
// second click there does not close it.
void CMainWnd::ToggleUserInfoPopup(ui::POINT pt) {
  if (signed_in_account().empty() || !m_userInfo || !m_userInfo->hwnd()) return;
  const ui::HWND popup = m_userInfo->hwnd();
  const bool on_avatar = m_avatarBox.contains(pt);
  if (ui::is_window_visible(popup)) {
    if (!on_avatar) ui::show_window(popup, ui::SW_HIDE);
    return;
  }
  if (!on_avatar) return;
  ui::POINT at{4, 5};
  ui::client_to_screen(hwnd(), &at);
  // The popup is placed in screen coordinates, hence the conversion of (4, 5) above. The zero
  // width and height are ignored because of SWP_NOSIZE, and SWP_NOACTIVATE leaves the activation
  // where it is.
  ui::set_window_pos(popup, nullptr, at.x, at.y, 0, 0,
                     ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE | ui::SWP_SHOWWINDOW);
}

void CMainWnd::OnActivate(ui::WPARAM wp, ui::LPARAM lp) {
  // Only losing the activation matters here. The state is in the low word; the high word tells
  // whether the window is minimised and must not enter the comparison.
  if (ui::LOWORD(wp) != static_cast<int>(ui::WA_INACTIVE)) return;
  // Hover states end with the activation.
  ui::MSG m{hwnd(), ui::WM_ACTIVATE, wp, lp, 0, {}};
  // The parts take their input through RelayEvent, so the activation is handed to them as a
  // message built on the spot. The results are ignored so that all of them get it.
  m_buttons.RelayEvent(&m);
  if (m_list) m_list->RelayEvent(&m);
  m_caption.RelayEvent(&m);
  // The popup itself taking the activation keeps it open.
  const auto other = reinterpret_cast<ui::HWND>(lp);
  // lp is the window being activated, which may be null when it belongs to another program. The
  // point (-1, -1) stands for a place off the avatar, so this call can hide the popup but not open
  // it.
  if (!m_userInfo || other != m_userInfo->hwnd()) ToggleUserInfoPopup(ui::POINT{-1, -1});
}

// Returns true once a cursor has been chosen, which makes on_message answer 1 and skip the default
// cursor. The list decides first; the hand over the avatar or quota area appears only while this
// window is the active one.
bool CMainWnd::OnSetCursor() {
  ui::MSG m{hwnd(), ui::WM_SETCURSOR, 0, 0, 0, {}};
  if (m_list && m_list->RelayEvent(&m)) return true;
  if (ui::get_active_window() != hwnd()) return false;
  ui::POINT pt;
  if (!ui::get_cursor_pos(&pt) || !ui::screen_to_client(hwnd(), &pt)) return false;
  if (m_avatarBox.contains(pt) || (m_quota && m_quota->rect.contains(pt))) {
    // The hand cursor is loaded the first time it is needed and then kept for later calls.
    static const ui::cursor hand = ui::load_cursor(ui::cursor_id::hand);
    ui::set_cursor(hand);
    return true;
  }
  return false;
}

void CMainWnd::OnTimer(ui::UINT_PTR id) {
  // The thumbnails get the first look at each timer id and claim their own by returning true.
  if (m_thumbs && m_thumbs->OnTimer(id)) return;
  switch (id) {
    case kZoomTimer: NextZoomFrame(); break;
    case TIMER_ACCOUNT_RETRY: {
      const auto request = static_cast<int64_t>(NextUiRequestId());
      CNimboMgr* mgr = CNimboMgr::Instance();
      if (records() && mgr) RequestAccountInfo(mgr->logic(), request);
      // The timer is stopped after one tick, even when the records or the manager were absent and
      // no request was made. Another attempt needs the timer to be set again.
      ui::kill_timer(hwnd(), TIMER_ACCOUNT_RETRY);
      break;
    }
    case TIMER_STATISTICS: OnStatisticsTimer(); break;
    case TIMER_REMOVE_DELETED: RemoveDeletedItems(); break;
    case TIMER_FLY_BALL: StepFlyBall(); break;
    default: break;
  }
}

// ---- the map --------------------------------------------------------------------------------------

ui::LRESULT CMainWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  // The shell broadcasts this message when the taskbar is created anew, which loses the tray icons
  // added before.
  if (msg == taskbar_created_message()) {
    OnTaskbarCreated();
    return default_proc(msg, wp, lp);
  }
  // Shell drag images have no counterpart here.
  if (msg == drag_image_message()) return 0;
  switch (msg) {
    case ui::WM_CREATE:
      // The return values are dropped on purpose: the calls fill the statics, so both ids exist
      // from the creation of the window on.
      taskbar_created_message();
      drag_image_message();
      // The hook captures this, so it must not outlive the window object. It is in place before
      // InitWindow runs, and PreTranslate lets messages pass untouched while hwnd() is null.
      m_hook = ui::add_pretranslate_hook([this](ui::MSG& m) { return PreTranslate(m); });
      InitWindow();
      return 0;
    case ui::WM_DESTROY:
      // The zoom is ended before OnDestroy starts the teardown.
      EndZoom();
      OnDestroy();
      return 0;
    case ui::WM_SIZE:
      OnSize(wp, ui::LOWORD(static_cast<uintptr_t>(lp)), ui::HIWORD(static_cast<uintptr_t>(lp)));
      return 0;
    case ui::WM_ACTIVATE:
      OnActivate(wp, lp);
      return default_proc(msg, wp, lp);
    case ui::WM_PAINT:
      m_caption.OnPaint();
      return 0;
    case ui::WM_CLOSE:
      // The default handling destroys the window; leaving runs from WM_DESTROY.
      return default_proc(msg, wp, lp);
    case ui::WM_ERASEBKGND:
      // A nonzero answer says the background is already erased, which leaves all drawing to
      // WM_PAINT and avoids flicker.
      return 1;
    case ui::WM_SETCURSOR:
      return OnSetCursor() ? 1 : default_proc(msg, wp, lp);
    case ui::WM_GETMINMAXINFO:
      OnGetMinMaxInfo(reinterpret_cast<ui::MINMAXINFO*>(lp));
      return 0;
    case ui::WM_NCHITTEST: {
      ui::POINT pt{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      ui::screen_to_client(hwnd(), &pt);
      ui::RECT c;
      ui::get_client_rect(hwnd(), &c);
      const ui::LRESULT hit = MainHitTest(pt, c.width(), c.height(), ui::is_zoomed(hwnd()));
      // HTNOWHERE from MainHitTest means it has no opinion, and the default hit test decides.
      return hit == ui::HTNOWHERE ? default_proc(msg, wp, lp) : hit;
    }
    case ui::WM_NCLBUTTONDOWN:
    case ui::WM_LBUTTONDOWN:
      OnLButtonDown();
      return default_proc(msg, wp, lp);
    case ui::WM_COMMAND:
      return OnCommand(wp, lp);
    case ui::WM_SYSCOMMAND:
      // System commands are not passed to default_proc from here, so whatever OnSysCommand leaves
      // undone does not happen.
      OnSysCommand(wp);
      return 0;
    case ui::WM_SYSKEYDOWN:
      // Bit 0x8000 of the key state is set while Shift is held, so this is Shift+F10, the keyboard
      // way to the context menu. The menu is for the first selected item, or -1 when nothing is
      // selected.
      if (static_cast<int>(wp) == kVkF10 && (ui::get_key_state(ui::VK_SHIFT) & 0x8000) && m_list) {
        const auto selected = m_list->GetSelectedItems();
        ShowContextMenu(selected.empty() ? -1 : selected.front(), false);
      }
      return default_proc(msg, wp, lp);
    case ui::WM_TIMER:
      OnTimer(wp);
      return default_proc(msg, wp, lp);
    case WM_ADDRESSBAR_CLICK:
      // lp identifies the button group that sent the click. Clicks from a group other than the
      // address bar's are ignored, though the message still counts as handled.
      if (m_address && reinterpret_cast<CKeltoButtons*>(lp) == &m_address->buttons)
        OnAddressBarClick(m_address->GetButtonPath(reinterpret_cast<CKeltoButton*>(wp)));
      return 1;
    case WM_MAINWND_STARTED: return OnStarted(wp, lp);
    case WM_REFRESH_STATUS:
      UpdateStatusText(false);
      return 1;
    case WM_UPLOAD_FILES: return OnUploadFiles(wp, lp);
    case WM_DROP_DATAOBJECT: return OnDropDataObject(wp, lp);
    case WM_SHOW_TIP_TEXT: return OnShowTipText(wp, lp);
    case WM_TASK_PROGRESS: return OnTaskProgress(wp, lp);
    case WM_TASK_STATE: return OnTaskState(wp, lp);
    case WM_DRAGOUT_TARGET: return OnDragOutTarget(wp, lp);
    case WM_ACCOUNT_INFO: return OnAccountInfo(wp, lp);
    case WM_LISTING_LOADED:
      OnListingLoaded(static_cast<int>(wp), static_cast<int>(lp));
      return 1;
    case WM_TRANSFERS_FINISHED: return OnTransfersFinished(wp, lp);
    case WM_RESTORE_TASKS: return OnRestoreTasks(wp, lp);
    case WM_SPEED_LIMITS:
      OnSpeedLimits();
      return 1;
    case WM_REDRAW_ITEM: return OnRedrawItem(wp, lp);
    case WM_THUMBNAIL_READY: return OnThumbnailReady(wp, lp);
    case WM_SHARE_RESULT: return OnShareResult(wp, lp);
    case WM_AVATAR_DOWNLOADED: return OnAvatarDownloaded(wp, lp);
    case WM_TRAY_NOTIFY: return OnTrayNotify(wp, lp);
    case WM_TRANSFER_STAT: return OnTransferStat(wp, lp);
    case WM_DELETES_FINISHED: return OnDeletesFinished(wp, lp);
    case WM_FOLDER_FILES: return OnFolderFiles(wp, lp);
    case WM_SHOW_NETCHECK:
      OnNetCheck(true);
      return 1;
    case WM_SEARCH_RESULT:
      OnSearchResult(static_cast<int32_t>(wp), reinterpret_cast<std::vector<ListingEntry>*>(lp));
      return 1;
    case WM_CACHE_FILE_CHANGED: return OnCacheFileChanged(wp, lp);
    case WM_NETWORK_STATE: return OnNetworkState(wp, lp);
    case WM_LIST_BEGIN_DRAG: return OnListBeginDrag();
    case ui::WM_DESTROYCLIPBOARD:
      OnClipboardLost();
      return 0;
    case WM_NAVIGATE_SELECT: {
      // The handler owns the posted string from here on, so it is freed on return whether or not
      // it is used. A null wp navigates nowhere.
      std::unique_ptr<std::u16string> keyword(reinterpret_cast<std::u16string*>(wp));
      if (keyword) OnNavigateSelect(*keyword, 0);
      return 1;
    }
    case WM_FOLDER_LISTING:
      OnFolderListing(reinterpret_cast<std::vector<ListingEntry>*>(wp));
      return 1;
    default:
      break;
  }
  // A message from WM_USER upwards that has no case may still carry an owned payload, which is
  // freed here rather than leaked. The two sign-in messages are exempt and go to default_proc with
  // their parameters intact.
  if (msg >= ui::WM_USER && msg != WM_SIGNIN_OK && msg != WM_SIGNIN_FAILED) {
    free_logic_payload(msg, wp, lp);
    return 0;
  }
  return default_proc(msg, wp, lp);
}

}  // namespace client
