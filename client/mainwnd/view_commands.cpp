// How the cloud list is shown (sort and view), the navigation bar's
// drop-downs, search box, tip and root buttons, and the option switches of
// the tray and settings menus.
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/autostart.h"
#include "client/app/nimbo_mgr.h"
#include "client/mainwnd/context_menu.h"
#include "client/mainwnd/main_wnd.h"
#include "client/views/float_wnd.h"
#include "client/views/popups.h"
#include "client/views/tool_tip.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"

namespace client {

namespace {

constexpr UINT IDM_SHOW_MAIN_WINDOW = 32814;
constexpr UINT IDM_AUTO_START = 32830;
constexpr UINT IDM_AUTO_SHUTDOWN = 32852;
constexpr UINT IDM_VISIT_WEB_SITE = 32855;
constexpr UINT IDM_FLOAT_WINDOW = 32893;
constexpr size_t kSettingPopup = 7;  // "Setting", the eighth pop-up of menu 129
constexpr uint32_t IDS_SHARED_FOLDER_TIP = 1044;

// A failure, including a missing manager, is logged and not reported to the caller. The setting
// then holds in the window but is not stored.
void set_config(const std::u16string& key, const std::u16string& value) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  if (!mgr || !mgr->SetConfigValue(key, value)) app_log("could not store " + platform::utf16_to_utf8(key));
}

}  // namespace

// Gives the loaded string for a known button id and an empty string for others, so callers must
// expect an empty name.
std::u16string KitButtonStatName(UINT id) {
  switch (id) {
    case ID_NAV_BACK: return ui::load_string(1005);
    case ID_NAV_FORWARD: return ui::load_string(1004);
    case ID_REFRESH: return ui::load_string(1007);
    case ID_UPLOAD: return ui::load_string(1006);
    case ID_NEW_FOLDER_BUTTON: return ui::load_string(105);
    case 20008: return ui::load_string(1009);
    case 20009: return ui::load_string(1010);
    default: return {};
  }
}

// The check marks are set from the arguments whenever the menu is built, so they follow the
// current state and not the resource.
ui::menu BuildMoreMenu(const ui::menu& menu129, bool auto_shutdown, bool float_shown) {
  ui::menu m = menu129.sub_menu(kSettingPopup);
  m.check(IDM_AUTO_SHUTDOWN, auto_shutdown);
  m.check(IDM_FLOAT_WINDOW, float_shown);
  return m;
}

// Appends from the last entry to the first, so the last one stands on top. Each id is the entry's
// position plus 1, because a pop-up that returns its choice uses 0 for "nothing chosen". Three
// entries appear with ids 3, 2, 1.
ui::menu BuildHistoryMenu(const std::vector<std::u16string>& back_list) {
  ui::menu m;
  for (size_t i = back_list.size(); i-- > 0;) m.append(ui::MF_STRING, static_cast<UINT>(i + 1), back_list[i]);
  return m;
}

// Maps a menu command to its handler; an id that is not listed is ignored.
void CMainWnd::RouteFileAndViewCommand(UINT id) {
  switch (id) {
    case IDM_DELETE: OnDelete(); break;
    case IDM_RENAME: OnRename(); break;
    case IDM_NEW_FOLDER: OnNewFolder(); break;
    case IDM_REFRESH: OnRefresh(); break;
    case IDM_SORT_NAME: OnSortByName(); break;
    case IDM_SORT_DATE: OnSortByDate(); break;
    case IDM_SORT_TYPE: OnSortByType(); break;
    case IDM_SORT_SIZE: OnSortBySize(); break;
    case IDM_ASCENDING: OnSortAscending(); break;
    case IDM_DESCENDING: OnSortDescending(); break;
    case IDM_THUMBNAILS: OnThumbnailView(); break;
    case IDM_DETAILS: OnDetailsView(); break;
    case IDM_SHOW_MAIN_WINDOW: OnShowMainWindow(); break;
    case IDM_AUTO_START: OnAutoStart(); break;
    case IDM_AUTO_SHUTDOWN: OnAutoShutdown(); break;
    case IDM_VISIT_WEB_SITE: OnVisitWebSite(); break;
    default: break;
  }
}

// ---- sorting --------------------------------------------------------------------------------------

