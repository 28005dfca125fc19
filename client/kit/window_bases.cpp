/*
 * Implements the client's window bases: a layered window, a popup with its own close button, the
 * frame and system buttons of a dialog, and panes that carry buttons. The layered window composes
 * a picture off screen and pushes it to the system whole, while popup and dialog paint into a
 * buffer and copy only the clipped part. Mouse messages reach the buttons through relay calls, for
 * the popup from a thread hook or its own modal loop, and button commands come back to the owning
 * window. System buttons, their tooltip numbers and the resize code depend on one common button
 * order.
 */
#include "client/kit/window_bases.h"

#include <utility>

#include "client/kit/button_classes.h"
#include "client/kit/fonts.h"
#include "client/kit/window_support.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

const char16_t kLayeredClass[] = u"kova_layered_wnd";
const char16_t kCommonClass[] = u"kova_common_wnd";

// The provider lives in a function-local static, so it exists from first use whatever the start-up
// order is. It may be empty; AddTooltip tests for that.
screen_name_provider& screen_name_source() {
  static screen_name_provider p;
  return p;
}

// Text of a layered text window and the system window colour behind it.
constexpr ui::COLORREF kCueTextColor = ui::RGB(187, 187, 187);
constexpr ui::COLORREF kWindowColor = ui::RGB(255, 255, 255);
// UpdateLayered uses this overall alpha, about 78%, for pictures as well as for text. PaintLayered
// passes 255 instead.
constexpr uint8_t kTextWindowAlpha = 200;

// The close button of a common popup: its left edge this far from the right.
constexpr int kCloseFromRight = 45;

// The system buttons, right to left.
struct system_button_row {
  // The button's column in the system button picture, which is cut into five columns.
  int column;
  UINT command;
  UINT flags;
  // The row is skipped when the owner window's style has no maximize box.
  bool needs_maximize_box;
  uint32_t tip_string;  // 0: shares the tool before it
};
// The order matters. The first entry is the rightmost button, which CRoundDialog::OnSize uses as
// its anchor, and the restore entry must come right after maximize because it takes over that
// button's rectangle.
constexpr system_button_row kSystemButtons[] = {
    {4, ui::IDCANCEL, 5, false, 1000},
    {2, ID_SYS_MAXIMIZE, 5, true, 1002},
    {3, ID_SYS_RESTORE, 4, true, 0},
    {1, ID_SYS_MINIMIZE, 5, false, 1001},
    {0, ID_SYS_SETTINGS, 5, false, 1089},
};
constexpr uint32_t kRestoreTipString = 1003;
constexpr uint32_t kMaximizeTipString = 1002;
// Tools are numbered from 1 in table order: close is 1 and maximize 2. Without a maximize box
// number 2 belongs to the minimize button, so the style is tested before this tool's text is
// changed.
constexpr UINT kMaximizeTool = 2;

// Caption band colours (top to bottom) and the frames' outline colours.
constexpr ui::COLORREF kCaptionBottom = ui::RGB(73, 150, 210);
constexpr ui::COLORREF kCaptionTop = ui::RGB(36, 102, 169);

// The round frame's pixels at its left corners (mirrored at the right).
struct corner_pixel {
  int dx;
  // With the bottom edge at 100, -3 means row 97. The same row is used for the mirrored pixel at
  // the right.
  int dy;  // from the top (>= 0) or, negative, from the bottom edge
  ui::COLORREF color;
};
constexpr corner_pixel kRoundCorners[] = {
    {1, 1, ui::RGB(97, 108, 115)},   {2, 0, ui::RGB(84, 124, 146)},   {0, 2, ui::RGB(84, 124, 146)},
    {2, 1, ui::RGB(166, 186, 205)},  {1, 2, ui::RGB(166, 186, 205)},  {3, 1, ui::RGB(180, 199, 218)},
    {2, 2, ui::RGB(96, 140, 172)},   {1, -3, ui::RGB(97, 108, 115)},  {2, -3, ui::RGB(155, 170, 178)},
    {1, -4, ui::RGB(155, 170, 178)},
};
constexpr ui::COLORREF kRoundHighlight = ui::RGB(194, 212, 231);
constexpr ui::COLORREF kRoundOutline = ui::RGB(62, 87, 100);
constexpr ui::COLORREF kBigOutline = ui::RGB(153, 153, 153);
constexpr ui::COLORREF kBigTopCorner = ui::RGB(94, 95, 101);
constexpr ui::COLORREF kBigBottomCorner = ui::RGB(94, 94, 97);

