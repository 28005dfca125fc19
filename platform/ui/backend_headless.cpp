// The headless back end: windows are their surfaces, nothing more.
#include <algorithm>
#include <mutex>

#include "platform/ui/backend.h"
#include "platform/ui/internal.h"

namespace ui {

namespace detail {
namespace {
// Stands in for a real display: calls that would change a native window do nothing, and queries
// answer from the size and scale given at construction. Input runs the other way, as the functions
// in namespace headless pass scripted mouse, key and text events to the detail input functions.
// The IME caret is the one value a back-end call leaves behind for reading later, so a mutex
// guards it.
class headless_backend : public backend {
 public:
  // A scale below 1 is raised to 1, so 0 or -2 gives 1 while 2 stays 2.
  headless_backend(SIZE screen, int scale) : screen_(screen), scale_(std::max(1, scale)) {}
  const char* name() const override { return "headless"; }
  void create_native(window_rec&) override {}
  void destroy_native(window_rec&) override {}
  void set_geometry(window_rec&) override {}
  void set_visible(window_rec&, bool, bool) override {}
  void set_state(window_rec&) override {}
  void set_title(window_rec&) override {}
  void set_icon(window_rec&) override {}
  void set_styles(window_rec&) override {}
  void raise(window_rec&) override {}
  void present(window_rec&, const RECT&) override {}
  void grab_pointer(window_rec*) override {}
  void show_cursor(window_rec&, const cursor&) override {}
  void focus(window_rec&) override {}
  void set_ime_caret(window_rec& top, const RECT& caret) override {
    std::lock_guard<std::mutex> g(m_);
    // The caret arrives relative to the top window and is kept in screen coordinates: a left of 10
    // in a window at 200 is stored as 210. It is computed once, so moving the window later does
    // not update it.
    ime_caret_ = offset_rect(caret, top.rect.left, top.rect.top);
  }
  RECT ime_caret() {
    std::lock_guard<std::mutex> g(m_);
    return ime_caret_;
  }
  SIZE screen_size() override { return screen_; }
  RECT work_area() override { return RECT{0, 0, screen_.cx, screen_.cy}; }
  POINT cursor_pos() override {
    POINT p;
    get_cursor_pos(&p);
    return p;
  }
  void set_cursor_pos(POINT) override {}
  bool composited() override { return true; }
  int scale() override { return scale_; }

 private:
  SIZE screen_;
  int scale_;
  std::mutex m_;
  RECT ime_caret_;
};
}  // namespace

std::unique_ptr<backend> make_headless_backend() { return std::make_unique<headless_backend>(SIZE{1920, 1080}, 1); }
}  // namespace detail

void init_headless(SIZE screen, int scale) {
  detail::set_backend(std::make_unique<detail::headless_backend>(screen, scale));
}

const char* backend_name() { return detail::current_backend().name(); }
bool composited() { return detail::current_backend().composited(); }
int ui_scale() { return detail::current_backend().scale(); }

namespace headless {
namespace {
// Maps 1 to right and 2 to middle; any other number, negatives included, counts as left.
detail::mouse_button button_of(int b) {
  using detail::mouse_button;
  return b == 1 ? mouse_button::right : b == 2 ? mouse_button::middle : mouse_button::left;
}
}  // namespace

void mouse_move(POINT screen) { detail::input_mouse_move(nullptr, screen); }
void mouse_button(POINT screen, int button, bool down) { detail::input_mouse_button(nullptr, screen, button_of(button), down); }
// The move comes first so that the pointer is already at the point when the press and release
// arrive there.
void click(POINT screen, int button) {
  mouse_move(screen);
  mouse_button(screen, button, true);
  mouse_button(screen, button, false);
}
void wheel(POINT screen, int delta) { detail::input_wheel(nullptr, screen, delta); }
void key(int vk, bool down) { detail::input_key(vk, down); }
void press_key(int vk) {
  key(vk, true);
  key(vk, false);
}
void type(const std::u16string& text) { detail::input_text(text); }
void composition(bool started) { detail::input_composition(started); }
RECT ime_caret() {
  // ime_caret() is not part of the backend interface, so the concrete type is needed; with another
  // back end current the cast gives null and the result is a default RECT.
  auto* b = dynamic_cast<detail::headless_backend*>(&detail::current_backend());
  return b ? b->ime_caret() : RECT{};
}
}  // namespace headless

}  // namespace ui
