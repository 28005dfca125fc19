/*
 * Runs a strip that lives on the heap and deletes itself with its window, and a modal box that
 * lives on its caller's stack. Both register a pretranslate hook that hands their messages to the
 * button container before the window gets them; a click comes back as WM_COMMAND, which closes the
 * window or acts. The open strip is shared through g_tip, set once the strip is created and
 * cleared as its window dies. The box makes its buttons on WM_INITDIALOG, may grow once while
 * painting, and has its check box read after the dialog has ended.
 */
#include "client/views/tishi.h"

#include <algorithm>
#include <string>

#include "client/app/logic_events.h"
#include "client/views/dialog_support.h"
#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// ---- tip bar geometry --------------------------------------------------------------------------
constexpr int kTipWidth = 430;
constexpr int kTipHeight = 45;
constexpr int kTipFromBottom = 33;
constexpr int kTipCloseLeft = 400;
constexpr ui::RECT kTipLinkRect{340, 10, 390, 40};
constexpr int kTipIconLeft = 12;
constexpr int kTipTextLeft = 45;
constexpr int kTipTextGap = 8;
constexpr ui::UINT_PTR kTipTimer = 1;
constexpr UINT kTipLifetimeMs = 5000;
constexpr ui::COLORREF kTipFill = ui::RGB(255, 247, 228);
constexpr ui::COLORREF kTipBorder = ui::RGB(247, 221, 157);
constexpr ui::COLORREF kLinkNormal = ui::RGB(0, 102, 255);
constexpr ui::COLORREF kLinkHover = ui::RGB(0, 152, 255);
constexpr ui::COLORREF kLinkDisabled = ui::RGB(128, 128, 128);

// ---- message box geometry ----------------------------------------------------------------------
constexpr int kBoxWidth = 520;
constexpr int kBoxHeight = 210;
constexpr int kHeaderHeight = 50;
constexpr ui::RECT kTitleRect{20, 0, 200, kHeaderHeight};
constexpr int kButtonsFromBottom = 45;  // the buttons' top, and the end of the text area
constexpr int kOkLeft = 265;
// Added to kOkLeft when OK stands alone: 265 + 119 = 384, instead of leaving it at 265 with a gap
// where Cancel would be.
constexpr int kOkOnlyShift = 119;
constexpr int kCancelGap = 12;
constexpr int kCloseFromRight = 45;
constexpr int kCheckLeft = 16;
constexpr int kCheckRight = 150;
constexpr int kCheckFromBottom = 35;
constexpr int kIconLeft = 45;
constexpr int kIconRaise = 10;
constexpr int kIconRaiseWithCheck = 5;
constexpr int kTextLeft = 110;
constexpr int kTextLeftOkOnly = 100;
constexpr int kTextMargin = 20;
constexpr int kSingleLineBelow = 25;  // measured heights under this are one line
constexpr int kSingleLineShift = 10;
constexpr int kSingleLineNudge = 5;
constexpr int kGrowthExtra = 125;  // a grown box is the text's height + this
constexpr int kDetailTop = 70;
constexpr int kDetailGap = 8;
constexpr ui::COLORREF kBoxFill = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kHeaderFill = ui::RGB(233, 232, 232);
constexpr ui::COLORREF kBoxBorder = ui::RGB(153, 153, 153);
constexpr ui::COLORREF kCancelText = ui::RGB(158, 158, 158);

constexpr uint32_t kTitleString = 130;
constexpr uint32_t kCacheErrorString = 1098;
constexpr int kCacheErrorFlags = TISHI_OK_ONLY | TISHI_ICON_WARNING;

constexpr UINT kTextFlags = ui::DT_WORDBREAK | ui::DT_NOPREFIX;

// Not an owner: the strip deletes itself, and PostNcDestroy resets this pointer so that it never
// outlives the object.
CTiShiDlg* g_tip = nullptr;
// The main window's list area; empty until it names one.
ui::RECT g_tip_area{};

// A picture that did not load counts as 0 px, so the layout sums below still work without it.
int image_width(const std::unique_ptr<CGdiObj>& img) { return img ? img->GetWidth() : 0; }
int image_height(const std::unique_ptr<CGdiObj>& img) { return img ? img->GetHeight() : 0; }

}  // namespace

// ---- tip bar -----------------------------------------------------------------------------------

