/*
 * Runs four small windows around the main one: the account popup, the search box, a debug task
 * list and the close button laid over the sign-in page. Except for the debug list, they draw their
 * buttons themselves: mouse messages are relayed to a button container before dispatch, and a
 * click comes back to the window as WM_COMMAND. The handlers then post their request to another
 * window instead of sending it, so no receiver runs, or tears a popup down, inside a popup's own
 * handler. The account popup and the close button get their messages through a pretranslate hook,
 * which must be removed before the object goes.
 */
#include "client/views/popups.h"

#include <algorithm>
#include <string>

#include "client/app/logic_events.h"
#include "client/views/dialog_support.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/views/small_widgets.h"
#include "client/kit/window_support.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"

namespace client {

namespace {

// Texts of the popups (the views' resources).
constexpr uint32_t IDS_LOGOUT = 1140;
constexpr uint32_t IDS_EXIT = 1141;
constexpr uint32_t IDS_SEARCH_HINT = 1142;
constexpr uint32_t IDS_CLOSE = 1143;

// ---- account popup ----
constexpr ui::RECT kLogOutRect{3, 70, 257, 103};
// The two rows share the edge y = 103, so moving one means moving the other.
constexpr ui::RECT kExitRect{3, 103, 257, 130};
// The left edge of both the quota bar and the screen name. kQuotaTop likewise ends the name's
// rectangle where the bar begins.
constexpr int kQuotaLeft = 70;
constexpr int kQuotaTop = 32;
constexpr int kQuotaBottom = 47;
constexpr int kQuotaRightGap = 8;
constexpr ui::POINT kAvatar{8, 8};
constexpr ui::COLORREF kHeaderLeft = ui::RGB(245, 240, 240);
constexpr ui::COLORREF kHeaderRight = ui::RGB(173, 221, 255);
constexpr ui::COLORREF kUserBorder = ui::RGB(204, 204, 204);
constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kNameColor = ui::RGB(0, 0, 0);

// ---- search box ----
constexpr int kHintLeft = 10;
constexpr int kHintRight = 95;
constexpr int kReturnWidth = 26;
constexpr ui::COLORREF kQueryBorder = ui::RGB(171, 171, 171);

// ---- debug list ----
struct debug_column {
  const char16_t* title;
  int width;
};
// The order fixes the subitem numbers: AddRow fills its texts in this same order, so a new column
// must be added in both places.
constexpr debug_column kDebugColumns[] = {
    {u"task_id", 100}, {u"error_id", 100}, {u"cloud_path", 300}, {u"local_path", 300}};

std::unique_ptr<CGdiObj> png(const char* id) { return std::make_unique<CGdiObj>(png_resource, id); }

}  // namespace

// The host is inserted as it is, so it must come without scheme or slash. An empty host gives an
// empty string, a value OnExpandSpace ignores.
std::u16string space_task_page(const std::string& task_host) {
  if (task_host.empty()) return {};
  return platform::utf8_to_utf16("https://" + task_host + "/task/novice?log_target=nimbo_my_task");
}

// ---- CUserInfoDlg ------------------------------------------------------------------------------

CUserInfoDlg::CUserInfoDlg()
    : hand(ui::load_cursor(ui::cursor_id::hand)),
      head_logo_(LoadSkinImage(u"MainFrame/HeadLogo.png")),
      progress_fore_(LoadSkinImage(u"MainFrame/MainPanel/progress_fore.png")),
      progress_back_(LoadSkinImage(u"MainFrame/MainPanel/progress_back.png")),
      progress_warning_(LoadSkinImage(u"MainFrame/MainPanel/progress_warning.png")) {}

// The hook's lambda holds this pointer, so the hook must not outlive the object. Destroying the
// window in this body, not in the base's, lets its last messages still reach this class's
// on_message.
CUserInfoDlg::~CUserInfoDlg() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
  if (hwnd()) destroy();
}