constexpr ui::COLORREF kLeftPaneFill = ui::RGB(249, 249, 249);
constexpr ui::COLORREF kLeftPaneEdge = ui::RGB(200, 200, 200);

// Needs at least one point, as the first is read without a test. The caller's pen is selected
// again at the end.
void polyline(ui::dc* dc, std::initializer_list<ui::POINT> pts, ui::COLORREF color) {
  ui::pen old = dc->select_pen(ui::pen{ui::PS_SOLID, 1, color});
  auto it = pts.begin();
  dc->move_to(it->x, it->y);
  for (++it; it != pts.end(); ++it) dc->line_to(it->x, it->y);
  dc->select_pen(old);
}

}  // namespace

void set_screen_name_provider(screen_name_provider provider) { screen_name_source() = std::move(provider); }

// ---- layered window ----------------------------------------------------------------------------

CLayeredWindow::~CLayeredWindow() = default;

bool CLayeredWindow::Create(DWORD style, const ui::RECT& rect, ui::HWND parent) {
  register_window_class(kLayeredClass);
  if (!create(kLayeredClass, ui::WS_EX_LAYERED | ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST, ui::WS_POPUP | style, rect,
              parent))
    return false;
  // The skin is loaded first because UpdateLayered draws from `image`. Its result is not passed
  // on: with neither picture nor text Create still answers true, but nothing has been pushed to
  // the screen.
  LoadSkin();
  UpdateLayered();
  return true;
}

std::unique_ptr<CLayeredWindow> CLayeredWindow::CreateTextWindow(const ui::RECT& rect, ui::HWND parent,
                                                                 const std::u16string& text) {
  auto w = std::make_unique<CLayeredWindow>();
  // The text must be set before Create, which already draws it.
  w->text = text;
  if (!w->Create(0, rect, parent)) return nullptr;
  return w;
}

bool CLayeredWindow::Push(const ui::dc& picture, ui::POINT at, ui::SIZE size, uint8_t alpha, bool per_pixel) {
  const bool ok = ui::update_layered_window(hwnd(), &at, &size, picture, ui::POINT{0, 0}, alpha, per_pixel);
  // The window is shown only after a successful push, so it does not appear without content.
  // SW_SHOWNOACTIVATE leaves the activation with the window the user is working in.
  if (ok && !ui::is_window_visible(hwnd())) ui::show_window(hwnd(), ui::SW_SHOWNOACTIVATE);
  return ok;
}