CTiShiDlg::CTiShiDlg(const std::u16string& text_in, bool link_shown, bool ok)
    : text(text_in),
      icon(LoadSkinImage(ok ? u"MainFrame/Tishi/n_ok_icon.png" : u"MainFrame/Tishi/n_er_icon.png")),
      close_normal(LoadSkinImage(u"MainFrame/Tishi/n_close1.png")),
      close_hover(LoadSkinImage(u"MainFrame/Tishi/n_close1_hover.png")),
      close_pressed(LoadSkinImage(u"MainFrame/Tishi/n_close1_click.png")),
      show_link(link_shown ? 1 : 0) {}

// Matters for a strip whose window was never made. After a normal close WM_NCDESTROY has already
// zeroed hook_, so the hook is not removed twice.
CTiShiDlg::~CTiShiDlg() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
}

// The hook goes in before the dialog is made and only if there is none yet. It captures `this`, so
// it has to be removed before the object is deleted.
bool CTiShiDlg::Create(UINT template_id, ui::HWND parent) {
  EnsureDialogFont();
  if (!hook_) {
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) { return IsInWindow(hwnd(), m.hwnd) && PreTranslateMessage(&m); });
  }
  return ui::create_dialog(std::to_string(template_id), parent, this) != nullptr;
}

// The buttons see every message first. Escape and Enter are then turned into commands and
// swallowed. The command is posted, not sent, because IDCANCEL deletes this object and must not do
// so while the hook is still running in it.
bool CTiShiDlg::PreTranslateMessage(ui::MSG* msg) {
  buttons.RelayEvent(msg);
  if (msg->message == ui::WM_KEYDOWN &&
      (msg->wParam == static_cast<ui::WPARAM>(ui::VK_ESCAPE) || msg->wParam == static_cast<ui::WPARAM>(ui::VK_RETURN))) {
    const int id = msg->wParam == static_cast<ui::WPARAM>(ui::VK_ESCAPE) ? ui::IDCANCEL : ui::IDOK;
    ui::post_message(hwnd(), ui::WM_COMMAND, static_cast<ui::WPARAM>(id), 0);
    return true;
  }
  return false;
}

