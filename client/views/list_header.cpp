/*
 * Keeps the column buttons in one unbroken row and turns mouse presses into column commands or
 * divider drags. The button rectangles themselves hold the column widths and the horizontal scroll
 * offset, so each change of width, position or count rewrites them and keeps neighbours touching.
 * A press starts a resize when a divider is already held in divider_, and the release ends it
 * without firing the title's command.
 */
#include "client/views/list_header.h"

#include <algorithm>

#include "client/kit/gdi_obj.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

using G = header_geometry;

void hline(ui::dc* dc, int left, int right, int y, ui::COLORREF c) { dc->fill_rect(ui::RECT{left, y, right, y + 1}, c); }

// Both edges count as inside.
bool inside_closed(const ui::RECT& r, ui::POINT p) {
  return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}

}  // namespace

// ---- column buttons ---------------------------------------------------------------------------

CLVHeaderButton::CLVHeaderButton(const ui::RECT& rect_in, const std::u16string& title, CLVHeader* header, UINT id)
    : header_(header) {
  rect = rect_in;
  text = title;
  command_id = id;
  // Firing on release is what lets OnLButtonUp hold back the command after a resize.
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
}

void CLVHeaderButton::Draw(ui::dc* dc, int state) {
  const ui::RECT& r = rect;
  const bool dragging = header_ && header_->resizing();
  // A button pressed during a divider drag keeps the hover look, since the press is not a click on
  // its title.
  if (state == KBS_HOVER || (state == KBS_PRESSED && dragging)) {
    // With top 0 and bottom 28, mid is 14: the gradients cover rows 1 to 13 and 14 to 25, and the
    // line lies on row 27.
    const int mid = (r.top + 1 + r.bottom - 1) / 2;
    // FillGradient runs bottom to top: the lower colour goes first.
    FillGradient(dc, ui::RECT{r.left, r.top + 1, r.right, mid}, true, G::kHoverMid, G::kHoverTop);
    FillGradient(dc, ui::RECT{r.left, mid, r.right, r.bottom - 2}, true, G::kHoverTop, G::kHoverLow);
    hline(dc, r.left, r.right, r.bottom - 1, G::kHoverLine);
  } else if (state == KBS_PRESSED) {
    FillGradient(dc, ui::RECT{r.left, r.top + 1, r.right, r.bottom - 1}, true, G::kPressedBottom, G::kPressedTop);
    hline(dc, r.left, r.right, r.bottom - 1, G::kPressedLine);
    hline(dc, r.left, r.right, r.top + 1, G::kPressedTopLines);
    hline(dc, r.left, r.right, r.top + 2, G::kPressedTopLines);
  }
  ui::RECT title{r.left + TitleLeftInset(), r.top, r.right - G::kTitleInset, r.bottom};
  if (font) {
    ui::font_ptr old = dc->select_font(font);
    dc->draw_text(text, &title, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX);
    dc->select_font(old);
  } else {
    dc->draw_text(text, &title, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX);
  }
  ui::pen old = dc->select_pen(ui::pen{ui::PS_SOLID, 1, G::kSeparator});
  dc->move_to(r.right - 1, r.top);
  dc->line_to(r.right - 1, r.bottom - 1);
  dc->select_pen(old);
}

// ---- header -------------------------------------------------------------------------------------

CLVHeader::CLVHeader(CLVDUIListItems* items) : items_(items) {
  buttons_.repaint_callback = this;
  resize_cursor_ = ui::load_cursor_resource("153");
}

void CLVHeader::SetOwner(ui::HWND owner) {
  buttons_.capture_window = owner;
  buttons_.command_target = owner;
}

// Appends at the right edge of the last button, so a column added while scrolled still joins its
// neighbour. The returned index is also the offset of the column's command id.
int CLVHeader::AddColumn(const std::u16string& title, int width) {
  const int c = buttons_.GetCount();
  const int left = c == 0 ? rect_.left : buttons_.GetAt(c - 1)->rect.right;
  const ui::RECT r{left, rect_.top, left + width, rect_.top + height_};
  const UINT id = ID_LIST_COLUMN_FIRST + static_cast<UINT>(c);
  if (c == 0) {
    buttons_.AddButton(new CLVFirstButton(r, title, this, id));
  } else {
    buttons_.AddButton(new CLVHeaderButton(r, title, this, id));
  }
  return c;
}

// Since column 0 is refused, at least one button remains to anchor the row. The others keep their
// widths and close the gap: with widths 100, 80 and 60, removing column 1 moves the last from
// offset 180 to 100.
bool CLVHeader::RemoveColumn(int c) {
  if (c <= 0 || c >= buttons_.GetCount()) return false;
  buttons_.RemoveAt(c, true);
  int x = buttons_.GetAt(0)->rect.left;
  for (int i = 0; i < buttons_.GetCount(); ++i) {
    ui::RECT& r = *buttons_.GetButtonRect(i);
    const int w = r.width();
    r.left = x;
    r.right = x + w;
    x = r.right;
  }
  if (divider_.column >= buttons_.GetCount()) divider_ = header_divider{-1, 1};
  return true;
}

