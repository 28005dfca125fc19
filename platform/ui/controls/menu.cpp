// Popup menus: a top-most popup that never takes the focus, tracked with the
// mouse captured until a choice, a press outside, Esc or WM_QUIT.
#include <algorithm>
#include <atomic>

#include "platform/ui/controls.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {

// Win32 finds a command by id in sub-menus as well; so do these.
template <typename F>
bool for_each_item(std::vector<menu_item>& items, const F& f) {
  // The walk does not stop at a match, so items sharing an id are all changed. An item is handled
  // before its own sub-menu.
  bool found = false;
  for (auto& i : items) {
    if (f(i)) found = true;
    if (for_each_item(i.popup, f)) found = true;
  }
  return found;
}

// Separators and sub-menu headers can carry id 0, so this keeps them from being taken for a
// command with that id.
bool is_command(const menu_item& i) { return !(i.flags & (MF_SEPARATOR | MF_POPUP)); }

}  // namespace

void menu::append(UINT flags, UINT id, const std::u16string& text) { items_.push_back(menu_item{id, text, flags, {}}); }

void menu::append_popup(const menu& sub, const std::u16string& text, UINT flags) {
  // The items are copied, so later changes to sub do not reach this menu. The separator bit is
  // removed because a separator can be neither selected nor opened.
  items_.push_back(menu_item{0, text, (flags & ~MF_SEPARATOR) | MF_POPUP, sub.items_});
}

void menu::insert(size_t pos, UINT flags, UINT id, const std::u16string& text) {
  // A position past the end appends.
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(std::min(pos, items_.size())), menu_item{id, text, flags, {}});
}

menu menu::sub_menu(size_t pos) const {
  menu m;
  // The result is an independent copy: checking or enabling its items does not change this menu. A
  // bad position, or an item without a sub-menu, yields an empty menu.
  if (pos < items_.size()) m.items_ = items_[pos].popup;
  return m;
}

// Returns whether a command with this id was found, not its earlier state.
bool menu::check(UINT id, bool checked) {
  return for_each_item(items_, [&](menu_item& i) {
    if (i.id != id || !is_command(i)) return false;
    i.flags = checked ? (i.flags | MF_CHECKED) : (i.flags & ~MF_CHECKED);
    return true;
  });
}

bool menu::check_radio(UINT first, UINT last, UINT checked) {
  bool found = false;
  for_each_item(items_, [&](menu_item& i) {
    if (i.id < first || i.id > last || !is_command(i)) return false;
    // Each command in the range loses its check and gets the radio style before the chosen one is
    // marked. For the range 10 to 12 with 11 chosen, 10 and 12 end up clear. A choice outside the
    // range clears them all and returns false.
    i.flags = (i.flags & ~MF_CHECKED) | MFT_RADIOCHECK;
    if (i.id == checked) {
      i.flags |= MF_CHECKED;
      found = true;
    }
    return true;
  });
  return found;
}

bool menu::enable(UINT id, bool enabled) {
  return for_each_item(items_, [&](menu_item& i) {
    // Sub-menu headers are accepted here, unlike in check().
    if (i.id != id || (i.flags & MF_SEPARATOR)) return false;
    // Enabling clears both bits, since either one alone makes an item unselectable; disabling
    // needs to set just one.
    i.flags = enabled ? (i.flags & ~(MF_GRAYED | MF_DISABLED)) : (i.flags | MF_GRAYED);
    return true;
  });
}