// The button container has no window of its own, so it is given this one for mouse capture,
// commands and repaints before any button is added.
bool CTiShiDlg::OnInitDialog() {
  buttons.capture_window = hwnd();
  buttons.command_target = hwnd();
  buttons.repaint_callback = this;
  ui::set_window_pos(hwnd(), nullptr, 0, 0, kTipWidth, kTipHeight,
                     ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  // Centres the cross in the strip: a 15 px high picture gives (45 - 15) / 2 = 15.
  const int close_top = (kTipHeight - image_height(close_normal)) / 2;
  buttons.AddButton(new CImageButton(ui::make_rect(kTipCloseLeft, close_top, 0, 0), u"", ui::IDCANCEL,
                                     KBF_VISIBLE | KBF_FIRES_ON_RELEASE, close_normal.get(), close_hover.get(),
                                     close_pressed.get(), nullptr));
  // The link is added even when it is not wanted, only without KBF_VISIBLE. `link` is therefore
  // set in both cases, and OnPaint gives the unused space to the text.
  const UINT link_flags = KBF_FIRES_ON_RELEASE | (show_link ? KBF_VISIBLE : 0);
  link = buttons.AddButton(new CKeltoText(kTipLinkRect, u"立即上报", ID_TISHI_REPORT, link_flags, false, kLinkNormal,
                                          kLinkHover, kLinkHover, kLinkDisabled));
  ui::set_timer(hwnd(), kTipTimer, kTipLifetimeMs);
  return true;
}

// Last call on the object, reached through on_final_message. The comparison keeps a strip that
// never became the current one from clearing the pointer to another.
void CTiShiDlg::PostNcDestroy() {
  if (g_tip == this) g_tip = nullptr;
  delete this;
}

// Called by the buttons when their look changes. No background erase is asked for, since OnPaint
// fills the clip area itself.
void CTiShiDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

// The link turns disabled before the message goes out and stays so for the rest of this strip's
// life, as nothing here clears the flag. The message is posted, so the main window handles it
// after this returns; the strip stays open until its timer or the cross ends it.
void CTiShiDlg::OnReportLink() {
  link->flags |= KBF_DISABLED;
  InvalidateRect(&link->rect);
  ui::post_message(ui::get_parent(hwnd()), WM_SHOW_NETCHECK, 0, 0);
}

void CTiShiDlg::OnPaint() {
  ui::paint_dc dc(hwnd());
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  const ui::RECT clip = dc.clip_box();
  dc.fill_rect(clip, kTipFill);
  dc.select_font(EnsureUiFont());
  dc.set_bk_mode(ui::TRANSPARENT);
  if (icon) DrawImageAt(&dc, kTipIconLeft, (client.height() - icon->GetHeight()) / 2, icon.get());
  // A long text ends in an ellipsis before the link or the close button
  // rather than running under them.
  int text_right = client.right;
  // Each visible button may pull the text's right end further left. With the link shown it is 340
  // - 8 = 332, which leaves 287 px from 45; without it the cross gives 400 - 8 = 392, which leaves
  // 347 px.
  for (int i = 0; i < buttons.GetCount(); ++i) {
    const CKeltoButton* b = buttons.GetAt(i);
    if (b->visible()) text_right = std::min(text_right, b->rect.left - kTipTextGap);
  }
  ui::RECT text_rect{kTipTextLeft, 0, text_right, client.bottom};
  dc.set_text_color(ui::RGB(0, 0, 0));
  dc.draw_text(text, &text_rect, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX | ui::DT_END_ELLIPSIS);
  buttons.Draw(&dc, &clip);
  // The border comes last so that neither the fill nor a button covers it.
  dc.frame_rect(client, kTipBorder);
}

ui::LRESULT CTiShiDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case ui::WM_PAINT:
      OnPaint();
      return 0;
    // Reports the background as erased; OnPaint fills it, and erasing first would only add
    // flicker.
    case ui::WM_ERASEBKGND:
      return 1;
    case ui::WM_TIMER:
      if (wp == kTipTimer) {
        // One tick is the whole lifetime. After destroy_window the members are gone, so the branch
        // has to return at once and must not fall through to the base class call at the end.
        const ui::HWND self = hwnd();
        ui::kill_timer(self, kTipTimer);
        ui::destroy_window(self);  // deletes this object
        return 0;
      }
      break;
    case ui::WM_COMMAND:
      switch (ui::LOWORD(wp)) {
        case ui::IDCANCEL: {
          const ui::HWND self = hwnd();
          ui::destroy_window(self);  // deletes this object
          return 0;
        }
        // Enter arrives here and does nothing: the strip closes by Escape, the cross or the timer.
        case ui::IDOK:
          return 0;
        case ID_TISHI_REPORT:
          OnReportLink();
          return 0;
      }
      break;
    // The hook refers to this object, so it goes before on_final_message deletes it. The case ends
    // in break because the base class must still get the message.
    case ui::WM_NCDESTROY:
      if (hook_) ui::remove_pretranslate_hook(hook_);
      hook_ = 0;
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

CTiShiDlg* CurrentTiShiTip() { return g_tip; }

// The old strip goes first, and its PostNcDestroy empties g_tip on the way. Without a main window
// the call ends there, with the old strip closed and no new one shown.
void ShowTiShiTip(const std::u16string& text, bool show_link, bool ok) {
  if (g_tip && g_tip->hwnd()) ui::destroy_window(g_tip->hwnd());
  const ui::HWND main = main_window();
  if (!main) return;
  auto* tip = new CTiShiDlg(text, show_link, ok);
  if (!tip->Create(IDD_TISHI_TIP, main)) {
    delete tip;
    return;
  }
  // Must come before the next call, which works on g_tip and is also what makes the strip visible,
  // through SWP_SHOWWINDOW.
  g_tip = tip;
  RepositionTiShiTip();
}

// Only stores the area. A strip that is already open moves at the next RepositionTiShiTip, so a
// caller that changes the layout has to call both.
void SetTiShiTipArea(const ui::RECT& area) { g_tip_area = area; }

void RepositionTiShiTip() {
  if (!g_tip || !g_tip->hwnd()) return;
  const ui::HWND tip = g_tip->hwnd();
  ui::RECT client, own;
  ui::get_client_rect(ui::get_parent(tip), &client);
  ui::get_window_rect(tip, &own);
  // Over the list, not across the transfer pane beside it.
  const ui::RECT& area = g_tip_area.width() > 0 ? g_tip_area : client;
  // The area sets only the horizontal place; the height comes from the parent's client area. An
  // area from 200 to 1000 gives x = 200 + (800 - 430) / 2 = 385, and a client 600 px high gives y
  // = 600 - 33 - 45 = 522. An area narrower than the strip lets it stick out on both sides.
  const int x = area.left + (area.width() - own.width()) / 2;
  const int y = client.bottom - kTipFromBottom - own.height();
  ui::set_window_pos(tip, nullptr, x, y, 0, 0,
                     ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE | ui::SWP_SHOWWINDOW);
}

// ---- message box -------------------------------------------------------------------------------

CTiShiMsgDlg::CTiShiMsgDlg(const std::u16string& message_in, const std::u16string& detail_in, int flags,
                           int layout_in, const TiShiCaptions* captions_in)
    : icon(LoadSkinImage((flags & TISHI_ICON_WARNING) == TISHI_ICON_WARNING ? u"MainFrame/Tishi/n_warning_icon.png"
                                                                            : u"MainFrame/Tishi/n_ask_icon.png")),
      close_normal(LoadSkinImage(u"MainFrame/Tishi/n_close.png")),
      close_hover(LoadSkinImage(u"MainFrame/Tishi/n_close_hover.png")),
      close_pressed(LoadSkinImage(u"MainFrame/Tishi/n_close_click.png")),
      ok_normal(LoadSkinImage(u"MainFrame/Tishi/n_btnOK.png")),
      ok_hover(LoadSkinImage(u"MainFrame/Tishi/n_btnOK_hover.png")),
      cancel_normal(LoadSkinImage(u"MainFrame/Tishi/n_btnCancel.png")),
      cancel_hover(LoadSkinImage(u"MainFrame/Tishi/n_btnCancel_hover.png")),
      message(message_in),
      detail(detail_in),
      title(ui::load_string(kTitleString)),
      dont_ask((flags & TISHI_DONT_ASK) != 0),
      ok_only((flags & TISHI_OK_ONLY) != 0),
      two_lines((flags & TISHI_TWO_LINES) != 0),
      layout(layout_in),
      bold_font(make_ui_font(2, true)),
      large_font(make_ui_font(2, false)),
      captions(captions_in) {
  // The buttons draw in the bold font the painting selects.
  buttons.font_flag = false;
}

CTiShiMsgDlg::~CTiShiMsgDlg() { RemoveHook(); }

// Reached from DoModal, WM_NCDESTROY and the destructor, in whatever order they come; zeroing
// hook_ turns the later calls into no-ops.
void CTiShiMsgDlg::RemoveHook() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
  hook_ = 0;
}