bool CUserInfoDlg::Create(ui::HWND parent) {
  EnsureDialogFont();
  // One hook per object: a second one would relay each mouse message to the buttons twice. It is
  // added before the window exists and stays registered if the creation fails, until the
  // destructor.
  if (!hook_) {
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) { return IsInWindow(hwnd(), m.hwnd) && PreTranslateMessage(&m); });
  }
  return ui::create_dialog(std::to_string(IDD_USER_INFO), parent, this) != nullptr;
}

// The buttons only watch: returning false lets each message go on to its normal dispatch.
bool CUserInfoDlg::PreTranslateMessage(ui::MSG* msg) {
  buttons.RelayEvent(msg);
  return false;
}

bool CUserInfoDlg::OnInitDialog() {
  buttons.capture_window = hwnd();
  buttons.command_target = hwnd();
  buttons.repaint_callback = this;
  ui::set_window_pos(hwnd(), nullptr, 0, 0, kWidth, kHeight, ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  // The quota bar shows what the logic's events last told of the account.
  set_account_space_provider([] {
    // Negative values become 0 before the cast; a quota of -1 would otherwise turn into
    // 18446744073709551615 bytes.
    const account_values v = current_account_values();
    return account_space{static_cast<uint64_t>(std::max<int64_t>(v.quota, 0)),
                         static_cast<uint64_t>(std::max<int64_t>(v.used, 0))};
  });
  buttons.AddButton(new CTextButton(kLogOutRect, ui::load_string(IDS_LOGOUT), ID_USER_INFO_LOGOUT));
  // IDCANCEL is also the id a dialog gets for Escape, so that key ends in OnExit just as this row
  // does.
  buttons.AddButton(new CTextButton(kExitRect, ui::load_string(IDS_EXIT), ui::IDCANCEL));
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  // Kept as a member because WM_SETCURSOR tests the pointer against it. With a client width of 260
  // the bar spans x 70 to 252 and is 15 pixels high.
  quota_rect = ui::RECT{kQuotaLeft, kQuotaTop, client.right - kQuotaRightGap, kQuotaBottom};
  auto* quota = buttons.AddButton(new CProgressSizeBtn(quota_rect));
  quota->SetSkin(progress_fore_.get(), progress_back_.get(), progress_warning_.get(), make_ui_font(-1, false));
  return true;
}

void CUserInfoDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, true);
}

// Commands go to the registered main window; the popup's parent stands in while there is none.
ui::HWND CUserInfoDlg::MainWindow() const {
  ui::HWND main = main_window();
  return main ? main : ui::get_parent(hwnd());
}

// The logout is only queued here, so the popup is already hidden when the main window starts on
// it.
void CUserInfoDlg::OnLogOut() {
  ui::post_message(MainWindow(), ui::WM_COMMAND, ID_MAIN_LOGOUT, 0);
  ui::show_window(hwnd(), ui::SW_HIDE);
}

void CUserInfoDlg::OnExit() { ui::post_message(MainWindow(), ui::WM_CLOSE, 0, 0); }

void CUserInfoDlg::OnExpandSpace() {
  if (!task_page.empty()) ui::shell_open(task_page);
}

// Used by both Paint and WM_ERASEBKGND, so an erase shows the same background as the finished
// picture and does not flash another color.
void CUserInfoDlg::PaintBackground(ui::dc* dc, const ui::RECT& client) {
  FillGradient(dc, ui::RECT{0, 0, client.right, kHeaderHeight}, false, kHeaderLeft, kHeaderRight);
  dc->fill_rect(ui::RECT{0, kHeaderHeight, client.right, client.bottom}, kWhite);
}