void CMainWnd::ApplySort() {
  // The name is read before sorting, since the index may belong to another row afterwards.
  const auto selected = m_list->GetSelectedItems();
  const bool remembered = !selected.empty();
  const std::u16string name = remembered ? m_list->GetItemText(selected.front()) : std::u16string();
  // A column outside the range from SORT_NAME to SORT_SIZE leaves the order alone, but the
  // selection, repaint and status steps still run. The test relies on these two being the lowest
  // and highest sort values.
  if (m_sortColumn >= SORT_NAME && m_sortColumn <= SORT_SIZE) m_list->SortItems(SortLess(), false);
  if (remembered) {
    // The selection holds indexes: one item is found again by its name,
    // several would point at other items now.
    m_list->GetSelection().Clear();
    if (selected.size() == 1) {
      const int index = FindItemByName(name, -1);
      if (index != -1) m_list->SelectItem(index);
    }
  }
  m_list->Invalidate();
  // An armed rename refers to the list as it was before the rows moved.
  m_list->ForgetArmedRename();
  UpdateStatusText(false);
}

void CMainWnd::OnSortByName() {
  m_sortColumn = SORT_NAME;
  ApplySort();
}
void CMainWnd::OnSortByDate() {
  m_sortColumn = SORT_DATE;
  ApplySort();
}
void CMainWnd::OnSortByType() {
  m_sortColumn = SORT_TYPE;
  ApplySort();
}
void CMainWnd::OnSortBySize() {
  m_sortColumn = SORT_SIZE;
  ApplySort();
}
void CMainWnd::OnSortAscending() {
  m_sortAscending = true;
  ApplySort();
}
void CMainWnd::OnSortDescending() {
  m_sortAscending = false;
  ApplySort();
}

// The direction flips even when the click changes the column: from name ascending, a click on the
// size header gives size descending. The menu handlers differ, as choosing a column there keeps
// the direction.
void CMainWnd::OnHeaderSort(UINT id) {
  // Every header click turns the direction round, also one that sorts nothing.
  m_sortAscending = !m_sortAscending;
  switch (id) {
    case 50000: m_sortColumn = SORT_NAME; break;
    case 50001: m_sortColumn = SORT_SIZE; break;
    case 50002: m_sortColumn = SORT_DATE; break;
    // An unknown header returns without sorting, yet the flipped direction stays for the next
    // sort.
    default: return;
  }
  ApplySort();
}

// ---- views ----------------------------------------------------------------------------------------

void CMainWnd::OnThumbnailView() {
  // Already in this view there is nothing to switch, and the setting is not written again. The
  // stored values are "1" for thumbnails and "2" for details.
  if (!m_list->IsDetailsMode()) return;
  m_list->SetThumbnailMode();
  set_config(u"ListViewStyle", u"1");
}

void CMainWnd::OnDetailsView() {
  if (m_list->IsDetailsMode()) return;
  m_list->SetDetailsMode();
  set_config(u"ListViewStyle", u"2");
}

// ---- tray and settings options --------------------------------------------------------------------

void CMainWnd::OnShowMainWindow() {
  if (!hwnd()) return;
  // A visible window may be minimised, so it is restored; a hidden one just has to be shown.
  // Either way it is then brought to the front.
  ui::show_window(hwnd(), ui::is_window_visible(hwnd()) ? ui::SW_RESTORE : ui::SW_SHOW);
  ui::set_foreground_window(hwnd());
}

// Asks for the present state on each call instead of keeping a copy in the window.
void CMainWnd::OnAutoStart() { SetAutoStart(!IsAutoStartEnabled()); }

void CMainWnd::OnAutoShutdown() {
  // The member changes first and is then stored, so the option takes effect in this session even
  // if storing fails.
  m_autoShutdown = !m_autoShutdown;
  set_config(u"AutoShutDown", m_autoShutdown ? u"1" : u"0");
}

void CMainWnd::OnVisitWebSite() {
  const auto url = platform::current_install_config().value(platform::INSTALL_SECTION, platform::INSTALL_WEBSITE_URL);
  // A missing entry and an empty one are treated alike: a log line and no browser.
  if (!url || url->empty()) {
    app_log("no web site address in the installation");
    return;
  }
  if (!ui::shell_open(platform::utf8_to_utf16(*url))) app_log("the web site could not be opened");
}

// ---- the navigation bar ---------------------------------------------------------------------------

