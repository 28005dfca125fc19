// The edit control: single-line (alignment, selection, length limit, input
// from the input method as WM_CHAR, its caret told to the input method) and
// read-only multi-line with scrolling.
#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

#include "platform/text.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {

// Implements the "Edit" window class: a handler object keeps the text in UTF-16 with a two-ended
// selection and draws it through Pango. Typing, deleting and pasting meet in replace_selection,
// which, like WM_SETTEXT, goes through set_text to store the text, pass it to the default
// procedure and notify the parent. Pango counts in UTF-8 bytes, so utf8_index and utf16_index
// translate positions at that border. Layouts are built afresh for measuring, hit testing and
// painting, so there is no cached one to invalidate. The clipboard handler and the menu labels are
// shared by the edits under one mutex.
constexpr int kPad = 3;
constexpr size_t kDefaultLimit = 30000;

std::mutex& shared_mutex() {
  static std::mutex m;
  return m;
}
clipboard_handler& clipboard() {
  static clipboard_handler h;
  return h;
}
// The handler set, else the clipboard itself.
clipboard_handler current_clipboard() {
  clipboard_handler h;
  {
    // Copied under the lock but called after it is dropped, so a handler may itself call
    // set_clipboard_handler without a deadlock.
    std::lock_guard<std::mutex> g(shared_mutex());
    h = clipboard();
  }
  // Each missing function is replaced on its own. The default copy names no owner window, so no
  // edit is told when the clipboard is lost.
  if (!h.set_text) h.set_text = [](const std::u16string& t) { set_clipboard_text(nullptr, t); };
  if (!h.get_text) h.get_text = [] { return get_clipboard_text().value_or(std::u16string()); };
  return h;
}
std::u16string& copy_text() {
  static std::u16string t = u"复制";
  return t;
}
std::u16string& select_all_text() {
  static std::u16string t = u"全选";
  return t;
}

// Measures the converted prefix: in "a复b" position 2 is byte 4, one for the letter and three for
// the ideograph.
size_t utf8_index(const std::u16string& text, size_t utf16_pos) {
  return platform::utf16_to_utf8(text.substr(0, utf16_pos)).size();
}

// The way back: byte 4 of "a复b" gives position 2. An offset past the end is clamped to it; others
// must fall on a character boundary, or the cut prefix would not be valid UTF-8.
size_t utf16_index(const std::u16string& text, size_t utf8_pos) {
  std::string all = platform::utf16_to_utf8(text);
  return platform::utf8_to_utf16(all.substr(0, std::min(utf8_pos, all.size()))).size();
}