// Reads one item per line as id, text and optional flag letters separated by tabs. A line with ">"
// in place of the id opens a sub-menu, "<" closes it and "-" is a separator.
menu menu::parse(const std::u16string& description) {
  // The sub-menus being filled, outermost first.
  std::vector<menu> open(1);
  std::vector<std::pair<std::u16string, UINT>> headers;
  // Moves the innermost menu into its parent. It needs at least two open menus; headers holds one
  // entry fewer than open, because the outermost menu has no header.
  auto close_sub = [&] {
    menu sub = std::move(open.back());
    open.pop_back();
    open.back().append_popup(sub, headers.back().first, headers.back().second);
    headers.pop_back();
  };
  size_t pos = 0;
  // After the last line pos becomes size + 1, which ends the loop. A final newline gives one more
  // empty line, which is skipped.
  while (pos <= description.size()) {
    size_t end = description.find(u'\n', pos);
    if (end == std::u16string::npos) end = description.size();
    std::u16string line = description.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (line.empty()) continue;
    if (line == u"-") {
      open.back().append(MF_SEPARATOR, 0, {});
      continue;
    }
    if (line == u"<") {
      // A "<" with no sub-menu open is ignored, so the outermost menu is never popped.
      if (open.size() > 1) close_sub();
      continue;
    }
    std::vector<std::u16string> f;
    size_t p = 0;
    while (true) {
      size_t t = line.find(u'\t', p);
      f.push_back(line.substr(p, t == std::u16string::npos ? std::u16string::npos : t - p));
      if (t == std::u16string::npos) break;
      p = t + 1;
    }
    // A line without a tab has no text field and is dropped.
    if (f.size() < 2) continue;
    UINT flags = 0;
    if (f.size() > 2) {
      if (f[2].find(u'c') != std::u16string::npos) flags |= MF_CHECKED;
      if (f[2].find(u'r') != std::u16string::npos) flags |= MFT_RADIOCHECK;
      if (f[2].find(u'g') != std::u16string::npos) flags |= MF_GRAYED;
    }
    if (f[0] == u">") {
      open.emplace_back();
      // Only the grey flag is kept for a header; check and radio letters have no effect on it.
      headers.emplace_back(f[1], flags & MF_GRAYED);
      continue;
    }
    UINT id = 0;
    for (char16_t c : f[0]) {
      // Reading stops at the first character that is not a digit, so "12a" gives 12 and "abc"
      // gives 0.
      if (c < u'0' || c > u'9') break;
      id = id * 10 + static_cast<UINT>(c - u'0');
    }
    open.back().append(flags, id, f[1]);
  }
  // A sub-menu left open ends with the description.
  while (open.size() > 1) close_sub();
  return std::move(open.front());
}

namespace {
constexpr int kItemHeight = 24;
constexpr int kSeparatorHeight = 9;
constexpr int kTextLeft = 28;
constexpr int kArrowRoom = 24;
// The outermost window of the menu being tracked, or null when there is none.
std::atomic<HWND> g_tracked{nullptr};

const std::u16string& menu_class() {
  static const std::u16string name = [] {
    register_class(window_class{u"#32768", nullptr, 0, nullptr, 0xFFFFFFFF});
    return std::u16string(u"#32768");
  }();
  return name;
}

// One open level: the outermost menu or a sub-menu.
struct menu_window : window_base {
  // A reference, not a copy: the list must outlive the window and must not be resized while it is
  // open. Sub-menu windows refer to lists nested inside the same menu.
  const std::vector<menu_item>& items;
  font_ptr font = create_font(font_desc{u"Sans", -12});
  std::vector<RECT> rects;
  int hot = -1;
  int width = 120;

