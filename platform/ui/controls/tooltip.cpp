// The tooltip control: a click-through top-most popup that never takes the
// focus, shown after a delay at rest over a tool.
#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {
// The only timer this window uses; WM_TIMER checks for it, so another id would be ignored.
constexpr UINT_PTR kShowTimer = 1;
constexpr int kPadX = 4;
constexpr int kPadY = 2;

// The class is registered inside the initializer of a local static, so it happens once, at the
// first create(), and concurrent first calls wait for it.
const std::u16string& tooltip_class() {
  static const std::u16string name = [] {
    register_class(window_class{u"tooltips_class32", nullptr, 0, nullptr, 0xFFFFFFFF});
    return std::u16string(u"tooltips_class32");
  }();
  return name;
}
}  // namespace

// `current` is an index into `tools`, so whatever erases a tool has to adjust it. It can be set
// while `shown` is false: the delay is still running, or a click has dismissed the popup.
struct tooltip::impl : window_base {
  struct tool {
    HWND window;
    UINT id;
    RECT rect;
    std::u16string text;
  };
  std::vector<tool> tools;
  UINT delay = 400;
  int max_width = 0;
  int current = -1;   // tool under the pointer
  bool shown = false;
  font_ptr font = create_font(font_desc{u"Sans", -12});

  int find(HWND w, UINT id) const {
    for (size_t i = 0; i < tools.size(); ++i)
      if (tools[i].window == w && tools[i].id == id) return static_cast<int>(i);
    return -1;
  }

  // Stops a pending delay as well as a visible popup, so a tool left early shows nothing.
  // `current` stays as it is; callers that lose the tool reset it themselves.
  void hide() {
    if (hwnd()) {
      kill_timer(hwnd(), kShowTimer);
      if (shown) show_window(hwnd(), SW_HIDE);
    }
    shown = false;
  }

  // Also run on a popup already up, when set_tool_text needs it measured and placed again.
  void show() {
    if (current < 0 || !hwnd()) return;
    const tool& t = tools[static_cast<size_t>(current)];
    // One pixel is enough: with DT_CALCRECT the text is only measured.
    memory_dc measure(1, 1);
    measure.select_font(font);
    RECT r{0, 0, max_width > 0 ? max_width - 2 * kPadX : 10000, 0};
    measure.draw_text(t.text, &r, DT_CALCRECT | DT_NOPREFIX | (max_width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    // Adds the padding and a one-pixel frame on both sides: text of 50 by 15 gives a window of 60
    // by 21.
    int w = r.width() + 2 * kPadX + 2, h = r.height() + 2 * kPadY + 2;
    POINT p;
    get_cursor_pos(&p);
    RECT area = get_work_area();
    // The left edge is applied last, so a popup wider than the work area starts at its left and
    // runs off the right.
    int x = std::max(area.left, std::min(p.x, area.right - w));
    int y = p.y + 20;
    // No room below the pointer, so the popup goes above it: with the bottom at 1000, p.y 990 and
    // h 21, y becomes 967 instead of 1010.
    if (y + h > area.bottom) y = p.y - h - 2;
    // The window text is what WM_PAINT draws and shown_text() returns.
    set_window_text(hwnd(), t.text);
    set_window_pos(hwnd(), HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE);
    show_window(hwnd(), SW_SHOWNA);
    invalidate_rect(hwnd(), nullptr, false);
    shown = true;
  }

  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_TIMER:
        if (wp == kShowTimer) {
          // A timer repeats until killed; this one has to fire once per tool entered.
          kill_timer(hwnd(), kShowTimer);
          show();
        }
        return 0;
      case WM_NCHITTEST:
        // Lets the pointer through to the window underneath, so the popup doesn't take the mouse
        // from the tool it describes.
        return HTTRANSPARENT;
      case WM_PAINT: {
        paint_dc d(hwnd());
        RECT c;
        get_client_rect(hwnd(), &c);
        d.fill_rect(c, RGB(255, 255, 225));
        d.frame_rect(c, RGB(118, 118, 118));
        d.select_font(font);
        d.set_bk_mode(TRANSPARENT);
        d.set_text_color(RGB(0, 0, 0));
        // Undoes the margins added in show(), leaving the measured text size; the wrapping flags
        // must match too, or lines would break differently.
        RECT t = inflate_rect(c, -(kPadX + 1), -(kPadY + 1));
        d.draw_text(get_window_text(hwnd()), &t, DT_NOPREFIX | (max_width > 0 ? DT_WORDBREAK : DT_SINGLELINE));
        return 0;
      }
    }
    return window_base::on_message(msg, wp, lp);
  }
};