// Draws from back to front: background, border, picture, name, buttons. The buttons come last
// because they lie on the background.
void CUserInfoDlg::Paint(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip) {
  PaintBackground(dc, client);
  dc->frame_rect(client, kUserBorder);
  // An avatar that is null or has no width gives way to the built-in logo; if that did not load
  // either, the picture is left out.
  CGdiObj* picture = avatar && avatar->GetWidth() > 0 ? avatar : head_logo_.get();
  if (picture && picture->GetWidth() > 0) {
    // A white frame one pixel wide around the picture: a 48 by 48 image at (8, 8) gets a fill from
    // (7, 7) to (57, 57), and the image then covers all but the rim.
    dc->fill_rect(ui::RECT{kAvatar.x - 1, kAvatar.y - 1, kAvatar.x + picture->GetWidth() + 1,
                           kAvatar.y + picture->GetHeight() + 1},
                  kWhite);
    DrawImageAt(dc, kAvatar.x, kAvatar.y, picture);
  }
  dc->set_bk_mode(ui::TRANSPARENT);
  // The previous font is put back at the end, since the dc belongs to the caller.
  ui::font_ptr old = dc->select_font(EnsureUiFont());
  dc->set_text_color(kNameColor);
  ui::RECT name{kQuotaLeft, 0, client.right - kQuotaRightGap, kQuotaTop};
  dc->draw_text(current_account_values().screen_name, &name,
                ui::DT_SINGLELINE | ui::DT_CENTER | ui::DT_VCENTER | ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX);
  buttons.Draw(dc, &clip);
  dc->select_font(old);
}

void CUserInfoDlg::OnPaint() {
  paint_buffered(hwnd(), [this](ui::dc* dc, const ui::RECT& client, const ui::RECT& clip) { Paint(dc, client, clip); });
}

ui::LRESULT CUserInfoDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case ui::WM_PAINT: OnPaint(); return 0;
    case ui::WM_ERASEBKGND: {
      if (wp) {
        ui::RECT client;
        ui::get_client_rect(hwnd(), &client);
        PaintBackground(reinterpret_cast<ui::dc*>(wp), client);
      }
      return 1;
    }
    // The message's coordinates are not used; the pointer is read in screen coordinates and
    // converted. Returning 1 keeps the default handling from replacing the hand with the window's
    // own cursor.
    case ui::WM_SETCURSOR: {
      ui::POINT p;
      ui::get_cursor_pos(&p);
      ui::screen_to_client(hwnd(), &p);
      if (quota_rect.contains(p)) {
        ui::set_cursor(hand);
        return 1;
      }
      break;
    }
    case ui::WM_COMMAND:
      switch (ui::LOWORD(wp)) {
        case ui::IDOK: return 0;  // Enter does nothing here
        case ui::IDCANCEL: OnExit(); return 0;
        case ID_USER_INFO_LOGOUT: OnLogOut(); return 0;
        case CProgressSizeBtn::COMMAND: OnExpandSpace(); return 0;
      }
      break;
    // The window can be destroyed before the object. Clearing the handle lets a later Create add a
    // new hook.
    case ui::WM_NCDESTROY:
      if (hook_) ui::remove_pretranslate_hook(hook_);
      hook_ = 0;
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- CQueryWnd ---------------------------------------------------------------------------------

CQueryWnd::CQueryWnd() = default;
CQueryWnd::~CQueryWnd() = default;

// Places the box directly below the button with their right edges aligned. The caller gets either
// an object whose window exists or null; a failed one is deleted here.
CQueryWnd* CQueryWnd::Open(ui::HWND parent, const ui::RECT& button) {
  auto* wnd = new CQueryWnd();
  const ui::RECT rect{button.right - kWidth, button.bottom, button.right, button.bottom + kHeight};
  if (!wnd->Create(rect, parent, false)) {
    delete wnd;
    return nullptr;
  }
  return wnd;
}