bool CLayeredWindow::UpdateLayered() {
  if (!hwnd()) return false;
  // A picture takes precedence over the text and sets the window's size; a text is fitted into the
  // client area the window already has.
  const bool with_image = image && image->GetWidth() > 0;
  ui::SIZE size;
  if (with_image) {
    size = ui::SIZE{image->GetWidth(), image->GetHeight()};
  } else if (!text.empty()) {
    ui::RECT c;
    ui::get_client_rect(hwnd(), &c);
    size = ui::SIZE{c.width(), c.height()};
  } else {
    return false;
  }
  if (size.cx <= 0 || size.cy <= 0) return false;
  ui::memory_dc picture(size.cx, size.cy);
  if (with_image) {
    DrawImageAt(&picture, 0, 0, image.get());
  } else {
    ui::RECT all{0, 0, size.cx, size.cy};
    picture.select_font(EnsureUiFont());
    picture.fill_rect(all, kWindowColor);
    picture.set_bk_mode(ui::TRANSPARENT);
    picture.set_text_color(kCueTextColor);
    picture.draw_text(text, &all, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
  }
  ui::RECT w;
  ui::get_window_rect(hwnd(), &w);
  // The present position is passed back, so the window stays in place while its size follows the
  // picture. Only a picture brings alpha per pixel; the text lies on a solid fill.
  return Push(picture, ui::POINT{w.left, w.top}, size, kTextWindowAlpha, with_image);
}

bool CLayeredWindow::PaintLayered() {
  // Position and size come from `window_rect` here, not from the window, so a caller sets that
  // field first; an empty one draws nothing.
  if (!hwnd() || window_rect.empty()) return false;
  ui::memory_dc picture(window_rect.width(), window_rect.height());
  Draw(&picture);
  return Push(picture, ui::POINT{window_rect.left, window_rect.top},
              ui::SIZE{window_rect.width(), window_rect.height()}, 255, true);
}

// The paint dc is opened and closed only to validate the update region; otherwise WM_PAINT would
// keep coming. The visible content comes from UpdateLayered.
void CLayeredWindow::OnPaint() {
  { ui::paint_dc validate(hwnd()); }
  UpdateLayered();
}

ui::LRESULT CLayeredWindow::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  if (msg == ui::WM_PAINT) {
    OnPaint();
    return 0;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- common popup -------------------------------------------------------------------------------

CCommonWnd::CCommonWnd()
    : close_normal(LoadSkinImage(u"MainFrame/Tishi/n_close.png")),
      close_hover(LoadSkinImage(u"MainFrame/Tishi/n_close_hover.png")),
      close_pressed(LoadSkinImage(u"MainFrame/Tishi/n_close_pressed.png")) {}

// The hook's lambda holds `this`, so it must be gone before the object is.
CCommonWnd::~CCommonWnd() { RemoveHook(); }

// Can be called repeatedly, as 0 stands for no hook. It runs after a failed create, on
// WM_NCDESTROY and in the destructor.
void CCommonWnd::RemoveHook() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
  hook_ = 0;
}

bool CCommonWnd::Create(const ui::RECT& rect, ui::HWND parent, bool modal_popup) {
  // Set before the window is created, because CreateControls reads it while WM_CREATE is being
  // handled.
  modal = modal_popup;
  register_window_class(kCommonClass);
  // Messages of the popup reach PreTranslateMessage from any loop of the
  // thread; the popup's own loop asks it itself.
  if (!hook_) {
    hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) {
      // Only messages for the popup or its children pass. While the popup's own loop runs the hook
      // stands aside, or the buttons would see the same message twice.
      if (in_own_loop_ || !hwnd() || (m.hwnd != hwnd() && !ui::is_child(hwnd(), m.hwnd))) return false;
      return PreTranslateMessage(&m);
    });
  }
  if (!create(kCommonClass, 0, ui::WS_POPUP | ui::WS_VISIBLE, rect, parent)) {
    RemoveHook();
    return false;
  }
  return true;
}

bool CCommonWnd::PreTranslateMessage(ui::MSG* msg) {
  // The buttons' answer is dropped and false returned, so the message still goes on to its window.
  buttons.RelayEvent(msg);
  return false;
}

int CCommonWnd::OnCreate() {
  // The buttons get their window and repaint target before CreateControls adds any of them.
  buttons.capture_window = hwnd();
  buttons.command_target = hwnd();
  buttons.repaint_callback = this;
  CreateControls();
  return 0;
}

void CCommonWnd::CreateControls() {
  // The button starts at the origin with the picture's size, or 0x0 without a picture object;
  // OnSize moves it to its place.
  ui::RECT r{0, 0, close_normal ? close_normal->GetWidth() : 0, close_normal ? close_normal->GetHeight() : 0};
  buttons.AddButton(new CImageButton(r, u"", ui::IDCANCEL, 5, close_normal.get(), close_hover.get(),
                                     close_pressed.get(), nullptr));
  // Posted, not called, so that creation is finished and Create can return before the modal loop
  // starts.
  if (modal) ui::post_message(hwnd(), WM_RUN_MODAL_LOOP, 0, 0);
  ui::center_window(hwnd(), nullptr);
}

void CCommonWnd::OnSize(ui::WPARAM type, int cx, int cy) {
  if (type == ui::SIZE_MINIMIZED || cx == 0 || cy == 0 || !close_normal || close_normal->GetWidth() == 0) return;
  CKeltoButton* close = buttons.FindButton(ui::IDCANCEL);
  if (!close) return;
  const int w = close_normal->GetWidth(), h = close_normal->GetHeight();
  // For a client width of 400, a title height of 30 and a 20x20 picture the button goes to (355,
  // 5).
  const int left = cx - kCloseFromRight;
  const int top = (title_height - h) / 2;
  close->rect = ui::RECT{left, top, left + w, top + h};
}