int CTiShiMsgDlg::DoModal(ui::HWND parent) {
  EnsureDialogFont();
  // Stored before the dialog is made, because OnInitDialog runs during creation and centres the
  // box on it.
  parent_ = parent;
  hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) { return IsInWindow(hwnd(), m.hwnd) && PreTranslateMessage(&m); });
  const ui::HWND dlg = ui::create_dialog(std::to_string(IDD_TISHI_MSGBOX), parent, this);
  // A box that cannot be shown answers like a cancelled one, so callers take the cautious branch.
  if (!dlg) {
    RemoveHook();
    return ui::IDCANCEL;
  }
  int result = ui::run_dialog(dlg, parent);
  RemoveHook();
  // The window has ended by now, but the buttons are members of this object and still hold the
  // tick. It is added to either answer: OK with a tick gives IDOK + 0x1000000, and Cancel with a
  // tick carries the bit as well. A caller that offers the check box has to separate the bit
  // before comparing with IDOK.
  if (dont_ask) {
    auto* box = dynamic_cast<CCheckBoxButton*>(buttons.FindButton(ID_TISHI_DONT_ASK));
    if (box && box->ticked) result += TISHI_DONT_ASK;
  }
  return result;
}

// Unlike the strip, the box never swallows a message here; keys go on to the normal dialog
// handling after the buttons have seen them.
bool CTiShiMsgDlg::PreTranslateMessage(ui::MSG* msg) {
  buttons.RelayEvent(msg);
  return false;
}