void CQueryWnd::CreateControls() {
  buttons2.capture_window = hwnd();
  buttons2.command_target = hwnd();
  buttons2.repaint_callback = this;
  // The edit and the return button are made once, even if this runs again; the hint below is made
  // anew on each call.
  if (!edit) {
    ui::RECT client;
    ui::get_client_rect(hwnd(), &client);
    // In a client area of 200 by 30 this starts as (2, 5, 198, 25) and the next three steps make
    // it (8, 5, 172, 26), leaving 26 pixels on the right for the return button.
    ui::RECT r{client.left + 2, client.top + 5, client.right - 2, client.bottom - 5};
    r.left += 6;
    r.bottom += 1;
    r.right -= kReturnWidth;
    // With another font face the edit gets 3 pixels less height and moves down by 3, so its bottom
    // stays put: (8, 5, 172, 26) becomes (8, 8, 172, 26).
    if (!g_preferredFaceInUse) {
      r.bottom -= 3;
      r = ui::offset_rect(r, 0, 3);
    }
    edit = ui::create_window_ex(0, ui::edit_class(), u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::ES_AUTOHSCROLL, r.left,
                                r.top, r.width(), r.height(), hwnd(), ID_QUERY_EDIT);
    if (edit) {
      const ui::font_ptr f = EnsureUiFont();
      // The message carries the address of a font_ptr, here a local, so it has to be sent; a
      // posted one would arrive after the local is gone.
      ui::send_message(edit, ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(&f), 0);
      ui::send_message(edit, ui::EM_LIMITTEXT, kKeywordLimit, 0);
      ui::set_focus(edit);
    }
    const ui::RECT ret{r.right, client.top, r.right + kReturnWidth, client.bottom};
    buttons2.AddButton(new CKeltoButton1ImageHaveIndex(ret, 5, LoadSkinImage(u"MainFrame/MainPanel/return_btn.png"), 1,
                                                       2, 3, u"", ID_QUERY_RETURN));
  }
  ShowHint();
}

// The hint is a window of its own lying over the edit, hence the screen coordinates. It spans 85
// pixels, from 10 to 95 right of the box's left edge.
void CQueryWnd::ShowHint() {
  ui::RECT w;
  ui::get_window_rect(hwnd(), &w);
  ui::RECT r{w.left + kHintLeft, w.top + 1, w.left + kHintRight, w.bottom + 1};
  r.top += 4;
  r.bottom -= 4;
  hint = CLayeredWindow::CreateTextWindow(r, hwnd(), ui::load_string(IDS_SEARCH_HINT));
  if (!hint) return;
  // Clicks on the hint reach the edit below it.
  ui::set_window_ex_style(hint->hwnd(), ui::get_window_ex_style(hint->hwnd()) | ui::WS_EX_TRANSPARENT);
  if (composing_) HideHint();
}

bool CQueryWnd::hint_visible() const { return hint && hint->hwnd() && ui::is_window_visible(hint->hwnd()); }

void CQueryWnd::HideHint() {
  if (hint_visible()) ui::show_window(hint->hwnd(), ui::SW_HIDE);
}

// Shown without activation: taking the focus from the edit would raise EN_KILLFOCUS, which closes
// the whole box.
void CQueryWnd::ShowHintNoActivate() {
  if (hint && hint->hwnd() && !hint_visible()) ui::show_window(hint->hwnd(), ui::SW_SHOWNOACTIVATE);
}

// An empty edit brings the hint back only outside an IME composition; during one, the text being
// composed would lie under the hint although the edit still reports no text.
void CQueryWnd::OnEditChange() {
  if (!ui::get_window_text(edit).empty()) {
    HideHint();
  } else if (!composing_) {
    ShowHintNoActivate();
  }
}

// Passes the keyword to the parent and closes the box. An empty edit does nothing and leaves the
// box open for typing.
void CQueryWnd::OnSearch() {
  if (!edit || !hwnd() || searched_) return;
  auto keyword = std::make_unique<std::u16string>(ui::get_window_text(edit));
  if (keyword->empty()) return;
  ui::HWND parent = ui::get_parent(hwnd());
  // The string travels as a raw pointer. Once the post succeeds the receiver owns it and has to
  // free it; if the post fails, or there is no parent, the unique_ptr frees it here.
  if (parent && ui::post_message(parent, WM_NAVIGATE_SELECT, reinterpret_cast<ui::WPARAM>(keyword.get()), 0))
    keyword.release();
  // A repeated Enter before the close sends nothing more.
  searched_ = true;
  ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
}

