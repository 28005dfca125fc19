/*
 * Paints the cells, rows, names and small icons of a file list from pictures that the renderer
 * prepares once in memory dcs. The opaque cell routines copy a state background and then draw the
 * picture or icon on top, while the faded ones go through the renderer's scratch dc and blend it
 * over the target. That scratch dc is shared, so its area has to be refilled before each use.
 * Names are split by a case-blind keyword search into plain and red pieces, which are measured and
 * drawn from left to right until the room runs out.
 */
#include "client/kit/thumb_item_renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <utility>

namespace client {

namespace {

constexpr ui::COLORREF kWhite = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kKeywordColour = ui::RGB(255, 0, 0);
constexpr ui::COLORREF kHoverRowFill = ui::RGB(243, 250, 255);
constexpr ui::COLORREF kSelectedRowFill = ui::RGB(231, 245, 255);
// As a weight out of 255 this gives the scratch area about 63% of the result and what is already
// in the cell about 37%.
constexpr uint8_t kFadeAlpha = 160;

// The shadow picture's pieces: source cells in "ThumbShadow.png".
struct shadow_cells {
  // Right and bottom are exclusive, so this corner is 3x3 and the bottom pieces are 2 high.
  // DrawThumbShadow has these sizes built into its offsets; a changed cell needs the offsets
  // changed too.
  ui::RECT top_left{2, 4, 5, 7};
  ui::RECT left{2, 13, 5, 19};
  ui::RECT bottom_left{2, 31, 5, 33};
  ui::RECT top_right{32, 4, 35, 7};
  ui::RECT right{32, 7, 35, 10};
  ui::RECT bottom_right{32, 31, 35, 33};
  ui::RECT bottom_left_part{5, 31, 8, 33};
  ui::RECT bottom_middle{8, 31, 14, 33};
  ui::RECT bottom_right_part{30, 31, 33, 33};
  ui::RECT top{5, 4, 33, 5};
};
constexpr shadow_cells kShadow{};

// A skin picture drawn on white, stretched into `dst`, in a dc of its own;
// the picture is released once drawn.
std::unique_ptr<ui::memory_dc> picture_dc(std::unique_ptr<CGdiObj> picture, int width, int height, const ui::RECT& dst) {
  auto d = std::make_unique<ui::memory_dc>(width, height);
  d->fill_rect(ui::RECT{0, 0, width, height}, kWhite);
  DrawImage(dst, d.get(), picture.get());
  return d;
}

// The cell's state background from the renderer's pictures; state 0 leaves
// the list's own background.
void state_background(int state, const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc) {
  if (state == 1) BlitFromDC(cell, renderer->hover_dc(), dc);
  if (state == 2) BlitFromDC(cell, renderer->down_dc(), dc);
}

// The faded paths' background in the scratch area (white for state 0).
ui::RECT scratch_background(int state, const ui::RECT& cell, CThumbItemRenderer* renderer) {
  ui::RECT area{0, 0, cell.width(), cell.height()};
  ui::memory_dc* s = renderer->scratch_dc();
  if (state == 1 || state == 2) {
    state_background(state, area, renderer, s);
  } else {
    // The scratch dc still holds the cell drawn before, and state_background draws nothing for
    // state 0, so the area has to be cleared here.
    s->fill_rect(area, kWhite);
  }
  return area;
}

std::u16string lower_copy(const std::u16string& s) {
  std::u16string r = s;
  for (char16_t& c : r) {
    // Halves of surrogate pairs are not characters by themselves and stay as they are. One unit in
    // gives one unit out, so a position found in the lowered copy is also valid in the original
    // text.
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return r;
}

// Draws one piece of a name from `p->left`, measured against `limit`; answers
// false when drawing stops (no room, or the piece took the ellipsis). `margin`
// is how close to `edge` a piece may come before it is cut with an ellipsis
// at `limit - cut`.
struct piece_layout {
  ui::RECT line;      // top and bottom of the line, right edge as the pieces' limit
  int edge = 0;       // the outer rectangle's right edge
  bool centred = false;
  // DT_NOPREFIX keeps an '&' in a file name from being taken as an underline mark. draw_piece adds
  // the ellipsis flag once a piece comes too close to the edge.
  UINT flags = ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER;
  bool ellipsis = false;
  bool stopped = false;
};

bool draw_piece(ui::dc* dc, piece_layout& l, ui::RECT& p, const std::u16string& s, bool keyword) {
  // The previous piece left `p` with no width, as its left edge was moved to its right one. The
  // full room is given back before measuring.
  p.right = l.line.right;
  ui::RECT m = p;
  dc->draw_text(s, &m, l.flags | ui::DT_CALCRECT);
  if (p.left >= l.edge) {
    l.stopped = true;
    return false;
  }
  p.right = m.right;
  // In a left-aligned name with its edge at 100, a piece measured to end at 96 is drawn as it is
  // (96 + 3 < 100). One ending at 98 gets the rectangle up to 100 and the ellipsis flag, and
  // drawing stops after it. A centred keyword needs 6 pixels instead of 3.
  int margin = l.centred && keyword ? 6 : 3;
  if (p.right + margin >= l.edge) {
    p.right = l.centred ? l.line.right - margin : l.edge;
    l.flags |= ui::DT_END_ELLIPSIS;
    l.ellipsis = true;
  }
  p.top = l.line.top;
  p.bottom = l.line.bottom;
  ui::COLORREF previous = keyword ? dc->set_text_color(kKeywordColour) : 0;
  // The text call gets a copy, so `p` keeps the edge from which the next piece starts.
  ui::RECT d = p;
  dc->draw_text(s, &d, l.flags);
  if (keyword) dc->set_text_color(previous);
  p.left = p.right;
  return !l.ellipsis;
}

// Walks the text as plain piece, red run, plain piece and so on; `runs` and `positions` run in
// parallel. With the run "XX" at 2 in "abXXc" it draws "ab", "XX" in red and the tail "c". A piece
// that answers false ends the whole line.
void draw_runs(ui::dc* dc, piece_layout& l, const std::u16string& text, const std::vector<std::u16string>& runs,
               const std::vector<int>& positions) {
  ui::RECT p = l.line;
  size_t from = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    size_t at = static_cast<size_t>(positions[i]);
    // No plain piece is drawn when the text starts with the keyword, since `at` then equals
    // `from`.
    if (at > from && !draw_piece(dc, l, p, text.substr(from, at - from), false)) return;
    if (!draw_piece(dc, l, p, runs[i], true)) return;
    from = at + runs[i].size();
  }
  if (from >= text.size()) return;
  // The tail keeps whatever room is left and ends with an ellipsis if cut.
  std::u16string tail = text.substr(from);
  UINT f = l.flags | ui::DT_END_ELLIPSIS;
  ui::RECT t{p.left, l.line.top, l.line.right, l.line.bottom};
  ui::RECT m = t;
  dc->draw_text(tail, &m, f | ui::DT_CALCRECT);
  // The tail is as wide as measured, but never passes the line's right edge, nor does its right
  // edge fall left of its start.
  t.right = std::min(l.line.right, std::max(t.left, m.right));
  dc->draw_text(tail, &t, f);
}

}  // namespace

CThumbItemRenderer::CThumbItemRenderer()
    : hover_row_pen_{ui::PS_SOLID, 1, ui::RGB(218, 246, 254)},
      selected_row_pen_{ui::PS_SOLID, 1, ui::RGB(193, 240, 254)},
      line_pen_{ui::PS_SOLID, 1, ui::RGB(239, 239, 239)} {
  auto hover = LoadSkinImage(u"MainFrame/MainPanel/ThumbView/ThumbItemHover.png");
  auto down = LoadSkinImage(u"MainFrame/MainPanel/ThumbView/ThumbItemDown.png");
  auto shadow = LoadSkinImage(u"MainFrame/MainPanel/ThumbView/ThumbShadow.png");
  // The widths are read before the pictures are moved into picture_dc, after which these pointers
  // are null.
  int hover_width = hover->GetWidth();
  ui::RECT state_rect{0, 0, hover_width, kThumbStateHeight};
  int down_width = down->GetWidth();
  down_ = picture_dc(std::move(down), down_width, kThumbStateHeight, state_rect);
  hover_ = picture_dc(std::move(hover), hover_width, kThumbStateHeight, state_rect);
  int shadow_width = shadow->GetWidth(), shadow_height = shadow->GetHeight();
  // The shadow keeps its own size because kShadow addresses its pixels directly; a stretched copy
  // would make those cells point at the wrong parts.
  shadow_ = picture_dc(std::move(shadow), shadow_width, shadow_height, ui::RECT{0, 0, shadow_width, shadow_height});
  scratch_ = std::make_unique<ui::memory_dc>(hover_width, kThumbStateHeight);
}

CThumbItemRenderer::~CThumbItemRenderer() = default;

void BlitFromDC(const ui::RECT& rect, ui::dc* src, ui::dc* dst) {
  if (!src || !dst) return;
  dst->bit_blt(rect.left, rect.top, rect.width(), rect.height(), *src, 0, 0);
}

void DrawThumbShadow(const ui::RECT& rect, ui::dc* dc, CThumbItemRenderer* renderer) {
  if (!dc || !renderer) return;
  const ui::dc& s = *renderer->shadow_dc();
  // The frame reaches 3 pixels beyond the picture at the sides, 1 above and 2 below. For {10, 10,
  // 110, 60} it spans 7 to 113 across and 9 to 62 down, the bottom pieces start at row 60, and the
  // stretched bottom middle runs from 13 to 107. No piece covers the picture itself.
  int x = rect.left - 3, right = rect.right + 3, top = rect.top - 1, bottom = rect.bottom + 2;
  auto copy = [&](int dx, int dy, const ui::RECT& src) { dc->bit_blt(dx, dy, src.width(), src.height(), s, src.left, src.top); };
  auto stretch = [&](const ui::RECT& dst, const ui::RECT& src) {
    // Small pictures leave no room between the corners: a height of 2 or less empties the side
    // strips, a width of 6 or less the bottom middle.
    if (!dst.empty()) dc->stretch_blt(dst, s, src);
  };
  copy(x, top, kShadow.top_left);
  stretch(ui::RECT{x, top + 3, x + 3, bottom - 2}, kShadow.left);
  copy(x, bottom - 2, kShadow.bottom_left);
  copy(right - 3, top, kShadow.top_right);
  stretch(ui::RECT{right - 3, top + 3, right, bottom - 2}, kShadow.right);
  copy(right - 3, bottom - 2, kShadow.bottom_right);
  copy(x + 3, bottom - 2, kShadow.bottom_left_part);
  stretch(ui::RECT{x + 6, bottom - 2, right - 6, bottom}, kShadow.bottom_middle);
  copy(right - 6, bottom - 2, kShadow.bottom_right_part);
  stretch(ui::RECT{x + 3, top, right - 3, top + 1}, kShadow.top);
}

ui::RECT ThumbnailFitRect(const ui::RECT& cell, int w, int h) {
  int box_w = cell.width(), box_h = cell.height() - kThumbLabelBand;
  // Both sides must be strictly smaller than the box; a picture of exactly its size is scaled
  // down. In a 120x134 cell the box is 120x106, so a 60x40 picture lands at (30, 33).
  if (w < box_w && h < box_h) {
    return ui::make_rect(cell.left + (box_w - w) / 2, cell.top + (box_h - h) / 2, w, h);
  }
  // Width is fitted first, then height if that is too tall. In the same 120x106 box a 400x200
  // picture becomes 114x57, while 200x400 would be 114x228 and is redone as 50x100. `w` must not
  // be 0 here; both callers test the width first.
  double ratio = static_cast<double>(h) / static_cast<double>(w);
  int l = box_w - 6;
  int m = static_cast<int>(std::floor(l * ratio));
  if (m > box_h) {
    m = box_h - 6;
    l = static_cast<int>(std::floor(m / ratio));
  }
  return ui::make_rect(cell.left + (box_w - l) / 2, cell.top + (box_h - m) / 2, l, m);
}

void DrawThumbnailCell(int state, const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc, CGdiObj* image) {
  if (!dc || !renderer) return;
  state_background(state, cell, renderer, dc);
  if (!image || image->GetWidth() == 0) return;
  ui::RECT fit = ThumbnailFitRect(cell, image->GetWidth(), image->GetHeight());
  DrawImage(fit, dc, image);
  DrawThumbShadow(fit, dc, renderer);
}

void DrawThumbnailCellFaded(int state, const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc, CGdiObj* image) {
  if (!dc || !renderer) return;
  ui::RECT area = scratch_background(state, cell, renderer);
  // The picture goes straight to the target and the state background is blended over it
  // afterwards. DrawIconCellFaded differs: there the icon is part of what is blended.
  if (image && image->GetWidth() != 0) DrawImage(ThumbnailFitRect(cell, image->GetWidth(), image->GetHeight()), dc, image);
  dc->alpha_blend(cell, *renderer->scratch_dc(), area, kFadeAlpha, false);
}

void DrawIconCell(CThumbItemRenderer* renderer, const ui::RECT& cell, ui::dc* dc, int state, ILargeIconDrawer* drawer) {
  if (!dc || !renderer) return;
  state_background(state, cell, renderer, dc);
  if (drawer) drawer->Draw(dc, &cell, state);
}

void DrawIconCellFaded(const ui::RECT& cell, CThumbItemRenderer* renderer, ui::dc* dc, int state, ILargeIconDrawer* drawer) {
  if (!dc || !renderer) return;
  ui::RECT area = scratch_background(state, cell, renderer);
  // The scratch dc has its own origin, so the icon is drawn at `area`, not at the cell's place in
  // the list.
  if (drawer) drawer->Draw(renderer->scratch_dc(), &area, state);
  dc->alpha_blend(cell, *renderer->scratch_dc(), area, kFadeAlpha, false);
}

void DrawRowBackground(int state, CThumbItemRenderer* renderer, const ui::RECT& rect, ui::dc* dc) {
  if (!dc || !renderer || (state != 1 && state != 2)) return;
  dc->fill_rect(rect, state == 1 ? kHoverRowFill : kSelectedRowFill);
  ui::pen old = dc->select_pen(state == 1 ? renderer->hover_row_pen() : renderer->selected_row_pen());
  dc->move_to(rect.left, rect.top);
  dc->line_to(rect.right - 1, rect.top);
  dc->line_to(rect.right - 1, rect.bottom - 1);
  dc->line_to(rect.left, rect.bottom - 1);
  dc->line_to(rect.left, rect.top);
  dc->select_pen(old);
}

void FindKeywordRuns(const std::u16string& text, const std::u16string& keyword, std::vector<std::u16string>* runs,
                     std::vector<int>* positions) {
  // An empty keyword would be found again at the same place without end, so the loop below would
  // not finish.
  if (keyword.empty()) return;
  std::u16string t = lower_copy(text), k = lower_copy(keyword);
  size_t len = k.size();
  size_t c = t.find(k);
  if (c == std::u16string::npos) return;
  std::u16string run = text.substr(c, len);
  // `start` stays at the run's first occurrence while `c` moves on to the latest one joined. For
  // "abABxab" and "ab" this gives "abAB" at 0 and "ab" at 5.
  size_t start = c;
  for (;;) {
    // The search goes on after the last match, so matches do not overlap: "aa" in "aaa" is one run
    // at 0 and the last letter stays plain.
    size_t next = t.find(k, c + len);
    if (next == c + len) {
      run += text.substr(next, len);
      c = next;
      continue;
    }
    if (runs) runs->push_back(run);
    if (positions) positions->push_back(static_cast<int>(start));
    if (next == std::u16string::npos) return;
    c = start = next;
    run = text.substr(c, len);
  }
}

void DrawNameWithKeyword(const ui::RECT& rect, ui::dc* dc, CThumbItemRenderer* renderer, const std::u16string& text) {
  if (!dc) return;
  std::vector<std::u16string> runs;
  std::vector<int> positions;
  if (renderer) FindKeywordRuns(text, renderer->GetKeyword(), &runs, &positions);
  if (runs.empty()) {
    ui::RECT r = rect;
    dc->draw_text(text, &r, ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER);
    return;
  }
  piece_layout l;
  l.line = rect;
  l.edge = rect.right;
  draw_runs(dc, l, text, runs, positions);
}

void DrawNameWithKeywordCentred(ui::dc* dc, CThumbItemRenderer* renderer, const std::u16string& text, const ui::RECT& rect) {
  if (!dc) return;
  std::vector<std::u16string> runs;
  std::vector<int> positions;
  if (renderer) FindKeywordRuns(text, renderer->GetKeyword(), &runs, &positions);
  constexpr UINT centred = ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX | ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_CENTER;
  ui::RECT r = rect;
  if (runs.empty()) {
    dc->draw_text(text, &r, centred);
    return;
  }
  dc->draw_text(text, &r, centred | ui::DT_CALCRECT);
  int width = r.width();
  piece_layout l;
  l.line.left = std::max(rect.left, rect.left + (rect.width() - width) / 2);
  l.line.right = l.line.left + width;
  l.line.top = rect.top;
  l.line.bottom = rect.bottom;
  l.edge = rect.right;
  l.centred = true;
  draw_runs(dc, l, text, runs, positions);
}

ui::image_ptr MakeGrayIcon(const ui::image_ptr& icon) {
  if (!icon || icon->empty()) return nullptr;
  cairo_surface_t* src = icon->surface();
  // Cairo needs a flush before its pixels are read directly, and cairo_surface_mark_dirty below
  // after they were written directly.
  cairo_surface_flush(src);
  int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
  cairo_surface_t* grey = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo reports failure with an error surface, not a null pointer, and that surface has to be
  // destroyed as well.
  if (cairo_surface_status(grey) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(grey);
    return nullptr;
  }
  const unsigned char* from = cairo_image_surface_get_data(src);
  unsigned char* to = cairo_image_surface_get_data(grey);
  int from_stride = cairo_image_surface_get_stride(src), to_stride = cairo_image_surface_get_stride(grey);
  for (int y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<const uint32_t*>(from + static_cast<ptrdiff_t>(y) * from_stride);
    auto* q = reinterpret_cast<uint32_t*>(to + static_cast<ptrdiff_t>(y) * to_stride);
    for (int x = 0; x < w; ++x) {
      uint32_t v = p[x];
      // 0xFF306090 gives (48 + 96 + 144) / 3 = 96, so 0xFF606060. Channels in ARGB32 are
      // premultiplied, and their mean cannot exceed the alpha when they do not, so the result
      // stays valid.
      uint32_t g = (((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF)) / 3;
      q[x] = (v & 0xFF000000u) | (g << 16) | (g << 8) | g;
    }
  }
  cairo_surface_mark_dirty(grey);
  double sx = 1, sy = 1;
  // The device scale is copied so that the grey icon keeps the logical size of the original.
  cairo_surface_get_device_scale(src, &sx, &sy);
  cairo_surface_set_device_scale(grey, sx, sy);
  return ui::image::from_surface(grey);
}

void DrawSortArrow(int direction, const ui::RECT& rect, ui::dc* dc) {
  if (!dc || (direction != 0 && direction != 1)) return;
  // `y0` is the wide row and `s` steps from there to the tip: up from the bottom, or down from the
  // top.
  int y0 = direction == 1 ? rect.bottom : rect.top;
  int s = direction == 1 ? -1 : 1;
  for (int x = rect.left + 2; x <= rect.right - 2; ++x) dc->set_pixel(x, y0, kSortArrowDark);
  for (int row = 1; row <= 2; ++row) {
    for (int x = rect.left + 3; x <= rect.right - 3; ++x) dc->set_pixel(x, y0 + row * s, kSortArrowDark);
  }
  // These pixels come after the dark ones on purpose. In a rectangle from 0 to 6 the row before
  // the tip has dark at column 3, which is overwritten here; the light edge below then closes the
  // tip at column 3 of the next row. Column `rect.right` itself is painted too.
  for (int i = 1; i <= 3; ++i) {
    dc->set_pixel(rect.left + i, y0 + (i - 1) * s, kSortArrowMiddle);
    dc->set_pixel(rect.right - i, y0 + (i - 1) * s, kSortArrowMiddle);
  }
  for (int i = 0; i <= 3; ++i) {
    dc->set_pixel(rect.left + i, y0 + i * s, kSortArrowLight);
    dc->set_pixel(rect.right - i, y0 + i * s, kSortArrowLight);
  }
}

}  // namespace client