// Measured between the outer edges, so the scroll offset cancels out; this relies on the buttons
// touching.
int CLVHeader::GetTotalWidth() const {
  const int n = buttons_.GetCount();
  if (n == 0) return 0;
  return buttons_.GetAt(n - 1)->rect.right - buttons_.GetAt(0)->rect.left;
}

void CLVHeader::SetFirstColumnWidth(int width) {
  if (buttons_.GetCount() == 0) return;
  ui::RECT& first = *buttons_.GetButtonRect(0);
  // Later columns shift by the change and keep their widths: going from 200 to 250 moves them 50
  // to the right.
  const int dx = width - first.width();
  first.right += dx;
  for (int i = 1; i < buttons_.GetCount(); ++i) *buttons_.GetButtonRect(i) = ui::offset_rect(*buttons_.GetButtonRect(i), dx, 0);
}

// A positive dx moves the columns left. rect_ stays put, so the distance from its left edge to the
// first button is the scroll offset.
void CLVHeader::ScrollColumns(int dx) {
  for (int i = 0; i < buttons_.GetCount(); ++i) *buttons_.GetButtonRect(i) = ui::offset_rect(*buttons_.GetButtonRect(i), -dx, 0);
}

void CLVHeader::SetRect(const ui::RECT* rect, bool force) {
  // Without force, a call made while there are no columns does not store the rectangle either.
  if (!force && (*rect == rect_ || buttons_.GetCount() == 0)) return;
  const int old_left = rect_.left;
  rect_ = *rect;
  if (buttons_.GetCount() > 0) {
    // Buttons move by the change of the left edge, which preserves scrolling: if the edge goes
    // from 0 to 10, a first button at -30 lands at -20.
    int x = buttons_.GetAt(0)->rect.left;
    const int dx = rect_.left - old_left;
    for (int i = 0; i < buttons_.GetCount(); ++i) {
      ui::RECT& r = *buttons_.GetButtonRect(i);
      const int w = r.width();
      r = ui::RECT{x + dx, rect_.top, x + dx + w, rect_.bottom};
      x += w;
    }
  }
  UpdateHScroll();
}

// The second value names the edge that was hit: 1 for the column's left, 0 for its right. With
// columns 0 and 1 meeting at x 100, x 100 gives {1, 1} and x 99 gives {0, 0}. Column 0's left edge
// is no divider.
header_divider CLVHeader::DividerFromPoint(ui::POINT pt) const {
  const int n = buttons_.GetCount();
  if (n == 0 || !inside_closed(rect_, pt)) return {};
  for (int i = 0; i < n; ++i) {
    const ui::RECT& r = buttons_.GetAt(i)->rect;
    if (i > 0 && pt.x >= r.left && pt.x <= r.left + G::kGrip) return {i, 1};
    if (pt.x >= r.right - G::kGrip && pt.x < r.right) return {i, 0};
  }
  // The last column can also be grabbed just past its right edge, where no further button offers a
  // strip.
  const ui::RECT& last = buttons_.GetAt(n - 1)->rect;
  if (pt.x >= last.right && pt.x < last.right + G::kGrip) return {n - 1, 0};
  return {};
}

bool CLVHeader::OnLButtonDown(ui::POINT pt) {
  // Uses the divider found before this press; the point is not tested again here.
  if (divider_.column != -1) {
    last_drag_ = pt;
    resizing_ = true;
  }
  if (resizing_ || rect_.contains(pt) || buttons_.pressed_index != -1) return buttons_.OnLButtonDown(&pt);
  return false;
}

bool CLVHeader::OnLButtonUp(ui::POINT pt) {
  // Tested afresh, because the drag may have moved the edges or the mouse may have left the
  // divider.
  divider_ = DividerFromPoint(pt);
  if (divider_.column == -1 && buttons_.capture_window) {
    ui::post_message(buttons_.capture_window, ui::WM_SETCURSOR, 0, 0);
  }
  bool result = false;
  if (resizing_) {
    // Ending a resize over a title must not sort by it.
    const bool post = buttons_.post_flag;
    buttons_.post_flag = false;
    result = buttons_.OnLButtonUp(&pt);
    buttons_.post_flag = post;
  } else if (rect_.contains(pt) || buttons_.pressed_index != -1) {
    result = buttons_.OnLButtonUp(&pt);
  }
  // Cleared only after the buttons have handled the release, as Draw reads it to choose the look
  // of a pressed button.
  resizing_ = false;
  return result;
}

}  // namespace client