  // Stacks the item rectangles and finds the widest text in one pass. Command, separator, command
  // start at y 2, 26 and 35 and end at 59, so height() gives 61.
  explicit menu_window(const std::vector<menu_item>& list) : items(list) {
    memory_dc measure(1, 1);
    measure.select_font(font);
    int y = 2;
    for (auto& i : items) {
      int h = (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
      if (!(i.flags & MF_SEPARATOR)) width = std::max(width, measure.text_extent(i.text).cx + kTextLeft + kArrowRoom);
      rects.push_back(make_rect(2, y, 0, h));
      y += h;
    }
    // The right edges are set last because the width is known only after all texts have been
    // measured.
    for (auto& r : rects) r.right = width - 2;
  }
  int height() const { return rects.empty() ? 4 : rects.back().bottom + 2; }

  // An index out of range, including the -1 that means no item, counts as not selectable, so
  // callers need no check of their own.
  bool selectable(int i) const {
    if (i < 0 || i >= static_cast<int>(items.size())) return false;
    UINT f = items[static_cast<size_t>(i)].flags;
    return !(f & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
  }
  bool opens(int i) const { return selectable(i) && (items[static_cast<size_t>(i)].flags & MF_POPUP); }

  int item_at(POINT p) const {
    for (size_t i = 0; i < rects.size(); ++i)
      if (rects[i].contains(p)) return static_cast<int>(i);
    return -1;
  }

  void set_hot(int i) {
    if (i == hot) return;
    hot = i;
    invalidate_rect(hwnd(), nullptr, false);
  }

  void step(int dir) {
    int n = static_cast<int>(items.size());
    for (int k = 1; k <= n; ++k) {
      // Wraps at both ends and passes over items that cannot be selected. With nothing hot, down
      // starts at the first item and up at the last: for n = 5, (0 - 1 + 10) % 5 = 4. Adding n * 2
      // keeps the dividend from going negative, and an empty list never reaches the modulo.
      int i = ((hot < 0 ? (dir > 0 ? -1 : 0) : hot) + dir * k + n * 2) % n;
      if (selectable(i)) {
        set_hot(i);
        return;
      }
    }
  }

  bool show_at(int x, int y, HWND owner) {
    int h = height();
    RECT area = get_work_area();
    // The left and top limits are applied last, so a menu larger than the work area keeps its top
    // left corner visible.
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - h));
    if (!create(menu_class(), WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, WS_POPUP, make_rect(x, y, width, h),
                owner))
      return false;
    // Shown without activation, so the owner keeps the focus.
    show_window(hwnd(), SW_SHOWNA);
    return true;
  }

  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_PAINT) {
      paint();
      return 0;
    }
    if (msg == WM_MOUSEACTIVATE) return 3;  // MA_NOACTIVATE
    return window_base::on_message(msg, wp, lp);
  }

  void paint() {
    paint_dc d(hwnd());
    RECT c;
    get_client_rect(hwnd(), &c);
    d.fill_rect(c, RGB(255, 255, 255));
    d.frame_rect(c, RGB(151, 151, 151));
    d.select_font(font);
    d.set_bk_mode(TRANSPARENT);
    for (size_t i = 0; i < rects.size(); ++i) {
      const menu_item& it = items[i];
      RECT r = rects[i];
      if (it.flags & MF_SEPARATOR) {
        d.fill_rect(RECT{r.left + kTextLeft - 4, r.top + 4, r.right - 4, r.top + 5}, RGB(215, 215, 215));
        continue;
      }
      bool enabled = !(it.flags & (MF_GRAYED | MF_DISABLED));
      COLORREF mark = enabled ? RGB(0, 0, 0) : RGB(160, 160, 160);
      // Filled first so that the marks and the text land on top of it.
      if (static_cast<int>(i) == hot && enabled) d.fill_rect(r, RGB(204, 232, 255));
      if (it.flags & MF_CHECKED) {
        if (it.flags & MFT_RADIOCHECK) {
          d.fill_rect(make_rect(r.left + 9, r.top + 9, 6, 6), mark);
        } else {
          d.select_pen(pen{PS_SOLID, 1, mark});
          d.move_to(r.left + 7, r.top + 12);
          d.line_to(r.left + 10, r.top + 15);
          d.line_to(r.left + 17, r.top + 8);
        }
      }
      if (it.flags & MF_POPUP) {
        d.select_pen(pen{PS_SOLID, 1, mark});
        d.select_brush(solid_brush(mark));
        int ax = r.right - 14, ay = r.top + kItemHeight / 2;
        d.polygon({POINT{ax, ay - 4}, POINT{ax + 4, ay}, POINT{ax, ay + 4}});
      }
      d.set_text_color(mark);
      RECT t{r.left + kTextLeft, r.top, r.right - kArrowRoom + 4, r.bottom};
      d.draw_text(it.text, &t, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    }
  }
};

// The open levels of one tracked menu, outermost first. The mouse is
// captured by the outermost window; points are taken in screen coordinates
// and matched against every level.
class menu_tracker {
 public:
  explicit menu_tracker(HWND owner) : owner_(owner) {}
  // Closes whatever is still open, so an early return from tracking leaves no window behind.
  ~menu_tracker() { close_to(0); }

