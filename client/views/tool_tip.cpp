/*
 * Shows a balloon as a layered window whose picture is composed in memory and handed to the system
 * whole. Show makes an object that owns itself; WM_CREATE then closes the previous balloon,
 * measures the text, places and shows the window and installs a mouse hook. A press or an
 * application switch closes it. The two globals name the current balloon and its hook, and Forget
 * clears them before the object is deleted.
 */
#include "client/views/tool_tip.h"

#include <utility>

#include "client/kit/fonts.h"
#include "client/kit/window_support.h"
#include "platform/ui/message_queue.h"

namespace client {

CNToolTipWnd* g_currentToolTip = nullptr;
int g_toolTipHook = 0;

namespace {

const char16_t kToolTipClass[] = u"kova_tool_tip";

// The balloon's geometry: fixed width, text wrapped 4 px inside the frame,
// and the height of a balloon whose text measures nothing.
constexpr int kWidth = 208;
constexpr int kTextInset = 4;
constexpr int kTextWidth = kWidth - 2 * kTextInset;
constexpr int kEmptyHeight = 300;
constexpr ui::COLORREF kTextColor = ui::RGB(255, 255, 255);

constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
constexpr ui::LRESULT MA_NOACTIVATE = 3;

bool is_press(UINT msg) {
  switch (msg) {
    case ui::WM_LBUTTONDOWN:
    case ui::WM_RBUTTONDOWN:
    case ui::WM_MBUTTONDOWN:
    case ui::WM_NCLBUTTONDOWN:
    case ui::WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      return true;
  }
  return false;
}

// Any press closes the open balloon; one on the balloon itself goes no
// further.
bool ToolTipMouseHook(ui::MSG& m) {
  if (!is_press(m.message) || !g_currentToolTip) return false;
  ui::HWND tip = g_currentToolTip->hwnd();
  const bool inside = tip && m.hwnd == tip;
  // Cleared before WM_CLOSE is sent, since closing deletes the object; from here on only the saved
  // handle is used.
  g_currentToolTip = nullptr;
  if (tip) ui::send_message(tip, ui::WM_CLOSE, 0, 0);
  return inside;
}

}  // namespace

// Nobody keeps the pointer: a created balloon deletes itself in on_final_message, and only a
// failed one is deleted here.
void CNToolTipWnd::Show(int x, const std::u16string& text, int y) {
  auto* tip = new CNToolTipWnd(text);
  if (!tip->Create(x, y)) delete tip;
}

CNToolTipWnd::CNToolTipWnd(std::u16string t)
    : frame(LoadSkinImage(u"MainFrame/Tishi/bg_ts.png")), text(std::move(t)) {}

CNToolTipWnd::~CNToolTipWnd() { Forget(); }

// The window starts empty at the given point, and OnCreate gives it its size while create is still
// running. created_ is set only afterwards, so a failure during creation does not delete the
// object twice.
bool CNToolTipWnd::Create(int x, int y) {
  register_window_class(kToolTipClass);
  // Presses must not activate the balloon (the layer's form of answering
  // WM_MOUSEACTIVATE with MA_NOACTIVATE).
  if (!create(kToolTipClass, ui::WS_EX_LAYERED | ui::WS_EX_NOACTIVATE, ui::WS_POPUP, ui::RECT{x, y, x, y}, nullptr))
    return false;
  created_ = true;
  return true;
}

int CNToolTipWnd::OnCreate() {
  ui::set_window_ex_style(hwnd(), (ui::get_window_ex_style(hwnd()) & ~ui::WS_EX_APPWINDOW) | ui::WS_EX_TOOLWINDOW);
  // Closes the previous balloon, so that at most one is open and its hook is gone before a new one
  // is added.
  if (g_currentToolTip && g_currentToolTip != this && g_currentToolTip->hwnd())
    ui::send_message(g_currentToolTip->hwnd(), ui::WM_CLOSE, 0, 0);
  g_currentToolTip = this;

  int measured = 0;
  if (!text.empty()) {
    ui::memory_dc probe(1, 1);
    probe.select_font(EnsureUiFont());
    ui::RECT r{0, 0, kTextWidth, 0};
    probe.draw_text(text, &r, ui::DT_CALCRECT | ui::DT_WORDBREAK);
    measured = r.height();
  }
  // Text 40 px high, wrapped at 200, gives 40 + 2 * 4 = 48. An empty text gives 300.
  const int height = measured > 0 ? measured + 2 * kTextInset : kEmptyHeight;

  ui::RECT at;
  ui::get_window_rect(hwnd(), &at);
  const bool left_at_point = anchor == ANCHOR_TOP_LEFT || anchor == ANCHOR_BOTTOM_LEFT;
  const bool top_at_point = anchor == ANCHOR_TOP_LEFT || anchor == ANCHOR_TOP_RIGHT;
  // The window's corner still marks the requested point. For a right anchor at x = 500 the balloon
  // starts at 500 - 208 = 292; for a bottom anchor it ends at the point.
  const int left = left_at_point ? at.left : at.left - kWidth;
  const int top = top_at_point ? at.top : at.top - height;
  ui::set_window_pos(hwnd(), nullptr, left, top, kWidth, height, ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  // Needs the final size, and comes before the window is shown so that it does not appear without
  // a picture.
  PushPicture();
  ui::show_window(hwnd(), ui::SW_SHOWNOACTIVATE);

  hook_ = ui::add_pretranslate_hook(ToolTipMouseHook);
  g_toolTipHook = hook_;
  return 0;
}

bool CNToolTipWnd::PushPicture() {
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  if (client.empty()) return false;
  ui::memory_dc picture(client.width(), client.height());
  DrawImageFrame(client, &picture, frame.get());
  picture.select_font(EnsureUiFont());
  picture.set_bk_mode(ui::TRANSPARENT);
  picture.set_text_color(kTextColor);
  ui::RECT inner = ui::inflate_rect(client, -kTextInset, -kTextInset);
  picture.draw_text(text, &inner, ui::DT_WORDBREAK);
  ui::SIZE size{client.width(), client.height()};
  return ui::update_layered_window(hwnd(), nullptr, &size, picture, ui::POINT{0, 0}, 255, true);
}

// The short-lived paint_dc only validates the window; without it WM_PAINT would keep coming. The
// picture itself goes through the layered update.
void CNToolTipWnd::OnPaint() {
  { ui::paint_dc validate(hwnd()); }
  PushPicture();
}

// May run several times for one balloon. The comparisons leave the globals alone when they already
// belong to a newer one.
void CNToolTipWnd::Forget() {
  if (hook_) ui::remove_pretranslate_hook(hook_);
  if (g_toolTipHook == hook_) g_toolTipHook = 0;
  hook_ = 0;
  if (g_currentToolTip == this) g_currentToolTip = nullptr;
}

void CNToolTipWnd::OnClose() {
  // Has to precede destroy, after which the object may be gone.
  Forget();
  destroy();
}

ui::LRESULT CNToolTipWnd::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  switch (msg) {
    case ui::WM_CREATE:
      return OnCreate();
    case ui::WM_PAINT:
      OnPaint();
      return 0;
    case ui::WM_ERASEBKGND:
      return 1;
    case ui::WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case ui::WM_ACTIVATEAPP:
    case ui::WM_CLOSE:
      OnClose();
      return 0;
  }
  return window_base::on_message(msg, wp, lp);
}

void CNToolTipWnd::on_final_message() {
  Forget();
  // A window that failed to be made leaves the object to Show.
  if (created_) delete this;
}

// Cuts picture and target into nine pieces, so the corners keep their size and only the middle
// stretches. A 10 px wide picture is cut at 1 and 8, a 208 px wide target at 1 and 206.
void DrawImageFrame(const ui::RECT& d, ui::dc* dc, CGdiObj* picture) {
  if (!dc || !picture) return;
  const int w = picture->GetWidth(), h = picture->GetHeight();
  if (w <= 0 || h <= 0) return;
  // Columns and rows of the picture and of the destination: 1 px left and
  // top, 2 px right and bottom.
  const int sx[4] = {0, 1, w - 2, w};
  const int sy[4] = {0, 1, h - 2, h};
  const int dx[4] = {d.left, d.left + 1, d.right - 2, d.right};
  const int dy[4] = {d.top, d.top + 1, d.bottom - 2, d.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      ui::RECT src{sx[col], sy[row], sx[col + 1], sy[row + 1]};
      ui::RECT dst{dx[col], dy[row], dx[col + 1], dy[row + 1]};
      // A picture 3 px wide has no middle column (1 to 1), so those pieces are left out.
      if (src.empty() || dst.empty()) continue;
      picture->Draw(dc, &dst, &src);
    }
  }
}

}  // namespace client