ui::POINT CMainWnd::HistoryMenuPoint() const {
  // Under its button; the bar has none of its own, so under the back button.
  const CKeltoButton* b = m_buttons.FindButton(ID_HISTORY_MENU);
  if (!b) b = m_buttons.FindButton(ID_NAV_BACK);
  // With neither button present the menu falls back to the window's client origin. The conversion
  // to screen coordinates follows because pop-ups are placed on the screen.
  ui::POINT at{b ? b->rect.left : 0, b ? b->rect.bottom : 0};
  ui::client_to_screen(hwnd(), &at);
  return at;
}

// Offers the earlier entries and goes to the chosen one. With the history at its first position or
// empty there is nothing to offer, so no menu opens.
void CMainWnd::ShowHistoryMenu() {
  if (m_history.index() <= 0) return;
  std::vector<std::u16string> back;
  m_history.GetBackList(back);
  const ui::POINT at = HistoryMenuPoint();
  const UINT chosen = ui::track_popup_menu(BuildHistoryMenu(back), ui::TPM_RETURNCMD, at.x, at.y, hwnd());
  // 0 means the menu was closed without a choice. The upper bound protects the index below.
  if (chosen == 0 || chosen > back.size()) return;
  const std::u16string entry = back[chosen - 1];
  // Converts the menu id back to a history position: id 3 is position 2. The history is cut there
  // before navigating; entry is a copy, so the cut does not affect it.
  m_history.TruncateAt(static_cast<int>(chosen) - 1);
  // A search entry is repeated as the back button repeats it.
  if (entry.starts_with(u"<")) OnNavigateSelect(entry, 1);
  else Navigate(entry, 1, 0);
  UpdateNavButtons();
}

void CMainWnd::ShowQueryWnd() {
  const CKeltoButton* b = m_buttons.FindButton(ID_SEARCH);
  if (!b) return;
  // The two corners are converted separately because the search box takes its button's rectangle
  // in screen coordinates.
  ui::POINT top_left{b->rect.left, b->rect.top};
  ui::POINT bottom_right{b->rect.right, b->rect.bottom};
  ui::client_to_screen(hwnd(), &top_left);
  ui::client_to_screen(hwnd(), &bottom_right);
  if (!CQueryWnd::Open(hwnd(), ui::RECT{top_left.x, top_left.y, bottom_right.x, bottom_right.y}))
    app_log("the search box could not be made");
}

void CMainWnd::ShowSharedFolderTip() {
  const CKeltoButton* b = m_buttons.FindButton(ID_STATUS_LINK);
  if (!b) return;
  ui::POINT at{b->rect.right, b->rect.top};
  ui::client_to_screen(hwnd(), &at);
  CNToolTipWnd::Show(at.x, ui::load_string(IDS_SHARED_FOLDER_TIP), at.y);
}

// Picks the place by where the cursor is: under the caption's button when the cursor is on it,
// otherwise near the floating window, and at the cursor itself if there is none.
ui::POINT CMainWnd::MoreMenuPoint() const {
  ui::POINT cursor{};
  ui::get_cursor_pos(&cursor);
  if (const CKeltoButton* b = m_caption.buttons.FindButton(ID_MORE_MENU)) {
    // The button's rectangle is in client coordinates, so a converted copy is tested and the
    // screen position is kept for the last fallback.
    ui::POINT inside = cursor;
    ui::screen_to_client(hwnd(), &inside);
    if (b->rect.contains(inside)) {
      ui::POINT at{b->rect.left, b->rect.bottom};
      ui::client_to_screen(hwnd(), &at);
      return at;
    }
  }
  // Elsewhere the menu comes from the floating window: 10 px below its centre.
  if (const CFloatWnd* float_wnd = FloatWindow()) {
    const ui::RECT& r = float_wnd->window_rect;
    // For a floating window from (100, 40) to (160, 100) this gives (130, 80): the centre is (130,
    // 70), plus 10 down.
    return ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2 + 10};
  }
  return cursor;
}

void CMainWnd::ShowMoreMenu() {
  const CFloatWnd* float_wnd = FloatWindow();
  // No floating window counts as not shown, which leaves its menu entry unchecked.
  const bool float_shown = float_wnd && ui::is_window_visible(float_wnd->hwnd());
  const ui::menu m = BuildMoreMenu(LoadMainMenu(), m_autoShutdown, float_shown);
  const ui::POINT at = MoreMenuPoint();
  // No TPM_RETURNCMD here, unlike the history menu: the choice is not read from the return value,
  // and hwnd() is passed as the owner for the command.
  ui::track_popup_menu(m, 0, at.x, at.y, hwnd());
}

void CMainWnd::GoToRoot() { Navigate(u".", 0, 0); }

}  // namespace client