// Sees messages before dispatch, which is how the box learns of Enter and of IME compositions:
// those go to the edit, which has the focus, and not to on_message.
bool CQueryWnd::PreTranslateMessage(ui::MSG* msg) {
  switch (msg->message) {
    case ui::WM_IME_STARTCOMPOSITION:
      composing_ = true;
      HideHint();
      break;
    case ui::WM_IME_ENDCOMPOSITION:
      // The committed text reaches the edit before the composition ends:
      // text means a result string.
      composing_ = false;
      if (edit && ui::get_window_text(edit).empty()) {
        ShowHintNoActivate();
      } else {
        HideHint();
      }
      break;
    case ui::WM_KEYDOWN:
      if (msg->wParam == static_cast<ui::WPARAM>(ui::VK_RETURN)) OnSearch();
      break;
    default: break;
  }
  buttons.RelayEvent(msg);
  buttons2.RelayEvent(msg);
  return false;
}

bool CQueryWnd::OnReturnButton(ui::POINT pt) const {
  for (int i = 0; i < buttons2.GetCount(); ++i) {
    if (buttons2.GetAt(i)->visible() && buttons2.GetAt(i)->rect.contains(pt)) return true;
  }
  return false;
}

void CQueryWnd::DrawContent(ui::dc* dc, const ui::RECT* rect) {
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  dc->frame_rect(client, kQueryBorder);
  buttons2.Draw(dc, rect);
}

ui::LRESULT CQueryWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    // The return button is no drag handle: its press stays a press.
    case ui::WM_NCHITTEST: {
      // This message brings screen coordinates, unlike WM_LBUTTONDOWN below, whose point is
      // already relative to the client area.
      ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      ui::screen_to_client(hwnd(), &p);
      if (OnReturnButton(p)) return ui::HTCLIENT;
      break;
    }
    case ui::WM_LBUTTONDOWN:
      if (OnReturnButton(ui::POINT{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)}))
        return window_base::on_message(msg, wp, lp);
      break;
    case ui::WM_COMMAND: {
      const UINT id = ui::LOWORD(wp);
      const UINT code = ui::HIWORD(wp);
      if (id == ID_QUERY_EDIT) {
        if (code == ui::EN_CHANGE) OnEditChange();
        // Leaving the edit closes the box. The close is posted because the edit is still inside
        // its own notification and must not be destroyed there.
        if (code == ui::EN_KILLFOCUS) ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
        return 0;
      }
      if (id == ID_QUERY_RETURN) {
        OnSearch();
        return 0;
      }
      break;
    }
    case ui::WM_ACTIVATEAPP: ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0); return 0;
    case ui::WM_KILLFOCUS:
      // wParam names the window that gains the focus; handing it to the box's own edit does not
      // count as leaving.
      if (reinterpret_cast<ui::HWND>(wp) != edit) ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
      return 0;
    case ui::WM_KEYDOWN:
      // Enter on the box itself, not in the edit, closes it even when no keyword was typed.
      if (wp == static_cast<ui::WPARAM>(ui::VK_RETURN)) {
        ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case ui::WM_DESTROY: hint.reset(); break;
  }
  return CCommonWnd::on_message(msg, wp, lp);
}

// ---- CDebugDlg ---------------------------------------------------------------------------------

CDebugDlg::~CDebugDlg() {
  if (hwnd()) destroy();
}

bool CDebugDlg::Create(ui::HWND parent) {
  EnsureDialogFont();
  (void)ui::list_view_class();  // registered before the template makes its list
  return ui::create_dialog(std::to_string(IDD_DEBUG), parent, this) != nullptr;
}

