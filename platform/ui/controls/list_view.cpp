// The report list: columns under a header, rows of texts, click selection
// and wheel scrolling. Rows are kept as plain texts; the control draws only
// the rows in view, so a long list costs nothing to paint.
#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/internal.h"

namespace ui {

namespace {

// Blank space left on each side of a cell's text, so a column 12 pixels wide or less has no room
// to draw any text.
constexpr int kTextPad = 6;
constexpr int kWheelRows = 3;

// Each handler object belongs to one window and deletes itself with it, so it must be allocated
// with new. Messages change the columns, the rows or the scroll position and then invalidate the
// window; paint() later rebuilds the picture from that state.
class list_view_control : public message_handler {
 public:
  explicit list_view_control(HWND h) : hwnd_(h), font_(create_font(font_desc{u"Sans", -12})) { measure(); }

  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_NCDESTROY:
        // The handler is detached before the delete so that no later message is routed to a freed
        // object. No member may be touched after the delete.
        set_window_handler(hwnd, nullptr);
        delete this;
        return 0;
      case WM_PAINT:
        paint();
        return 0;
      case WM_ERASEBKGND:
        // Claims the erase as done, because paint() fills the whole client area itself and a
        // separate erase would only add flicker.
        return 1;
      case WM_SETFONT:
        // The parameter carries a pointer to a font_ptr, not a font handle. Zero keeps the current
        // font, and the metrics are still recomputed.
        if (wp) font_ = *reinterpret_cast<const font_ptr*>(wp);
        measure();
        // A new font can change the row height and with it the number of rows that fit, so the
        // scroll position is checked again after measure().
        clamp_scroll();
        invalidate_rect(hwnd_, nullptr, false);
        return 0;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        focused_ = msg == WM_SETFOCUS;
        invalidate_rect(hwnd_, nullptr, false);
        return 0;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        set_focus(hwnd_);
        click(POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, (wp & MK_CONTROL) != 0);
        return 0;
      case WM_MOUSEWHEEL:
        // The high word is signed: one notch away from the user is 120, which gives 1 * 3 and
        // moves the view three rows up. The result may leave the valid range until clamp_scroll()
        // runs.
        top_ -= static_cast<int16_t>(HIWORD(wp)) / WHEEL_DELTA * kWheelRows;
        clamp_scroll();
        invalidate_rect(hwnd_, nullptr, false);
        return 0;
      case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(rows_.size());
      case LVM_GETNEXTITEM:
        return next_item(static_cast<int>(static_cast<intptr_t>(wp)), static_cast<UINT>(lp));
      case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = ex_style_;
        // A zero mask means that all bits are replaced. Otherwise bits outside the mask survive:
        // with old style 0x21, mask 0x20 and value 0, the result is 0x01. The caller gets the
        // style from before the change.
        DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFF;
        ex_style_ = (ex_style_ & ~mask) | (static_cast<DWORD>(lp) & mask);
        invalidate_rect(hwnd_, nullptr, false);
        return static_cast<LRESULT>(old);
      }
      case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(ex_style_);
      case LVM_INSERTCOLUMN:
        return lp ? insert_column(static_cast<int>(static_cast<intptr_t>(wp)), *reinterpret_cast<const LVCOLUMN*>(lp)) : -1;
      case LVM_INSERTITEM:
        return lp ? insert_item(*reinterpret_cast<const LVITEM*>(lp)) : -1;
      case LVM_SETITEMTEXT:
        return lp ? set_item_text(static_cast<int>(static_cast<intptr_t>(wp)), *reinterpret_cast<const LVITEM*>(lp)) : 0;
      case LVM_GETITEMTEXT:
        return lp ? get_item_text(static_cast<int>(static_cast<intptr_t>(wp)), *reinterpret_cast<LVITEM*>(lp)) : 0;
      default:
        break;
    }
    return def_window_proc(hwnd, msg, wp, lp);
  }

 private:
  struct column {
    std::u16string title;
    int width;
    int fmt;
  };
  struct row {
    // May hold fewer entries than there are columns; text_of() reads the absent ones as empty.
    std::vector<std::u16string> texts;  // one per column; at least the item's own text
    bool selected = false;
  };

  // Derives both heights from the font. A line height of 20 gives rows of 26 and a header of 28,
  // while a small font still gets rows of 22. The floor also keeps the row height above zero,
  // which the divisions in visible_rows() and row_at() rely on.
  void measure() {
    memory_dc m(1, 1);
    m.select_font(font_);
    int line = m.line_height();
    row_height_ = std::max(22, line + 6);
    header_height_ = row_height_ + 2;
  }

  int visible_rows() const {
    RECT c;
    get_client_rect(hwnd_, &c);
    // Counts whole rows: a client height of 200 with a 24 pixel header and 22 pixel rows gives 176
    // / 22 = 8. A partly shown row is left out, so the last row can be scrolled fully into view.
    return std::max(0, (c.height() - header_height_) / row_height_);
  }

  // The lower bound is applied last because the upper one can be negative: 5 rows with room for 8
  // give -3, which becomes 0. A non-negative top_ is needed where it is cast to size_t.
  void clamp_scroll() { top_ = std::max(0, std::min(top_, static_cast<int>(rows_.size()) - visible_rows())); }

  int columns_right() const {
    int x = 0;
    for (auto& c : columns_) x += c.width;
    return x;
  }

  int insert_column(int index, const LVCOLUMN& c) {
    if (index < 0) return -1;
    // An index past the end appends, and the caller learns the real position from the return
    // value.
    size_t at = std::min(static_cast<size_t>(index), columns_.size());
    // Fields not named in the mask are not read; they become an empty title, zero width and left
    // alignment. A negative width is raised to 0 so that column positions never run backwards.
    column col{(c.mask & LVCF_TEXT) && c.pszText ? std::u16string(c.pszText) : std::u16string(),
               (c.mask & LVCF_WIDTH) ? std::max(0, c.cx) : 0, (c.mask & LVCF_FMT) ? (c.fmt & 0x3) : LVCFMT_LEFT};
    // Texts follow their columns, so a column put between others is blank;
    // the very first column shows the item texts already there.
    if (!columns_.empty())
      for (auto& r : rows_)
        if (r.texts.size() > at) r.texts.insert(r.texts.begin() + static_cast<ptrdiff_t>(at), std::u16string());
    columns_.insert(columns_.begin() + static_cast<ptrdiff_t>(at), col);
    invalidate_rect(hwnd_, nullptr, false);
    return static_cast<int>(at);
  }

  int insert_item(const LVITEM& it) {
    // A row is created through its first text; the other texts come later through set_item_text().
    if (it.iSubItem != 0 || it.iItem < 0) return -1;
    size_t at = std::min(static_cast<size_t>(it.iItem), rows_.size());
    row r;
    r.texts.push_back((it.mask & LVIF_TEXT) && it.pszText ? std::u16string(it.pszText) : std::u16string());
    // The state bit counts only if stateMask names it too; otherwise the row starts unselected.
    if ((it.mask & LVIF_STATE) && (it.stateMask & LVIS_SELECTED)) r.selected = (it.state & LVIS_SELECTED) != 0;
    // Other rows are deselected before the new one goes in, so the loop cannot clear the selection
    // just requested.
    if (r.selected && single_select())
      for (auto& o : rows_) o.selected = false;
    rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(at), std::move(r));
    invalidate_rect(hwnd_, nullptr, false);
    return static_cast<int>(at);
  }

  BOOL set_item_text(int item, const LVITEM& it) {
    if (item < 0 || static_cast<size_t>(item) >= rows_.size() || it.iSubItem < 0) return FALSE;
    size_t sub = static_cast<size_t>(it.iSubItem);
    // Sub-item 0 is accepted even with no columns, since each row has its own text from the start.
    // Higher ones need an existing column.
    if (sub > 0 && sub >= columns_.size()) return FALSE;
    auto& texts = rows_[static_cast<size_t>(item)].texts;
    // The gap is filled with blanks: setting sub-item 3 on a row with one text grows it to four,
    // with 1 and 2 empty.
    if (texts.size() <= sub) texts.resize(sub + 1);
    texts[sub] = it.pszText ? std::u16string(it.pszText) : std::u16string();
    invalidate_rect(hwnd_, nullptr, false);
    return TRUE;
  }

  LRESULT get_item_text(int item, LVITEM& it) const {
    if (!it.pszText || it.cchTextMax <= 0) return 0;
    // Terminated before the lookup, so an invalid item or sub-item leaves the caller with an empty
    // string instead of old buffer contents.
    it.pszText[0] = 0;
    if (item < 0 || static_cast<size_t>(item) >= rows_.size() || it.iSubItem < 0) return 0;
    const std::u16string t = text_of(static_cast<size_t>(item), static_cast<size_t>(it.iSubItem));
    // One place is kept for the terminator: a buffer of 5 receives 4 characters of a longer text,
    // and 4 is returned.
    size_t n = std::min(t.size(), static_cast<size_t>(it.cchTextMax) - 1);
    std::copy_n(t.begin(), n, it.pszText);
    it.pszText[n] = 0;
    return static_cast<LRESULT>(n);
  }

  std::u16string text_of(size_t item, size_t sub) const {
    const auto& texts = rows_[item].texts;
    return sub < texts.size() ? texts[sub] : std::u16string();
  }

  LRESULT next_item(int start, UINT flags) const {
    // The search begins after start, so -1 begins at row 0 and 2 begins at row 3. Passing each
    // result back in walks through all matches until -1 ends the walk.
    for (size_t i = start < 0 ? 0 : static_cast<size_t>(start) + 1; i < rows_.size(); ++i)
      if (!(flags & LVNI_SELECTED) || rows_[i].selected) return static_cast<LRESULT>(i);
    return -1;
  }

  bool single_select() const { return get_window_style(hwnd_) & LVS_SINGLESEL; }

  // The row under a client point, or -1.
  int row_at(POINT p) const {
    if (p.y < header_height_) return -1;
    // With top_ 5, a 24 pixel header and 22 pixel rows, y = 70 gives 46 / 22 = 2 and so row 7. The
    // header test above keeps the difference from being negative.
    size_t i = static_cast<size_t>(top_) + static_cast<size_t>((p.y - header_height_) / row_height_);
    if (i >= rows_.size()) return -1;
    // Without full-row selection only the first column reacts. Even with it, the area ends at the
    // last column, not at the window edge.
    int hit_right = (ex_style_ & LVS_EX_FULLROWSELECT) ? columns_right() : (columns_.empty() ? 0 : columns_[0].width);
    return p.x >= 0 && p.x < hit_right ? static_cast<int>(i) : -1;
  }

  void click(POINT p, bool ctrl) {
    // A press on the header leaves the selection alone, whereas one on empty space below it clears
    // the selection.
    if (p.y < header_height_) return;
    int i = row_at(p);
    // Ctrl toggles one row and keeps the others. In a single-selection list it acts like a plain
    // click, so two rows cannot end up selected.
    if (ctrl && i >= 0 && !single_select()) {
      rows_[static_cast<size_t>(i)].selected = !rows_[static_cast<size_t>(i)].selected;
    } else {
      for (auto& r : rows_) r.selected = false;
      if (i >= 0) rows_[static_cast<size_t>(i)].selected = true;
    }
    invalidate_rect(hwnd_, nullptr, false);
  }

  void paint() {
    paint_dc d(hwnd_);
    RECT c;
    get_client_rect(hwnd_, &c);
    d.fill_rect(c, RGB(255, 255, 255));
    d.select_font(font_);
    d.set_bk_mode(TRANSPARENT);
    bool enabled = is_window_enabled(hwnd_);
    COLORREF text = enabled ? RGB(0, 0, 0) : RGB(160, 160, 160);
    // Without focus the selection is hidden, unless the window style asks to keep it; then it is
    // drawn in grey.
    bool show_selection = focused_ || (get_window_style(hwnd_) & LVS_SHOWSELALWAYS);
    COLORREF highlight = focused_ ? RGB(204, 232, 255) : RGB(217, 217, 217);
    bool full_row = ex_style_ & LVS_EX_FULLROWSELECT;

    // Rows in view.
    int y = header_height_;
    // Runs until y passes the bottom edge, so a last row that fits only in part is drawn too,
    // though visible_rows() does not count it.
    for (size_t i = static_cast<size_t>(top_); i < rows_.size() && y < c.bottom; ++i, y += row_height_) {
      if (rows_[i].selected && show_selection && !columns_.empty()) {
        int right = full_row ? columns_right() : columns_[0].width;
        d.fill_rect(RECT{0, y, std::min(right, c.right), y + row_height_}, highlight);
      }
      d.set_text_color(text);
      int x = 0;
      for (size_t col = 0; col < columns_.size() && x < c.right; ++col) {
        draw_cell(d, RECT{x, y, x + columns_[col].width, y + row_height_}, text_of(i, col), columns_[col].fmt);
        x += columns_[col].width;
      }
    }

    // The header over them.
    RECT header{0, 0, c.right, header_height_};
    // Painted after the rows, and opaque, so it covers whatever they may have drawn in its strip.
    d.fill_rect(header, RGB(255, 255, 255));
    d.fill_rect(RECT{0, header_height_ - 1, c.right, header_height_}, RGB(229, 229, 229));
    d.set_text_color(enabled ? RGB(76, 96, 122) : RGB(160, 160, 160));
    int x = 0;
    for (const auto& col : columns_) {
      if (x >= c.right) break;
      draw_cell(d, RECT{x, 0, x + col.width, header_height_ - 1}, col.title, col.fmt);
      x += col.width;
      // x has already moved to the next column, so this divider lies on the last pixel of the
      // column just drawn.
      d.fill_rect(RECT{x - 1, 2, x, header_height_ - 3}, RGB(229, 229, 229));
    }

    // Where the view is within a longer list.
    int total = static_cast<int>(rows_.size()), shown = visible_rows();
    if (total > shown && shown > 0) {
      int track = c.height() - header_height_;
      int thumb = std::max(8, track * shown / total);
      // Multiplied before dividing to keep precision. With a track of 176, 40 rows and 8 shown,
      // the thumb is 35; at top_ 32 it starts at 24 + 141 = 165 and ends at 200, exactly the
      // bottom.
      int at = header_height_ + (track - thumb) * top_ / std::max(1, total - shown);
      d.fill_rect(RECT{c.right - 4, at, c.right - 1, at + thumb}, RGB(194, 194, 194));
    }
    d.frame_rect(c, RGB(130, 135, 144));
  }

  void draw_cell(dc& d, RECT cell, const std::u16string& s, int fmt) {
    RECT t{cell.left + kTextPad, cell.top, cell.right - kTextPad, cell.bottom};
    // A column too narrow for the padding leaves an inverted rectangle, which is skipped along
    // with empty texts.
    if (t.empty() || s.empty()) return;
    UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    d.draw_text(s, &t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
  }

  HWND hwnd_;
  font_ptr font_;
  std::vector<column> columns_;
  std::vector<row> rows_;
  // Only the full-row bit affects this control; other bits are stored and handed back when asked
  // for.
  DWORD ex_style_ = 0;
  int top_ = 0;  // first row in view
  int row_height_ = 22;
  int header_height_ = 24;
  bool focused_ = false;
};

}  // namespace

const std::u16string& list_view_class() {
  // The static initializer registers the window class on the first call and not again, even if
  // several threads arrive together.
  static const std::u16string name = [] {
    register_class(
        window_class{u"SysListView32", detail::control_bootstrap<list_view_control>, CS_DBLCLKS, nullptr, 0xFFFFFFFF});
    return std::u16string(u"SysListView32");
  }();
  return name;
}

}  // namespace ui