void CCommonWnd::OnPaint(ui::dc* dc) {
  const ui::RECT clip = dc->clip_box();
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  if (client.empty()) return;
  // The buffer has the size of the whole client area, so drawing uses normal client coordinates,
  // though only the clip part is copied at the end. Background, content and buttons follow in that
  // order, which keeps the buttons on top.
  ui::memory_dc mem(client.width(), client.height());
  DrawBackground(&mem, &clip);
  mem.set_bk_mode(ui::TRANSPARENT);
  ui::font_ptr old = mem.select_font(EnsureUiFont());
  DrawContent(&mem, &clip);
  buttons.Draw(&mem, &clip);
  mem.select_font(old);
  dc->bit_blt(clip.left, clip.top, clip.width(), clip.height(), mem, clip.left, clip.top);
}

void CCommonWnd::DrawBackground(ui::dc* dc, const ui::RECT* rect) { dc->fill_rect(*rect, ui::RGB(255, 255, 255)); }

void CCommonWnd::DrawContent(ui::dc* /*dc*/, const ui::RECT* /*rect*/) {}

void CCommonWnd::InvalidateRect(const ui::RECT* rect) {
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

CKeltoButton* CCommonWnd::ItemAt(ui::POINT pt) const {
  for (int i = 0; i < buttons.GetCount(); ++i) {
    CKeltoButton* b = buttons.GetAt(i);
    // Hidden buttons do not count, so a point over one behaves like empty popup area.
    if (b->visible() && b->rect.contains(pt)) return b;
  }
  return nullptr;
}

ui::LRESULT CCommonWnd::OnNcHitTest(ui::LPARAM lp) {
  ui::POINT pt{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
  // WM_NCHITTEST brings screen coordinates, while the button rectangles are in client coordinates.
  // Answering HTCAPTION away from the buttons lets the system drag the popup there.
  ui::screen_to_client(hwnd(), &pt);
  return ItemAt(pt) ? ui::HTCLIENT : ui::HTCAPTION;
}

void CCommonWnd::OnLButtonDown(ui::POINT pt) {
  // A press that no button takes moves the popup; a press on a button stays
  // a press, so that the button sees its release.
  if (!ItemAt(pt)) ui::send_message(hwnd(), ui::WM_NCLBUTTONDOWN, static_cast<ui::WPARAM>(ui::HTCAPTION), 0);
}

void CCommonWnd::OnRunModalLoop() {
  // The parent is fetched while the window still exists; it could not be asked for after the loop.
  ui::HWND parent = ui::get_parent(hwnd());
  in_own_loop_ = true;
  // The loop destroys the window at its end; a subclass may delete this
  // object then, so nothing of it is touched afterwards.
  ui::run_popup_loop(hwnd(), parent, [this](ui::MSG& m) { return PreTranslateMessage(&m); });
}

ui::LRESULT CCommonWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_CREATE:
      // The base class goes first, and its -1 is passed on, which makes the system give up
      // creating the window.
      if (window_base::on_message(msg, wp, lp) == -1) return -1;
      return OnCreate();
    case ui::WM_PAINT: {
      ui::paint_dc dc(hwnd());
      OnPaint(&dc);
      return 0;
    }
    case ui::WM_ERASEBKGND: {
      // Without a dc there is nothing to draw on, but 1 still reports the background as erased.
      if (!wp) return 1;
      ui::RECT client;
      ui::get_client_rect(hwnd(), &client);
      DrawBackground(reinterpret_cast<ui::dc*>(wp), &client);
      return 1;
    }
    case ui::WM_SIZE:
      window_base::on_message(msg, wp, lp);
      OnSize(wp, ui::LOWORD(static_cast<uintptr_t>(lp)), ui::HIWORD(static_cast<uintptr_t>(lp)));
      return 0;
    case ui::WM_NCHITTEST:
      return OnNcHitTest(lp);
    case ui::WM_LBUTTONDOWN:
      OnLButtonDown(ui::POINT{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)});
      return window_base::on_message(msg, wp, lp);
    case ui::WM_COMMAND:
      if (ui::LOWORD(wp) == ui::IDOK || ui::LOWORD(wp) == ui::IDCANCEL) {
        // OK and Cancel both close the popup. Posting lets the code that sent the command finish
        // before the window goes away.
        ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_RUN_MODAL_LOOP:
      OnRunModalLoop();
      return 0;
    case ui::WM_NCDESTROY:
      // This is the window's last message. The hook and the loop flag are reset before the base
      // class gets it, so the object no longer listens for a window that is gone.
      RemoveHook();
      in_own_loop_ = false;
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- caption frame ------------------------------------------------------------------------------

CRoundDialog::CRoundDialog(ui::window_base* owner_window, ICustomDraw* custom)
    : owner(owner_window), custom_draw(custom) {
  EnsureCaptionFont();
  buttons.repaint_callback = this;
}

CRoundDialog::~CRoundDialog() {
  // The buttons only share the map; it goes after them.
  buttons.DeleteAll();
  buttons.DeleteImageSets();
}

void CRoundDialog::InvalidateRect(const ui::RECT* rect) {
  if (owner_hwnd()) ui::invalidate_rect(owner_hwnd(), rect, false);
}

ui::RECT CRoundDialog::ClientRect() const {
  // Without an owner window the answer is an empty rectangle at the origin.
  ui::RECT r{};
  if (owner_hwnd()) ui::get_client_rect(owner_hwnd(), &r);
  return r;
}

bool CRoundDialog::OnCreate() {
  ui::HWND h = owner_hwnd();
  buttons.capture_window = h;
  buttons.command_target = h;
  // The result is kept because creating the tooltip may fail; the system buttons then work without
  // tips.
  tooltip_created_ = tooltip.create(h);
  if (tooltip_created_) {
    tooltip.set_delay(400);
    tooltip.set_max_width(400);
  }
  ui::center_window(h, nullptr);
  CreateSystemButtons();
  return true;
}

void CRoundDialog::CreateSystemButtons() {
  system_buttons = LoadSkinImage(u"MainFrame/SysButton/system_btn.png");
  const int cw = system_buttons->GetWidth() / 5, ch = system_buttons->GetHeight() / 3;
  const ui::RECT client = ClientRect();
  const bool maximize_box = (ui::get_window_style(owner_hwnd()) & ui::WS_MAXIMIZEBOX) != 0;
  // Starts as a rectangle of no width at the right edge, from which the buttons grow leftwards.
  // With a client width of 600 and cells 30 wide, close takes 570 to 600, maximize and restore
  // both 540 to 570, and minimize 510 to 540. Without a maximize box minimize moves up to 540.
  ui::RECT last{client.right, client.top, client.right, client.top + ch};
  UINT tool = 0;
  for (const system_button_row& row : kSystemButtons) {
    if (row.needs_maximize_box && !maximize_box) continue;
    // The restore button sits, hidden, where the maximize button is.
    const bool shares = row.tip_string == 0;
    ui::RECT r = shares ? last : ui::RECT{last.left - cw, client.top, last.left, client.top + ch};
    buttons.AddButton(new CKeltoButton1ImageMap(r, row.flags, system_buttons.get(), row.column, u"", row.command, false));
    last = r;
    if (shares) continue;
    // Skipped and shared rows take no number, so the tool numbers have no gaps. OnSize counts the
    // visible buttons in the same order.
    ++tool;
    if (tooltip_created_) tooltip.add_tool(owner_hwnd(), tool, r, ui::load_string(row.tip_string));
  }
}

bool CRoundDialog::InDragZone(ui::POINT pt) const {
  return pt.y < kDragZoneHeight && pt.x < ClientRect().right - kButtonBandWidth;
}

bool CRoundDialog::RelayEvent(ui::MSG* msg) {
  switch (msg->message) {
    case ui::WM_LBUTTONDOWN:
      // A press in the drag zone is answered with true at once; neither the tooltip nor the
      // buttons get to see it.
      if (msg->hwnd == owner_hwnd() && InDragZone(ui::POINT{ui::GET_X_LPARAM(msg->lParam), ui::GET_Y_LPARAM(msg->lParam)}))
        return true;
      break;
    case ui::WM_COMMAND: {
      const UINT id = static_cast<UINT>(ui::LOWORD(msg->wParam));
      // Translates the button's command into the system's own, for example ID_SYS_MINIMIZE into
      // SC_MINIMIZE. The settings and cancel commands give 0 and post nothing here.
      const ui::WPARAM sc = id == ID_SYS_MINIMIZE   ? ui::SC_MINIMIZE
                            : id == ID_SYS_MAXIMIZE ? ui::SC_MAXIMIZE
                            : id == ID_SYS_RESTORE  ? ui::SC_RESTORE
                                                    : 0;
      if (sc && msg->hwnd == owner_hwnd()) ui::post_message(owner_hwnd(), ui::WM_SYSCOMMAND, sc, 0);
      break;
    }
    case ui::WM_SIZE:
      if (msg->hwnd != owner_hwnd()) break;
      if (msg->wParam == ui::SIZE_MINIMIZED) {
        // Clears the hot button, which would otherwise still be marked when the window comes back.
        buttons.hot_index = -1;
      } else if ((ui::get_window_style(owner_hwnd()) & ui::WS_MAXIMIZEBOX) &&
                 (msg->wParam == ui::SIZE_MAXIMIZED || msg->wParam == ui::SIZE_RESTORED)) {
        const bool maximized = msg->wParam == ui::SIZE_MAXIMIZED;
        // Shows one of the two buttons and hides the other. They share a rectangle, so the tooltip
        // needs only a new text.
        buttons.ShowButton(ID_SYS_RESTORE, maximized);
        buttons.ShowButton(ID_SYS_MAXIMIZE, !maximized);
        if (tooltip_created_)
          tooltip.set_tool_text(owner_hwnd(), kMaximizeTool,
                                ui::load_string(maximized ? kRestoreTipString : kMaximizeTipString));
      }
      break;
  }
  if (tooltip_created_) tooltip.relay_event(*msg);
  return buttons.RelayEvent(msg);
}

void CRoundDialog::OnSize(int width, int height) {
  // The buffer always has the size last reported. An empty size drops it, and Paint then does
  // nothing.
  back_buffer = width > 0 && height > 0 ? std::make_unique<ui::memory_dc>(width, height) : nullptr;
  if (buttons.GetCount() == 0) return;
  // Button 0 is the rightmost, so its distance from the new width moves the whole row: from 600 to
  // 800 all shift by 200.
  const int dx = width - buttons.GetAt(0)->rect.right;
  for (int i = 0; i < buttons.GetCount(); ++i) {
    ui::RECT* r = buttons.GetButtonRect(i);
    *r = ui::offset_rect(*r, dx, 0);
  }
  if (!tooltip_created_) return;
  UINT tool = 0;
  for (int i = 0; i < buttons.GetCount(); ++i) {
    CKeltoButton* b = buttons.GetAt(i);
    // Of maximize and restore only the visible one is counted, which keeps the numbers equal to
    // those given at creation.
    if (b->visible()) tooltip.set_tool_rect(owner_hwnd(), ++tool, b->rect);
  }
}

UINT CRoundDialog::AddTooltip(ui::HWND window, const ui::RECT& rect) {
  const auto id = static_cast<UINT>(tooltip.tool_count());
  const auto& names = screen_name_source();
  // The provider is asked now, so a later change of provider does not alter this tool's text.
  // Without one the text is empty.
  tooltip.add_tool(window, id, rect, names ? names() : std::u16string());
  return id;
}

void CRoundDialog::OnPaint() {
  if (!owner_hwnd()) return;
  ui::paint_dc dc(owner_hwnd());
  Paint(&dc);
}

void CRoundDialog::Paint(ui::dc* dc) {
  if (!back_buffer) return;
  const ui::RECT clip = dc->clip_box();
  back_buffer->fill_rect(clip, ui::RGB(255, 255, 255));
  back_buffer->set_bk_mode(ui::TRANSPARENT);
  DrawCaption(back_buffer.get(), &clip);
  // The owner's content comes after the caption and before buttons and border, so it can cover the
  // caption but not those.
  if (custom_draw) custom_draw->Draw(back_buffer.get(), &clip);
  DrawButtons(back_buffer.get(), &clip);
  dc->bit_blt(clip.left, clip.top, clip.width(), clip.height(), *back_buffer, clip.left, clip.top);
}

void CRoundDialog::DrawButtons(ui::dc* dc, const ui::RECT* clip) {
  buttons.Draw(dc, clip);
  // Drawn after the buttons, because the system buttons reach the top and right edges and would
  // cover the outline.
  DrawBorder(dc);
}

void CRoundDialog::DrawCaption(ui::dc* dc, const ui::RECT* /*clip*/) {
  const ui::RECT c = ClientRect();
  FillGradient(dc, ui::RECT{c.left, c.top, c.right, kCaptionHeight}, true, kCaptionBottom, kCaptionTop);
}

void CRoundDialog::DrawBorder(ui::dc* dc) {
  const ui::RECT c = ClientRect();
  const int l = c.left, t = c.top, r = c.right, b = c.bottom;
  polyline(dc, {{l, t + 1}, {r - 2, t + 1}}, kRoundHighlight);
  for (const corner_pixel& p : kRoundCorners) {
    const int y = p.dy >= 0 ? t + p.dy : b + p.dy;
    dc->set_pixel(l + p.dx, y, p.color);
    // The outline's right side is at r - 2, and the mirrored pixels are counted from there: with r
    // = 200, dx 1 gives columns 1 and 197.
    dc->set_pixel(r - 2 - p.dx, y, p.color);
  }
  polyline(dc, {{l, t}, {r - 2, t}, {r - 2, b - 2}, {l, b - 2}, {l, t}}, kRoundOutline);
}

void CBigCaptionImplDlg::DrawCaption(ui::dc* /*dc*/, const ui::RECT* /*clip*/) {}

void CBigCaptionImplDlg::DrawBorder(ui::dc* dc) {
  const ui::RECT c = ClientRect();
  const int l = c.left, t = c.top, r = c.right, b = c.bottom;
  polyline(dc, {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}, {l, t}}, kBigOutline);
  // The corner pixels follow the outline, which passes through the same four points and would
  // overwrite them.
  dc->set_pixel(l, t, kBigTopCorner);
  dc->set_pixel(r - 1, t, kBigTopCorner);
  dc->set_pixel(l, b - 1, kBigBottomCorner);
  dc->set_pixel(r - 1, b - 1, kBigBottomCorner);
}

// ---- panes ----------------------------------------------------------------------------------------

void CPaneWnd::InvalidateRect(const ui::RECT* r) {
  if (buttons.capture_window) ui::invalidate_rect(buttons.capture_window, r, false);
}

void CPaneWnd::SetRect(const ui::RECT* r) {
  // Only the move of the top-left corner shifts the buttons; a change of size alone leaves them in
  // place. `rect` is replaced last, as the shift is taken from its old value.
  const int dx = r->left - rect.left, dy = r->top - rect.top;
  for (int i = 0; i < buttons.GetCount(); ++i) {
    ui::RECT* item = buttons.GetButtonRect(i);
    *item = ui::offset_rect(*item, dx, dy);
  }
  rect = *r;
}

void CLeftPartWnd::Draw(ui::dc* dc, const ui::RECT* clip) {
  dc->fill_rect(rect, kLeftPaneFill);
  polyline(dc, {{rect.right - 1, rect.top}, {rect.right - 1, rect.bottom}}, kLeftPaneEdge);
  buttons.Draw(dc, clip);
}

// ---- mouse leave and anchors --------------------------------------------------------------------------

void MouseLeavePollProc(ui::HWND hwnd, UINT /*msg*/, ui::UINT_PTR id, DWORD /*time*/) {
  ui::RECT client;
  ui::get_client_rect(hwnd, &client);
  ui::POINT origin{0, 0};
  ui::client_to_screen(hwnd, &origin);
  // The client area is moved to screen coordinates, because the cursor position is given in those.
  client = ui::offset_rect(client, origin.x, origin.y);
  ui::POINT cursor;
  ui::get_cursor_pos(&cursor);
  // The second test catches a cursor inside the area but over another window lying on top; that
  // counts as having left.
  if (client.contains(cursor) && ui::window_from_point(cursor) == hwnd) return;
  // The timer ends before the message is posted, so one timer reports the leave only once.
  ui::kill_timer(hwnd, id);
  ui::post_message(hwnd, ui::WM_MOUSELEAVE, 0, 0);
}

void ApplyAnchors(ui::SIZE size, std::span<const anchor_entry> anchors) {
  for (const anchor_entry& a : anchors) {
    if (!a.item || (a.mode != anchor_entry::KEEP_RIGHT && a.mode != anchor_entry::KEEP_RIGHT_BOTTOM)) continue;
    // The shift is what is missing to the wanted margin: with width 800, margin 10 and a right
    // edge at 590 it is 200, which puts the edge at 790. A second call with the same size shifts
    // by 0.
    const int dx = size.cx - a.item->rect.right - a.right_margin;
    const int dy = a.mode == anchor_entry::KEEP_RIGHT_BOTTOM ? size.cy - a.item->rect.bottom - a.bottom_margin : 0;
    a.item->rect = ui::offset_rect(a.item->rect, dx, dy);
  }
}

}  // namespace client