class edit_control : public message_handler {
 public:
  explicit edit_control(HWND h) : hwnd_(h) {
    font_ = create_font(font_desc{u"Sans", -12});
  }

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_NCDESTROY:
        // Detached first, so the window no longer points at the object deleted next. No member may
        // be touched after that.
        set_window_handler(hwnd, nullptr);
        delete this;
        return 0;
      case WM_PAINT:
        paint();
        return 0;
      case WM_ERASEBKGND:
        // Reports the background as done, because paint() fills the whole client area itself.
        return 1;
      case WM_SETTEXT: {
        const auto* t = reinterpret_cast<const char16_t*>(lp);
        set_text(t ? std::u16string(t) : std::u16string(), true);
        sel_start_ = sel_end_ = 0;
        scroll_x_ = scroll_y_ = 0;
        return 1;
      }
      case WM_SETFONT:
        // The pointer is only read during the call and the font_ptr is copied; a null wParam keeps
        // the current font.
        if (wp) font_ = *reinterpret_cast<const font_ptr*>(wp);
        invalidate_rect(hwnd_, nullptr, true);
        return 0;
      case WM_SETFOCUS:
        focused_ = true;
        notify(EN_SETFOCUS);
        invalidate_rect(hwnd_, nullptr, false);
        return 0;
      case WM_KILLFOCUS:
        focused_ = false;
        notify(EN_KILLFOCUS);
        invalidate_rect(hwnd_, nullptr, false);
        return 0;
      case WM_GETDLGCODE:
        return 0;
      case WM_SETCURSOR:
        if (LOWORD(static_cast<uintptr_t>(lp)) == HTCLIENT) {
          set_cursor(load_cursor(cursor_id::ibeam));
          return 1;
        }
        break;
      case WM_LBUTTONDOWN:
        set_focus(hwnd_);
        // With the capture, moves and the button release still arrive when the pointer leaves the
        // window, so a drag can go on outside it.
        set_capture(hwnd_);
        selecting_ = true;
        sel_start_ = sel_end_ = hit(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
        changed_view();
        return 0;
      case WM_MOUSEMOVE:
        if (selecting_) {
          sel_end_ = hit(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
          changed_view();
        }
        return 0;
      case WM_LBUTTONUP:
        if (selecting_) {
          selecting_ = false;
          release_capture();
        }
        return 0;
      case WM_LBUTTONDBLCLK:
        sel_start_ = 0;
        sel_end_ = text_.size();
        changed_view();
        return 0;
      case WM_MOUSEWHEEL:
        if (multiline()) {
          // One notch is three lines; turning up (positive) moves towards the start. The cast to
          // int16_t restores the sign of the high word.
          scroll_y_ -= static_cast<int16_t>(HIWORD(wp)) / WHEEL_DELTA * line_height() * 3;
          clamp_scroll();
          invalidate_rect(hwnd_, nullptr, false);
          return 0;
        }
        break;
      case WM_CONTEXTMENU:
        context_menu(lp);
        return 0;
      case WM_COPY:
        copy();
        return 0;
      case WM_PASTE:
        paste();
        return 0;
      case WM_KEYDOWN:
        key(static_cast<int>(wp));
        return 0;
      case WM_CHAR:
        character(static_cast<char16_t>(wp));
        return 0;
      case WM_IME_STARTCOMPOSITION:
      case WM_IME_ENDCOMPOSITION:
        return 0;  // only the committed text arrives, as WM_CHAR
      case EM_GETSEL: {
        // A drag to the left leaves sel_start_ above sel_end_, so the ends are put in order first.
        // The packed answer has 16 bits for each end; the two pointers receive wider values.
        size_t a = std::min(sel_start_, sel_end_), b = std::max(sel_start_, sel_end_);
        if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(a);
        if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(b);
        return MAKELPARAM(static_cast<int>(a), static_cast<int>(b));
      }
      case EM_SETSEL: {
        // A negative value means the end of the text: 0 and -1 select everything, and 2 and 100 in
        // a text of five units give 2 and 5. The ends are not sorted, so the caret stands at the
        // one from lParam.
        auto clampi = [&](intptr_t v) { return v < 0 ? text_.size() : std::min<size_t>(static_cast<size_t>(v), text_.size()); };
        sel_start_ = clampi(static_cast<intptr_t>(wp));
        sel_end_ = clampi(lp);
        changed_view();
        return 0;
      }
      case EM_REPLACESEL:
        if (lp) replace_selection(reinterpret_cast<const char16_t*>(lp));
        return 0;
      case EM_LIMITTEXT:
        // Text already longer than the new limit stays; the limit is applied only when
        // replace_selection inserts.
        limit_ = wp ? wp : kDefaultLimit;
        return 0;
      case EM_SETREADONLY: {
        DWORD s = get_window_style(hwnd_);
        set_window_style(hwnd_, wp ? (s | ES_READONLY) : (s & ~ES_READONLY));
        return 1;
      }
      case EM_GETFIRSTVISIBLELINE:
        // The number of whole lines scrolled off the top; the test avoids a division by zero.
        return line_height() ? scroll_y_ / line_height() : 0;
      default:
        break;
    }
    return def_window_proc(hwnd, msg, wp, lp);
  }

  void set_colors(COLORREF text, COLORREF bg) {
    text_color_ = text;
    bg_ = bg;
    invalidate_rect(hwnd_, nullptr, false);
  }

 private:
  bool multiline() const { return get_window_style(hwnd_) & ES_MULTILINE; }
  // Read from the window style each time, so EM_SETREADONLY takes effect at once and there is no
  // second flag to keep in step.
  bool readonly() const { return get_window_style(hwnd_) & ES_READONLY; }

