/*
 * Puts itself in front of an edit control by swapping the window's handler. Create keeps the
 * control's own handler in edit_, handle_message answers or drops mouse and key messages, and Pass
 * hands the others to edit_. hwnd_ and edit_ are cleared whether the window goes first
 * (WM_NCDESTROY) or this object does.
 */
#include "client/views/url_edit.h"

#include "client/kit/window_support.h"
#include "platform/ui/resources.h"

namespace client {

namespace {
constexpr uint32_t kCopyString = 134;
// Must not be 0, which the menu call returns when nothing is picked.
constexpr UINT kCopyCommand = 1;
}  // namespace

CUrlEdit::~CUrlEdit() {
  if (hwnd_ && ui::is_window(hwnd_)) {
    ui::HWND h = hwnd_;
    // Given back before the destroy, so the teardown messages reach the control's handler and not
    // this half-destroyed object.
    ui::set_window_handler(h, edit_);
    hwnd_ = nullptr;
    edit_ = nullptr;
    ui::destroy_window(h);
  }
}

ui::HWND CUrlEdit::Create(DWORD style, const ui::RECT& rect, ui::HWND parent, UINT id) {
  ui::HWND h = ui::create_window_ex(0, ui::edit_class(), u"", ui::WS_CHILD | ui::WS_VISIBLE | style, rect.left,
                                    rect.top, rect.width(), rect.height(), parent, id);
  if (!h) return nullptr;
  hwnd_ = h;
  edit_ = ui::get_window_handler(h);
  ui::set_window_handler(h, this);
  return h;
}

ui::LRESULT CUrlEdit::Pass(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (edit_) return edit_->handle_message(hwnd_, msg, wp, lp);
  return ui::def_window_proc(hwnd_, msg, wp, lp);
}

ui::LRESULT CUrlEdit::handle_message(ui::HWND hwnd, UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_LBUTTONDBLCLK:
      // Selecting to the end also scrolls the caret into view.
      Pass(ui::EM_SETSEL, 0, -1);
      return 0;
    case ui::WM_KEYDOWN:
      if (wp == 'C' && is_ctrl_down()) Pass(ui::WM_COPY, 0, 0);
      return 0;
    case ui::WM_CHAR:
    case ui::WM_RBUTTONDOWN:
      return 0;
    case ui::WM_RBUTTONUP: {
      ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      ui::client_to_screen(hwnd, &p);
      OnContextMenu(p);
      return 0;
    }
    case ui::WM_CONTEXTMENU: {
      ui::POINT p{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      // -1 means the menu was asked for from the keyboard, so there is no pointer position to use.
      if (lp == -1) {
        p = ui::POINT{0, 0};
        ui::client_to_screen(hwnd, &p);
      }
      OnContextMenu(p);
      return 0;
    }
    case ui::WM_NCDESTROY: {
      // The control frees its own handler here.
      ui::LRESULT r = Pass(msg, wp, lp);
      hwnd_ = nullptr;
      edit_ = nullptr;
      return r;
    }
  }
  return Pass(msg, wp, lp);
}

void CUrlEdit::OnContextMenu(ui::POINT screen) {
  ui::menu m;
  m.append(ui::MF_STRING, kCopyCommand, ui::load_string(kCopyString));
  const UINT chosen = ui::track_popup_menu(m, ui::TPM_RETURNCMD | ui::TPM_NONOTIFY, screen.x, screen.y, hwnd_);
  // The menu runs its own message loop, in which the window may be destroyed; hwnd_ is then null.
  if (chosen == kCopyCommand && hwnd_) Pass(ui::WM_COPY, 0, 0);
}

}  // namespace client