bool CTiShiMsgDlg::OnInitDialog() {
  buttons.capture_window = hwnd();
  buttons.command_target = hwnd();
  buttons.repaint_callback = this;
  // Sets the size only in effect; the 0, 0 position is replaced by center_window below, which
  // needs the final size.
  ui::set_window_pos(hwnd(), nullptr, 0, 0, kBoxWidth, kBoxHeight, ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  const int h = kBoxHeight;
  const int ok_left = kOkLeft + (ok_only ? kOkOnlyShift : 0);
  auto* ok = buttons.AddButton(new CImageButton(ui::make_rect(ok_left, h - kButtonsFromBottom, 0, 0), u"确认",
                                                ui::IDOK, KBF_VISIBLE | KBF_FIRES_ON_RELEASE, ok_normal.get(),
                                                ok_hover.get(), ok_hover.get(), nullptr));
  ok->text_color = ui::RGB(255, 255, 255);
  if (!ok_only) {
    // Cancel follows the width of the OK picture: at 100 px it starts at 265 + 100 + 12 = 377.
    const int cancel_left = ok->rect.left + image_width(ok_normal) + kCancelGap;
    auto* cancel = buttons.AddButton(new CImageButton(ui::make_rect(cancel_left, h - kButtonsFromBottom, 0, 0),
                                                      u"取消", ui::IDCANCEL, KBF_VISIBLE | KBF_FIRES_ON_RELEASE,
                                                      cancel_normal.get(), cancel_hover.get(), cancel_hover.get(),
                                                      nullptr));
    cancel->text_color = kCancelText;
  }
  // The cross has its own id although it answers the same as Cancel. A lookup of IDCANCEL thus
  // finds only the lower button, and the cross keeps its place in the header when the box grows.
  buttons.AddButton(new CImageButton(
      ui::make_rect(kBoxWidth - kCloseFromRight, (kHeaderHeight - image_height(close_normal)) / 2, 0, 0), u"",
      ID_TISHI_CLOSE, KBF_VISIBLE | KBF_FIRES_ON_RELEASE, close_normal.get(), close_hover.get(), close_pressed.get(),
      nullptr));
  if (dont_ask) {
    auto* box = buttons.AddButton(new CCheckBoxButton(u"不再提示", ui::RECT{kCheckLeft, h - kCheckFromBottom, kCheckRight, h},
                                                      ID_TISHI_DONT_ASK, false, "143", true, 8, {4, 5, 6, 7},
                                                      {0, 1, 2, 3}));
    box->font = large_font;
  }
  ui::center_window(hwnd(), parent_);
  // Comes after every button has been added, since it finds them by id. A pair whose button this
  // box lacks, such as Cancel in an OK-only box, is skipped.
  if (captions) {
    for (const auto& [id, caption] : *captions) {
      if (CKeltoButton* b = buttons.FindButton(id)) b->text = caption;
    }
  }
  return true;
}

void CTiShiMsgDlg::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

// Shared by painting and erasing, so both leave the same ground under the text.
void CTiShiMsgDlg::DrawBackground(ui::dc* dc, const ui::RECT& client) {
  dc->fill_rect(client, kBoxFill);
  dc->fill_rect(ui::RECT{client.left, client.top, client.right, client.top + kHeaderHeight}, kHeaderFill);
}

// Draws the whole box into memory and copies just the invalid part to the screen, which avoids
// flicker. The large font is selected before DrawMessage because the message is measured with it.
void CTiShiMsgDlg::OnPaint() {
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  ui::RECT clip = client;
  ui::get_update_rect(hwnd(), &clip);
  ui::memory_dc mem(client.width(), client.height());
  mem.set_bk_mode(ui::TRANSPARENT);
  mem.select_font(large_font);
  DrawBackground(&mem, client);
  ui::RECT title_rect = kTitleRect;
  mem.draw_text(title, &title_rect, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_NOPREFIX);
  if (icon && icon->GetWidth() > 0) {
    // Centres the icon below the header, then lifts it. In a 210 px box a 50 px icon gets 50 +
    // (210 - 50 - 50) / 2 - 10 = 95, or 90 when the check box takes room at the bottom.
    int y = kHeaderHeight + (client.height() - icon->GetHeight() - kHeaderHeight) / 2 - kIconRaise;
    if (dont_ask) y -= kIconRaiseWithCheck;
    DrawImageAt(&mem, kIconLeft, y, icon.get());
  }
  DrawMessage(&mem, client, clip);
  ui::RECT now;
  // DrawMessage can resize the window, so the size is read again. If it changed, the memory
  // picture has the old size and is dropped.
  ui::get_client_rect(hwnd(), &now);
  // The box grew: the window is invalid as a whole and the next pass paints it.
  if (now != client) return;
  mem.select_font(bold_font);
  buttons.Draw(&mem, nullptr);
  mem.frame_rect(client, kBoxBorder);
  // Made this late on purpose: a paint_dc validates the window, and the early return above relies
  // on it still being invalid to get another WM_PAINT.
  ui::paint_dc dc(hwnd());
  const ui::RECT r = dc.clip_box();
  dc.bit_blt(r.left, r.top, r.width(), r.height(), mem, r.left, r.top);
}

void CTiShiMsgDlg::DrawMessage(ui::dc* dc, const ui::RECT& client, const ui::RECT& /*clip*/) {
  if (layout == LAYOUT_DETAIL) {
    DrawDetailMessage(dc, client);
  } else {
    DrawPlainMessage(dc, client);
  }
}

void CTiShiMsgDlg::DrawPlainMessage(ui::dc* dc, const ui::RECT& c) {
  int x0 = ok_only ? kTextLeftOkOnly : kTextLeft;
  // Measures at the width the text will have: 130 to 500 with two buttons, 120 to 500 with OK
  // alone. The height is filled in by DT_CALCRECT.
  ui::RECT measure{x0 + kTextMargin, 0, c.right - kTextMargin, 0};
  dc->draw_text(message, &measure, ui::DT_CALCRECT | kTextFlags);
  int h = measure.height();
  const bool single = h < kSingleLineBelow;
  const int avail = c.bottom - kButtonsFromBottom;
  // The text area ends at 210 - 45 = 165, so a text of 115 px or more makes the box grow. At 115
  // it becomes 115 + 125 = 240 high and dy is 30. The test against kBoxHeight lets this happen
  // once; without it a long text could resize the box on every paint. Two-line boxes keep their
  // size and cut the text instead.
  if (!two_lines && h + kHeaderHeight >= avail && c.height() == kBoxHeight) {
    const int grown = h + kGrowthExtra;
    const int dy = grown - c.height();
    // Only the lower controls move down with the bottom edge. Ids that this box does not have are
    // skipped.
    for (UINT id : {static_cast<UINT>(ui::IDOK), static_cast<UINT>(ui::IDCANCEL), ID_TISHI_DONT_ASK}) {
      if (CKeltoButton* b = buttons.FindButton(id)) b->rect = ui::offset_rect(b->rect, 0, dy);
    }
    ui::set_window_pos(hwnd(), nullptr, 0, 0, c.width(), grown, ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
    ui::center_window(hwnd(), parent_);
    ui::invalidate_rect(hwnd(), nullptr, false);
    // Nothing is drawn in this pass; OnPaint notices the new size and stops too.
    return;
  }
  UINT format = kTextFlags;
  if (single) x0 += kSingleLineShift;
  if (two_lines) {
    // Room for exactly two lines however long the text is: a 20 px line gives 42, and the rest
    // ends in an ellipsis.
    h = 2 * dc->line_height() + 2;
    format |= ui::DT_END_ELLIPSIS;
  }
  ui::RECT r{x0, 0, c.right, 0};
  // Centres the text between header and buttons: for h = 42 in a 210 px box, (165 - 42 - 50) / 2 +
  // 50 = 86. The 2 px added around it next keep the drawing area slightly larger than the measured
  // one.
  r.top = (avail - h - kHeaderHeight) / 2 + kHeaderHeight;
  r.bottom = r.top + h;
  r = ui::inflate_rect(r, 2, 2);
  r.left += kTextMargin;
  r.right -= kTextMargin;
  // A single line ends up 15 px further right than wrapped text, 10 from x0 and 5 here: with two
  // buttons it starts at 143 instead of 128.
  if (single) r = ui::offset_rect(r, kSingleLineNudge, 0);
  dc->draw_text(message, &r, format);
}

// Stacks one line of message over up to two bold lines of detail, at a fixed place and without
// growing. With 20 px lines the message takes 70 to 96 and the detail 104 to 150, which stays
// above the buttons at 165.
void CTiShiMsgDlg::DrawDetailMessage(ui::dc* dc, const ui::RECT& c) {
  const int left = kTextLeft + kTextMargin, right = c.right - kTextMargin;
  ui::RECT m{left, kDetailTop, right, kDetailTop + dc->line_height() + 6};
  dc->draw_text(message, &m, ui::DT_NOPREFIX);
  // Selected before the detail's height is worked out, because line_height follows the current
  // font; the old font is put back at the end.
  ui::font_ptr old = dc->select_font(bold_font);
  const int top = m.bottom + kDetailGap;
  ui::RECT d{left, top, right, top + 2 * dc->line_height() + 6};
  dc->draw_text(detail, &d, kTextFlags | ui::DT_END_ELLIPSIS);
  dc->select_font(old);
}

ui::LRESULT CTiShiMsgDlg::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case ui::WM_PAINT:
      OnPaint();
      return 0;
    case ui::WM_ERASEBKGND: {
      // With no device context there is nothing to fill, and OnPaint draws the ground anyway.
      if (!wp) return 1;
      ui::RECT client;
      ui::get_client_rect(hwnd(), &client);
      DrawBackground(reinterpret_cast<ui::dc*>(wp), client);
      return 1;
    }
    case ui::WM_LBUTTONDOWN: {
      // A press moves the box, except on a button, whose release must reach it.
      const ui::POINT pt{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
      for (int i = 0; i < buttons.GetCount(); ++i) {
        const CKeltoButton* b = buttons.GetAt(i);
        if (b->visible() && b->rect.contains(pt)) return 0;
      }
      // Passing the press off as one on a title bar starts the system's window move, which a
      // borderless box otherwise lacks.
      ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION), 0);
      return 0;
    }
    case ui::WM_COMMAND:
      // end_dialog makes run_dialog in DoModal return with the given answer. Other commands, such
      // as the check box's, leave the box open.
      switch (ui::LOWORD(wp)) {
        case ui::IDOK:
          ui::end_dialog(hwnd(), ui::IDOK);
          return 0;
        case ui::IDCANCEL:
        case ID_TISHI_CLOSE:
          ui::end_dialog(hwnd(), ui::IDCANCEL);
          return 0;
      }
      return 0;
    case ui::WM_NCDESTROY:
      RemoveHook();
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- the family --------------------------------------------------------------------------------

namespace {

// The box is a local object, so text, captions and buttons stay alive until DoModal has read the
// result. A null parent is replaced by the main window here, for all the functions below.
int run_box(const std::u16string& text, const std::u16string& detail, int flags, int layout, ui::HWND parent,
            const TiShiCaptions* captions = nullptr) {
  CTiShiMsgDlg box(text, detail, flags, layout, captions);
  return box.DoModal(parent ? parent : main_window());
}

}  // namespace

int TiShiMsgBox(const std::u16string& text, int flags, ui::HWND parent) {
  return run_box(text, {}, flags, CTiShiMsgDlg::LAYOUT_PLAIN, parent);
}

int TiShiMsgBoxId(uint32_t text_id, int flags, ui::HWND parent) {
  return TiShiMsgBox(ui::load_string(text_id), flags, parent);
}

int TiShiMsgBoxMain(const std::u16string& text, int flags) { return TiShiMsgBox(text, flags, main_window()); }

int TiShiMsgBoxIdMain(uint32_t text_id, int flags) { return TiShiMsgBoxId(text_id, flags, main_window()); }

int TiShiMsgBoxDetail(const std::u16string& text, const std::u16string& detail, int flags, ui::HWND parent) {
  return run_box(text, detail, flags, CTiShiMsgDlg::LAYOUT_DETAIL, parent);
}

int TiShiMsgBoxIdDetail(uint32_t text_id, const std::u16string& detail, int flags, ui::HWND parent) {
  return TiShiMsgBoxDetail(ui::load_string(text_id), detail, flags, parent);
}

int TiShiCacheErrorBox(const TiShiCaptions& captions, ui::HWND parent) {
  return run_box(ui::load_string(kCacheErrorString), {}, kCacheErrorFlags, CTiShiMsgDlg::LAYOUT_PLAIN, parent,
                 &captions);
}

}  // namespace client