  // Sent, not posted: the parent's handler runs inside this call and may send messages back to the
  // edit, so the members it can ask about must be up to date before.
  void notify(UINT code) {
    HWND parent = get_parent(hwnd_);
    if (parent) send_message(parent, WM_COMMAND, MAKEWPARAM(static_cast<int>(get_dlg_ctrl_id(hwnd_)), static_cast<int>(code)), reinterpret_cast<LPARAM>(hwnd_));
  }

  void set_text(std::u16string t, bool notify_change) {
    text_ = std::move(t);
    // Goes straight to the default procedure. Sending WM_SETTEXT to the window would come back
    // through handle_message to set_text without end.
    def_window_proc(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text_.c_str()));
    invalidate_rect(hwnd_, nullptr, false);
    if (notify_change) notify(EN_CHANGE);
  }

  // The caller owns the returned layout and must release it with g_object_unref.
  PangoLayout* layout() const {
    PangoLayout* l = pango_layout_new(detail::pango_context());
    pango_layout_set_font_description(l, font_->pango());
    std::string u = platform::utf16_to_utf8(text_);
    pango_layout_set_text(l, u.data(), static_cast<int>(u.size()));
    if (multiline()) {
      RECT c;
      get_client_rect(hwnd_, &c);
      // Pango takes -1 as "no wrapping", so a window narrower than its padding is held at one
      // pixel. A client width of 100 leaves 94 pixels, scaled to Pango units.
      pango_layout_set_width(l, std::max(1, c.width() - 2 * kPad) * PANGO_SCALE);
      pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    }
    return l;
  }

  int line_height() const {
    PangoLayout* l = pango_layout_new(detail::pango_context());
    pango_layout_set_font_description(l, font_->pango());
    // A fixed sample with an ascender and a descender gives the height of a line even when the
    // edit is empty.
    pango_layout_set_text(l, "Ag", 2);
    int w, h;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    return h;
  }

  // Where the text starts in client coordinates.
  POINT text_origin(PangoLayout* l) const {
    RECT c;
    get_client_rect(hwnd_, &c);
    int w, h;
    pango_layout_get_pixel_size(l, &w, &h);
    if (multiline()) return POINT{kPad - scroll_x_, kPad - scroll_y_};
    int x = kPad - scroll_x_;
    int avail = c.width() - 2 * kPad;
    DWORD s = get_window_style(hwnd_);
    // Alignment applies only to text that fits. With a client width of 106, avail is 100, and text
    // 40 wide starts at 33 when centred and at 63 when right-aligned. Longer text keeps the
    // scrolled left start.
    if (w <= avail) {
      if (s & ES_CENTER) x = kPad + (avail - w) / 2;
      if (s & ES_RIGHT) x = kPad + avail - w;
    }
    return POINT{x, (c.height() - line_height()) / 2};
  }

  size_t hit(int x, int y) const {
    PangoLayout* l = layout();
    POINT o = text_origin(l);
    int index = 0, trailing = 0;
    // Takes the point relative to the text's origin, in Pango units; a point outside the text
    // yields the nearest position.
    pango_layout_xy_to_index(l, (x - o.x) * PANGO_SCALE, (y - o.y) * PANGO_SCALE, &index, &trailing);
    g_object_unref(l);
    size_t pos = utf16_index(text_, static_cast<size_t>(index));
    // trailing means the point lies in the later half of the character, so the position behind it
    // is meant: the right half of "b" in "abc" gives index 1 and position 2.
    if (trailing && pos < text_.size()) pos += 1;
    return pos;
  }

  void changed_view() {
    ensure_caret_visible();
    invalidate_rect(hwnd_, nullptr, false);
  }

  void ensure_caret_visible() {
    if (multiline()) return;
    RECT c;
    get_client_rect(hwnd_, &c);
    PangoLayout* l = layout();
    PangoRectangle pos;
    pango_layout_index_to_pos(l, static_cast<int>(utf8_index(text_, sel_end_)), &pos);
    int w, h;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    int x = PANGO_PIXELS(pos.x);
    int avail = std::max(1, c.width() - 2 * kPad);
    // Scrolls no further than needed. With avail 100, a caret at 250 moves the offset from 0 to
    // 150 and stands at the right edge; Home then brings it back to 0. Text that fits has no
    // offset, as alignment places it.
    if (w <= avail) {
      scroll_x_ = 0;
    } else if (x - scroll_x_ > avail) {
      scroll_x_ = x - avail;
    } else if (x < scroll_x_) {
      scroll_x_ = x;
    }
  }

  void clamp_scroll() {
    RECT c;
    get_client_rect(hwnd_, &c);
    PangoLayout* l = layout();
    int w, h;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    // The lower bound is applied last because the inner limit can be negative. With a client
    // height of 106, text 300 high scrolls up to 200, while text 50 high gives -50 and so 0.
    scroll_y_ = std::max(0, std::min(scroll_y_, h - (c.height() - 2 * kPad)));
  }

  // Replaces the selected range, or inserts at the caret when the range is empty. The read-only
  // style is not tested here, so the typing, deleting and pasting paths test it before they call.
  void replace_selection(const std::u16string& with) {
    size_t a = std::min(sel_start_, sel_end_), b = std::max(sel_start_, sel_end_);
    std::u16string insert = with;
    // Line breaks go before the room is counted: "a\r\nb" becomes "ab" in a single-line edit and
    // uses two units of the limit.
    if (!multiline()) std::erase_if(insert, [](char16_t c) { return c == u'\r' || c == u'\n'; });
    // The selected part counts as already removed: limit 10, text 8 and 3 selected leave room for
    // 5. The comparison comes first because the unsigned subtraction would wrap when the text is
    // over the limit.
    size_t room = limit_ > text_.size() - (b - a) ? limit_ - (text_.size() - (b - a)) : 0;
    if (insert.size() > room) {
      insert.resize(room);
      notify(EN_MAXTEXT);
    }
    // Nothing goes in and nothing comes out, so the parent gets no EN_CHANGE.
    if (insert.empty() && a == b) return;
    std::u16string t = text_.substr(0, a) + insert + text_.substr(b);
    // Collapsed behind the new text before set_text, whose EN_CHANGE lets the parent ask for the
    // selection at once.
    sel_start_ = sel_end_ = a + insert.size();
    set_text(std::move(t), true);
    ensure_caret_visible();
  }

  void key(int vk) {
    bool shift = get_key_state(VK_SHIFT) & 0x8000;
    bool ctrl = get_key_state(VK_CONTROL) & 0x8000;
    // sel_end_ is the moving end. Without Shift the anchor follows and the selection collapses;
    // with Shift it stays and the range stretches.
    auto move = [&](size_t to) {
      sel_end_ = to;
      if (!shift) sel_start_ = to;
      changed_view();
    };
    switch (vk) {
      case VK_LEFT:
        // An arrow without Shift first collapses a selection to the end on its side, without a
        // step: 2 to 5 becomes 2 with Left and 5 with Right.
        if (!shift && sel_start_ != sel_end_) move(std::min(sel_start_, sel_end_));
        else move(sel_end_ > 0 ? sel_end_ - 1 : 0);
        break;
      case VK_RIGHT:
        if (!shift && sel_start_ != sel_end_) move(std::max(sel_start_, sel_end_));
        else move(std::min(text_.size(), sel_end_ + 1));
        break;
      case VK_HOME:
        move(0);
        break;
      case VK_END:
        move(text_.size());
        break;
      case VK_DELETE:
        if (readonly()) break;
        // With no selection, the unit behind the caret is selected so that replace_selection
        // removes it. At the end of the text the range stays empty and the call changes nothing.
        if (sel_start_ == sel_end_ && sel_end_ < text_.size()) sel_end_ += 1;
        replace_selection(u"");
        break;
      case 'A':
        if (ctrl) {
          sel_start_ = 0;
          sel_end_ = text_.size();
          changed_view();
        }
        break;
      case 'C':
        if (ctrl) copy();
        break;
      case 'V':
        if (ctrl) paste();
        break;
    }
  }

  void character(char16_t c) {
    if (c == u'\b') {
      if (readonly()) return;
      // The mirror of Delete: selects the unit before the caret, and at position 0 leaves the
      // range empty.
      if (sel_start_ == sel_end_ && sel_end_ > 0) sel_start_ = sel_end_ - 1;
      replace_selection(u"");
      return;
    }
    // Control characters arrive with the keys already handled in WM_KEYDOWN.
    if (c < 0x20 || readonly()) return;
    replace_selection(std::u16string(1, c));
  }

  void copy() {
    size_t a = std::min(sel_start_, sel_end_), b = std::max(sel_start_, sel_end_);
    // Copying nothing leaves the clipboard's content as it is.
    if (a == b) return;
    clipboard_handler h = current_clipboard();
    h.set_text(text_.substr(a, b - a));
  }

  void paste() {
    if (readonly()) return;
    // Outside the lock: reading another program's clipboard serves events.
    std::u16string t = current_clipboard().get_text();
    replace_selection(t);
  }

  void context_menu(LPARAM lp) {
    menu m;
    std::u16string copy_label, all_label;
    {
      // The labels are copied so that the lock is free while the menu is tracked; messages handled
      // meanwhile may call set_edit_menu_texts.
      std::lock_guard<std::mutex> g(shared_mutex());
      copy_label = copy_text();
      all_label = select_all_text();
    }
    m.append(sel_start_ == sel_end_ ? MF_GRAYED : MF_STRING, 1, copy_label);
    m.append(text_.empty() ? MF_GRAYED : MF_STRING, 2, all_label);
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    // An lParam of -1 means the menu was asked for from the keyboard, with no pointer position; it
    // then opens at the client area's top left corner.
    if (lp == -1) {
      p = POINT{0, 0};
      client_to_screen(hwnd_, &p);
    }
    // The choice comes back as the return value instead of a WM_COMMAND; 0, for a cancelled menu,
    // matches neither command below.
    UINT cmd = track_popup_menu(m, TPM_RETURNCMD | TPM_NONOTIFY, p.x, p.y, hwnd_);
    if (cmd == 1) copy();
    if (cmd == 2) {
      sel_start_ = 0;
      sel_end_ = text_.size();
      changed_view();
    }
  }

  void paint() {
    paint_dc d(hwnd_);
    RECT c;
    get_client_rect(hwnd_, &c);
    d.fill_rect(c, bg_);
    bool enabled = is_window_enabled(hwnd_);
    PangoLayout* l = layout();
    POINT o = text_origin(l);
    cairo_t* cr = d.cairo();
    if (cr) {
      // One pixel in from each side, so that scrolled text cannot run over the frame.
      RECT inner = inflate_rect(c, -1, -1);
      cairo_save(cr);
      cairo_rectangle(cr, inner.left, inner.top, inner.width(), inner.height());
      cairo_clip(cr);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
      // The shared context takes on the settings of this surface, and the layout, made before
      // that, must be told so that it is laid out again with them.
      pango_cairo_update_context(cr, detail::pango_context());
      pango_layout_context_changed(l);
      COLORREF tc = enabled ? text_color_ : RGB(160, 160, 160);
      cairo_set_source_rgb(cr, GetRValue(tc) / 255.0, GetGValue(tc) / 255.0, GetBValue(tc) / 255.0);
      cairo_move_to(cr, o.x, o.y);
      pango_cairo_show_layout(cr, l);
      size_t a = std::min(sel_start_, sel_end_), b = std::max(sel_start_, sel_end_);
      // Without the focus the selection is kept but not shown.
      if (a != b && focused_) {
        // The selection: highlight, then the same text in white clipped to it.
        int range[2] = {static_cast<int>(utf8_index(text_, a)), static_cast<int>(utf8_index(text_, b))};
        cairo_region_t* sel = range_region(l, o, range);
        add_region_path(cr, sel);
        cairo_set_source_rgb(cr, 51 / 255.0, 153 / 255.0, 1.0);
        // Preserves the path, so the clip that follows covers the same rectangles as the
        // highlight.
        cairo_fill_preserve(cr);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, o.x, o.y);
        pango_cairo_show_layout(cr, l);
        cairo_region_destroy(sel);
      }
      if (focused_ && !readonly()) {
        PangoRectangle pos;
        pango_layout_index_to_pos(l, static_cast<int>(utf8_index(text_, sel_end_)), &pos);
        RECT caret = make_rect(o.x + PANGO_PIXELS(pos.x), o.y + PANGO_PIXELS(pos.y), 1, std::max(1, PANGO_PIXELS(pos.height)));
        // A selection hides the caret, yet its place is still reported below.
        if (a == b) d.fill_rect(caret, text_color_);
        // Laid out only here; every move of the caret repaints, so the
        // input method's candidate window follows it from here.
        set_ime_caret(hwnd_, caret);
      }
      cairo_restore(cr);
    }
    g_object_unref(l);
    d.frame_rect(c, focused_ ? RGB(51, 153, 255) : RGB(171, 173, 179));
  }

  // The pixel rectangles of a byte range of the layout, moved to `o`.
  static cairo_region_t* range_region(PangoLayout* l, POINT o, const int range[2]) {
    cairo_region_t* r = cairo_region_create();
    PangoLayoutIter* it = pango_layout_get_iter(l);
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      int* ranges = nullptr;
      int n = 0;
      // Where text directions mix, one byte range can cover several stretches of a line. The array
      // holds start and end pairs in Pango units, so n = 2 uses elements 0 to 3, and it is freed
      // for each line.
      pango_layout_line_get_x_ranges(line, range[0], range[1], &ranges, &n);
      for (int i = 0; i < n; ++i) {
        cairo_rectangle_int_t rr{o.x + PANGO_PIXELS(ranges[2 * i]), o.y + PANGO_PIXELS(logical.y),
                                 PANGO_PIXELS(ranges[2 * i + 1] - ranges[2 * i]), PANGO_PIXELS(logical.height)};
        cairo_region_union_rectangle(r, &rr);
      }
      g_free(ranges);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    // The caller owns the region and destroys it.
    return r;
  }

  // The rectangles of a region as the current path.
  static void add_region_path(cairo_t* cr, const cairo_region_t* region) {
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
      cairo_rectangle_int_t rr;
      cairo_region_get_rectangle(region, i, &rr);
      cairo_rectangle(cr, rr.x, rr.y, rr.width, rr.height);
    }
  }

  HWND hwnd_;
  font_ptr font_;
  std::u16string text_;
  // The anchor, where a selection began; sel_end_ is the caret. Both are UTF-16 positions from 0
  // to the text's length, and the anchor may be the larger one.
  size_t sel_start_ = 0;
  size_t sel_end_ = 0;
  size_t limit_ = kDefaultLimit;
  // Pixels by which the text is shifted left and up; text_origin subtracts them. The horizontal
  // one follows the caret in a single-line edit, the vertical one the wheel in a multi-line edit.
  int scroll_x_ = 0;
  int scroll_y_ = 0;
  bool focused_ = false;
  bool selecting_ = false;
  COLORREF text_color_ = RGB(0, 0, 0);
  COLORREF bg_ = RGB(255, 255, 255);
};

}  // namespace