// Fails when the template's list control is missing; list then stays null and AddRow ignores its
// calls.
bool CDebugDlg::OnInitDialog() {
  list = ui::get_dlg_item(hwnd(), ID_DEBUG_LIST);
  if (!list) return false;
  // The current extended styles are read first and added to, because a mask of 0 in the next
  // message replaces the whole set.
  const auto ex = static_cast<ui::LPARAM>(ui::send_message(list, ui::LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  ui::send_message(list, ui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex | ui::LVS_EX_FULLROWSELECT);
  int index = 0;
  for (const debug_column& c : kDebugColumns) {
    ui::LVCOLUMN col;
    col.mask = ui::LVCF_FMT | ui::LVCF_WIDTH | ui::LVCF_TEXT;
    col.fmt = ui::LVCFMT_LEFT;
    col.cx = c.width;
    col.pszText = c.title;
    ui::send_message(list, ui::LVM_INSERTCOLUMN, static_cast<ui::WPARAM>(index++), reinterpret_cast<ui::LPARAM>(&col));
  }
  ui::set_window_text(hwnd(), u"Debug");
  return true;
}

// Puts the newest row on top by inserting at index 0. The texts array has to live until the end,
// since the list items point into its strings.
void CDebugDlg::AddRow(int64_t task_id, int32_t error, const std::u16string& cloud_path,
                       const std::u16string& local_path) {
  if (!list) return;
  std::u16string texts[] = {platform::utf8_to_utf16(std::to_string(task_id)),
                            platform::utf8_to_utf16(std::to_string(error)), cloud_path, local_path};
  ui::LVITEM item;
  item.mask = ui::LVIF_TEXT;
  item.iItem = 0;
  item.pszText = texts[0].data();
  // Adds the row with its first column only; the other columns are set afterwards at the index the
  // list returns. A negative result means no row was made.
  const auto row = ui::send_message(list, ui::LVM_INSERTITEM, 0, reinterpret_cast<ui::LPARAM>(&item));
  if (row < 0) return;
  for (int sub = 1; sub < 4; ++sub) {
    ui::LVITEM s;
    s.mask = ui::LVIF_TEXT;
    s.iItem = static_cast<int>(row);
    s.iSubItem = sub;
    s.pszText = texts[sub].data();
    ui::send_message(list, ui::LVM_SETITEMTEXT, static_cast<ui::WPARAM>(row), reinterpret_cast<ui::LPARAM>(&s));
  }
}

ui::LRESULT CDebugDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case ui::WM_COMMAND:
      if (ui::LOWORD(wp) == ui::IDCANCEL) {
        ui::show_window(hwnd(), ui::SW_HIDE);
        return 0;
      }
      break;
    // Closing hides the list: it lives as long as the main window.
    case ui::WM_CLOSE: ui::show_window(hwnd(), ui::SW_HIDE); return 0;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- CloseDlg ----------------------------------------------------------------------------------

CloseDlg::CloseDlg() : background(png("151")) {
  // The button's three pictures belong to the container's image set, so the button itself is
  // created without any.
  const int set = buttons.AddImageSet(png("155"), png("156"), png("157"), nullptr);
  auto* close = new CImageButton(button_rect, ui::load_string(IDS_CLOSE), ui::IDCANCEL, KBF_VISIBLE | KBF_NO_TEXT,
                                 nullptr, nullptr, nullptr, nullptr);
  // The container owns the button once it accepts it; only a refused one is deleted here.
  if (!buttons.AddWithImageSet(set, close)) delete close;
}

CloseDlg::~CloseDlg() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
  if (hwnd()) destroy();
}

bool CloseDlg::Create(ui::HWND parent) {
  EnsureDialogFont();
  if (!hook_) {
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) { return IsInWindow(hwnd(), m.hwnd) && PreTranslateMessage(&m); });
  }
  return ui::create_dialog(std::to_string(IDD_SIGN_IN_CLOSE), parent, this) != nullptr;
}

// Escape is consumed by returning true, so it is not dispatched any further; other messages are
// only shown to the button.
bool CloseDlg::PreTranslateMessage(ui::MSG* msg) {
  if (msg->message == ui::WM_KEYDOWN && msg->wParam == static_cast<ui::WPARAM>(ui::VK_ESCAPE)) {
    OnCancel();
    return true;
  }
  buttons.RelayEvent(msg);
  return false;
}