  bool open_root(const std::vector<menu_item>& items, int x, int y, UINT flags) {
    auto w = std::make_unique<menu_window>(items);
    if (flags & TPM_RIGHTALIGN) x -= w->width;
    if (flags & TPM_BOTTOMALIGN) y -= w->height();
    // Flipped above the point when it would run off the bottom.
    if (y + w->height() > get_work_area().bottom) y -= w->height();
    if (!w->show_at(x, y, owner_)) return false;
    // Stored only after the window exists, so each entry in levels_ has been shown.
    levels_.push_back(std::move(w));
    return true;
  }

  HWND root() const { return levels_.empty() ? nullptr : levels_.front()->hwnd(); }
  menu_window& innermost() { return *levels_.back(); }
  menu_window& level(size_t l) { return *levels_[l]; }

  // The level and item under a screen point; level -1 when outside them all.
  std::pair<int, int> hit(POINT screen) const {
    // The innermost level is tried first because a sub-menu overlaps its parent by two pixels and
    // lies above it. A point on a menu's border gives a valid level with item -1, which still
    // counts as inside.
    for (size_t l = levels_.size(); l-- > 0;) {
      RECT r;
      get_window_rect(levels_[l]->hwnd(), &r);
      if (!r.contains(screen)) continue;
      POINT p{screen.x - r.left, screen.y - r.top};
      return {static_cast<int>(l), levels_[l]->item_at(p)};
    }
    return {-1, -1};
  }

  void hover(POINT screen) {
    auto [level, item] = hit(screen);
    if (level < 0) return;
    menu_window& w = *levels_[static_cast<size_t>(level)];
    // While the pointer rests on the header whose sub-menu is already open, that sub-menu is kept
    // rather than closed and rebuilt on each move.
    bool same_popup_open = static_cast<size_t>(level) + 1 < levels_.size() && w.hot == item;
    if (!same_popup_open) close_to(static_cast<size_t>(level) + 1);
    // Must come before open_sub(), which takes the item to open from the parent's hot index.
    w.set_hot(w.selectable(item) ? item : -1);
    if (w.opens(item) && !same_popup_open) open_sub(static_cast<size_t>(level), false);
  }

  // Opens the sub-menu of the hot item of `level`, optionally with its first item hot.
  void open_sub(size_t level, bool select_first) {
    // Stays valid when levels_ grows or shrinks above it, because the vector holds pointers to the
    // windows and not the windows themselves.
    menu_window& parent = *levels_[level];
    if (!parent.opens(parent.hot)) return;
    close_to(level + 1);
    const menu_item& it = parent.items[static_cast<size_t>(parent.hot)];
    auto w = std::make_unique<menu_window>(it.popup);
    RECT pr;
    get_window_rect(parent.hwnd(), &pr);
    RECT item = parent.rects[static_cast<size_t>(parent.hot)];
    int x = pr.right - 2;
    if (x + w->width > get_work_area().right) x = pr.left - w->width + 2;  // no room on the right: the left side
    // The offset of 2 cancels the sub-menu's top border, so its first item lines up with the
    // header that opened it.
    if (!w->show_at(x, pr.top + item.top - 2, owner_)) return;
    if (select_first) w->step(1);
    levels_.push_back(std::move(w));
  }

  // Closes from the innermost level outwards until count levels remain. If no more than that are
  // open, nothing happens, so repeated calls do no harm.
  void close_to(size_t count) {
    while (levels_.size() > count) {
      levels_.back()->destroy();
      levels_.pop_back();
    }
  }
  size_t depth() const { return levels_.size(); }

 private:
  HWND owner_;
  std::vector<std::unique_ptr<menu_window>> levels_;
};

}  // namespace

HWND tracked_menu_window() { return g_tracked.load(); }