const std::u16string& edit_class() {
  // The initialiser of the static registers the class once, on the first call, so asking for the
  // name also makes the class available.
  static const std::u16string name = [] {
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK, which selects the whole text.
    register_class(window_class{u"Edit", detail::control_bootstrap<edit_control>, CS_DBLCLKS,
                                load_cursor(cursor_id::ibeam), 0xFFFFFFFF});
    return std::u16string(u"Edit");
  }();
  return name;
}

void edit_set_colors(HWND edit, COLORREF text, COLORREF background) {
  // Windows of another class, or with a handler that is not an edit_control, are left alone.
  if (get_class_name(edit) != u"Edit") return;
  if (auto* e = dynamic_cast<edit_control*>(get_window_handler(edit))) e->set_colors(text, background);
}

// The labels are read when a context menu opens, so a change shows from the next one on.
void set_edit_menu_texts(const std::u16string& copy, const std::u16string& select_all) {
  std::lock_guard<std::mutex> g(shared_mutex());
  copy_text() = copy;
  select_all_text() = select_all;
}

// Edits fetch the handler at each copy or paste, so a new one applies from the next; an empty
// handler gives both back to the clipboard.
void set_clipboard_handler(clipboard_handler h) {
  std::lock_guard<std::mutex> g(shared_mutex());
  clipboard() = std::move(h);
}

}  // namespace ui