bool CloseDlg::OnInitDialog() {
  buttons.capture_window = hwnd();
  buttons.command_target = hwnd();
  buttons.repaint_callback = this;
  // Positioned before it is shown, so it does not appear in the wrong place first. Showing it
  // without activation leaves the focus where it was.
  FollowParent();
  ui::show_window(hwnd(), ui::SW_SHOWNOACTIVATE);
  return true;
}

// The position comes from the parent's screen rectangle and is not updated by itself, so this has
// to be called again after the parent moves.
void CloseDlg::FollowParent() {
  if (!hwnd()) return;
  ui::RECT parent;
  if (!ui::get_window_rect(ui::get_parent(hwnd()), &parent)) return;
  ui::set_window_pos(hwnd(), ui::HWND_TOP, parent.left + kOffset.x, parent.top + kOffset.y, kSize, kSize,
                     ui::SWP_NOACTIVATE);
}

// Takes effect once, so a click followed by Escape posts a single close. The target is the
// grandparent: the parent is the window given to Create, and the dialog to be closed is the one
// holding that.
void CloseDlg::OnCancel() {
  if (ended_ || !hwnd()) return;
  ended_ = true;
  ui::HWND dialog = ui::get_parent(ui::get_parent(hwnd()));
  if (dialog) ui::post_message(dialog, ui::WM_CLOSE, 0, 0);
  ui::show_window(hwnd(), ui::SW_HIDE);
}

void CloseDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void CloseDlg::Paint(ui::dc* dc) {
  const ui::RECT all{0, 0, kSize, kSize};
  // The part is cut out only if the image fully contains it. A missing or smaller image leaves a
  // plain white square, on which the button is still drawn.
  if (background && background->GetWidth() >= kBackgroundPart.right &&
      background->GetHeight() >= kBackgroundPart.bottom) {
    background->Draw(dc, &all, &kBackgroundPart);
  } else {
    dc->fill_rect(all, kWhite);
  }
  buttons.Draw(dc, &all);
}

std::unique_ptr<page_overlay> MakeSignInPageClose(ui::HWND explorer) {
  auto close = std::make_unique<CloseDlg>();
  // When the window cannot be made, the object is destroyed on return and its destructor removes
  // the hook Create had added.
  if (!close->Create(explorer)) return nullptr;
  return close;
}

ui::LRESULT CloseDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG: return OnInitDialog() ? 1 : 0;
    case ui::WM_PAINT: {
      ui::paint_dc target(hwnd());
      // The full square is composed off screen and copied in one step, so background and button do
      // not flicker one after the other.
      ui::memory_dc mem(kSize, kSize);
      Paint(&mem);
      target.bit_blt(0, 0, kSize, kSize, mem, 0, 0);
      return 0;
    }
    case ui::WM_ERASEBKGND:
      if (wp) Paint(reinterpret_cast<ui::dc*>(wp));
      return 1;
    case ui::WM_MOUSEMOVE: {
      // Leave tracking ends once its message has been delivered, so each move asks for it again;
      // without it WM_MOUSELEAVE would not arrive.
      ui::TRACKMOUSEEVENT tme;
      tme.flags = ui::TME_LEAVE;
      tme.hwnd = hwnd();
      ui::track_mouse_event(tme);
      break;
    }
    case ui::WM_MOUSELEAVE: {
      // Outside the button: its hover ends even when the pointer left
      // through the window's edge without a move inside off the button.
      const ui::POINT outside{40, 40};
      buttons.OnMouseMove(&outside);
      ui::invalidate_rect(hwnd(), nullptr, false);
      return 0;
    }
    case ui::WM_COMMAND:
      if (ui::LOWORD(wp) == ui::IDCANCEL) {
        OnCancel();
        return 0;
      }
      if (ui::LOWORD(wp) == ui::IDOK) return 0;
      break;
    case ui::WM_NCDESTROY:
      if (hook_) ui::remove_pretranslate_hook(hook_);
      hook_ = 0;
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

}  // namespace client