UINT track_popup_menu(const menu& m, UINT flags, int x, int y, HWND owner) {
  // An empty menu, like a window that cannot be created, returns 0, the same as a cancelled one.
  if (m.items().empty()) return 0;
  menu_tracker t(owner);
  if (!t.open_root(m.items(), x, y, flags)) return 0;
  HWND root = t.root();
  // The previous value is put back at the end, so a menu tracked from within another does not
  // erase the outer one.
  HWND prev_tracked = g_tracked.exchange(root);
  // Capture brings mouse input to the root even when the pointer is outside the menu, which is how
  // a press elsewhere is noticed.
  set_capture(root);
  UINT chosen = 0;
  MSG msg;
  // Accepts a selectable command and records its id. A sub-menu header is refused, since
  // activating it opens a level and does not end tracking.
  auto choose = [&](menu_window& w, int i) {
    if (!w.selectable(i)) return false;
    if (w.opens(i)) return false;
    chosen = w.items[static_cast<size_t>(i)].id;
    return true;
  };
  for (;;) {
    // Tested before each wait: tracking ends if the root was destroyed or something else took the
    // capture.
    if (!is_window(root) || get_capture() != root) break;
    if (!get_message(&msg)) {
      // The quit message was consumed here, so it is posted again for the outer message loop to
      // see.
      post_quit_message(static_cast<int>(msg.wParam));
      break;
    }
    // The range ends before the wheel message, whose position is already in screen coordinates and
    // must not be converted.
    bool mouse = msg.message >= WM_MOUSEMOVE && msg.message <= WM_MBUTTONDBLCLK;
    POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    if (mouse) client_to_screen(msg.hwnd, &screen);
    if (mouse && msg.message == WM_MOUSEMOVE) {
      t.hover(screen);
      continue;
    }
    if (mouse && (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN)) {
      if (t.hit(screen).first < 0) break;  // a press outside cancels
      continue;
    }
    if (mouse && (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP)) {
      auto [level, item] = t.hit(screen);
      if (level >= 0) {
        // Hovering first lets a click on a header open its sub-menu without any movement. It
        // closes only levels deeper than this one, so the level used on the next line still
        // exists.
        t.hover(screen);
        if (choose(t.level(static_cast<size_t>(level)), item)) break;
      }
      // A release outside does not cancel, so letting go of the button that brought the menu up
      // leaves it open.
      continue;
    }
    if (msg.message == WM_KEYDOWN) {
      int vk = static_cast<int>(msg.wParam);
      if (vk == VK_ESCAPE || vk == VK_LEFT) {
        // Escape and Left close one level at a time; at the outermost level Escape cancels and
        // Left does nothing.
        if (t.depth() > 1) {
          t.close_to(t.depth() - 1);
        } else if (vk == VK_ESCAPE) {
          break;
        }
        continue;
      }
      menu_window& w = t.innermost();
      if (vk == VK_DOWN) w.step(1);
      if (vk == VK_UP) w.step(-1);
      // A header opens with its first selectable item hot, so the keyboard can continue from
      // there. Return on a command ends tracking.
      if ((vk == VK_RIGHT || vk == VK_RETURN) && w.opens(w.hot)) t.open_sub(t.depth() - 1, true);
      else if (vk == VK_RETURN && choose(w, w.hot)) break;
      continue;
    }
    if (mouse || msg.message == WM_MOUSEWHEEL || msg.message == WM_CHAR || msg.message == WM_KEYUP)
      continue;  // input belongs to the menu while it is up
    // Other messages, such as paints and timers, still reach their windows while this loop runs.
    dispatch_message(&msg);
  }
  g_tracked = prev_tracked;
  // Released only if the root still holds it, so a capture taken by another window is left in
  // place.
  if (get_capture() == root) release_capture();
  t.close_to(0);
  if (flags & TPM_RETURNCMD) return chosen;
  // Posted rather than sent, so the owner handles the command after tracking has finished. Without
  // TPM_RETURNCMD the result tells only whether something was chosen.
  if (chosen && owner && !(flags & TPM_NONOTIFY)) post_message(owner, WM_COMMAND, chosen, 0);
  return chosen != 0 ? 1 : 0;
}

}  // namespace ui