tooltip::tooltip() : impl_(std::make_unique<impl>()) {}
tooltip::~tooltip() = default;

bool tooltip::create(HWND owner) {
  if (impl_->hwnd()) return true;
  // Created at 1 by 1 and hidden; show() gives it its real size.
  return impl_->create(tooltip_class(), WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT,
                       WS_POPUP, make_rect(0, 0, 1, 1), owner) != nullptr;
}

HWND tooltip::hwnd() const { return impl_->hwnd(); }

void tooltip::add_tool(HWND window, UINT id, const RECT& rect, const std::u16string& text) {
  int i = impl_->find(window, id);
  if (i >= 0) {
    // Replaced in place, so the index in `current` still means the same tool.
    impl_->tools[static_cast<size_t>(i)] = impl::tool{window, id, rect, text};
  } else {
    impl_->tools.push_back(impl::tool{window, id, rect, text});
  }
}

void tooltip::set_tool_rect(HWND window, UINT id, const RECT& rect) {
  int i = impl_->find(window, id);
  if (i >= 0) impl_->tools[static_cast<size_t>(i)].rect = rect;
}

void tooltip::set_tool_text(HWND window, UINT id, const std::u16string& text) {
  int i = impl_->find(window, id);
  if (i < 0) return;
  impl_->tools[static_cast<size_t>(i)].text = text;
  if (impl_->shown && impl_->current == i) impl_->show();
}

void tooltip::remove_tool(HWND window, UINT id) {
  int i = impl_->find(window, id);
  if (i < 0) return;
  if (impl_->current == i) {
    impl_->hide();
    impl_->current = -1;
  } else if (impl_->current > i) {
    // The tools behind the erased one move down: with 1 removed, a current of 3 becomes 2.
    --impl_->current;
  }
  impl_->tools.erase(impl_->tools.begin() + i);
}

size_t tooltip::tool_count() const { return impl_->tools.size(); }
// Read when a timer is started, so a delay already running keeps its old length.
void tooltip::set_delay(UINT ms) { impl_->delay = ms; }
void tooltip::set_max_width(int px) { impl_->max_width = px; }
void tooltip::pop() { impl_->hide(); }
bool tooltip::showing() const { return impl_->shown; }
std::u16string tooltip::shown_text() const { return impl_->shown ? get_window_text(impl_->hwnd()) : std::u16string(); }

void tooltip::relay_event(const MSG& m) {
  impl& s = *impl_;
  switch (m.message) {
    case WM_MOUSEMOVE: {
      POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      int hit = -1;
      // The search runs to the end, so where tools overlap the one added last wins.
      for (size_t i = 0; i < s.tools.size(); ++i)
        if (s.tools[i].window == m.hwnd && s.tools[i].rect.contains(p)) hit = static_cast<int>(i);
      // Still on the same tool: a visible popup or a running delay is left alone.
      if (hit == s.current) return;
      s.hide();
      s.current = hit;
      if (hit >= 0 && s.hwnd()) set_timer(s.hwnd(), kShowTimer, s.delay);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
      // Down until the pointer reaches another tool: only a change of tool starts the timer.
      s.hide();
      return;
    case WM_MOUSELEAVE:
      s.hide();
      // Forgetting the tool makes a return to it count as a change, which starts the delay again.
      s.current = -1;
      return;
  }
}

}  // namespace ui
