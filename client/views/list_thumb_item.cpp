// How the list's own items draw themselves in both modes, and the entry
// points of the thumbnail mode that the list calls.
#include <algorithm>

#include "client/kit/thumb_item_renderer.h"
#include "client/views/list_details_items.h"
#include "client/views/list_thumb_items.h"
#include "client/views/list_view.h"

namespace client {

// The picture goes down first and the name over it, so the order matters where the two overlap.
// The label keeps a fixed strip: a cell with its corner at 0,0 gets a name rectangle of {13, 103,
// 133, 123}.
void CListThumbItem::DrawThumbnail(ui::dc* dc, const ui::RECT* cell, CGdiObj* image, CThumbItemRenderer* renderer,
                                   int state) {
  if (m_state & LIST_ITEM_FADED) {
    DrawThumbnailCellFaded(state, *cell, renderer, dc, image);
  } else {
    DrawThumbnailCell(state, *cell, renderer, dc, image);
  }
  dc->set_bk_mode(ui::TRANSPARENT);
  DrawNameWithKeywordCentred(dc, renderer, m_name, thumb_grid::Inset(*cell, thumb_grid::kImageLabelInset));
}

// Same steps as DrawThumbnail, but the label sits one pixel higher: {13, 102, 133, 122} for a cell
// at 0,0. The drawer may be null, since GetIconDrawer returns null for an unregistered image
// index.
void CListThumbItem::DrawIcon(ui::dc* dc, const ui::RECT* cell, ILargeIconDrawer* drawer, CThumbItemRenderer* renderer,
                              int state) {
  if (m_state & LIST_ITEM_FADED) {
    DrawIconCellFaded(*cell, renderer, dc, state, drawer);
  } else {
    DrawIconCell(renderer, *cell, dc, state, drawer);
  }
  dc->set_bk_mode(ui::TRANSPARENT);
  DrawNameWithKeywordCentred(dc, renderer, m_name, thumb_grid::Inset(*cell, thumb_grid::kIconLabelInset));
}

// Column rectangles give only the horizontal extents; top and bottom come from the row. Column 0
// holds icon and name, and column k shows m_columns[k - 1].
void CListThumbItem::DrawRow(ui::dc* dc, const ui::RECT* row, const ui::image_ptr& icon, int iconWidth, int iconHeight,
                             std::vector<ui::RECT>* columnRects, CThumbItemRenderer* renderer, int state) {
  (void)iconWidth;
  if (!columnRects || columnRects->empty()) return;
  const std::vector<ui::RECT>& columns = *columnRects;
  ui::RECT background{row->left + 2, row->top, row->right - 1, row->bottom};
  // Ends one pixel inside the row or the last column, whichever stops first.
  background.right = std::min(background.right, columns.back().right - 1);
  DrawRowBackground(state, renderer, background, dc);
  const ui::RECT& first = columns.front();
  if (icon) icon->draw_at(*dc, first.left + details_geometry::kIconLeft, row->top + (row->height() - iconHeight) / 2);
  dc->set_bk_mode(ui::TRANSPARENT);
  DrawNameWithKeyword(ui::RECT{first.left + details_geometry::kNameLeft, row->top, first.right, row->bottom}, dc, renderer,
                      m_name);
  const ui::COLORREF old = dc->set_text_color(details_geometry::kColumnText);
  for (size_t k = 1; k < columns.size(); ++k) {
    // Stopping here instead of skipping relies on columns ordered from left to right.
    if (columns[k].left >= row->right) break;
    // An item may hold fewer texts than the header has columns.
    if (k - 1 >= m_columns.size()) break;
    ui::RECT cell{columns[k].left + details_geometry::kColumnTextLeft, row->top, std::min(columns[k].right, row->right - 1),
                  row->bottom};
    dc->draw_text(m_columns[k - 1], &cell, ui::DT_SINGLELINE | ui::DT_VCENTER | ui::DT_END_ELLIPSIS | ui::DT_NOPREFIX);
  }
  dc->set_text_color(old);
}

std::unique_ptr<CListItemsBase> CreateThumbnailItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint) {
  return std::make_unique<CListViewThumbItems>(list, owner, repaint);
}

// The cast holds because CreateThumbnailItems makes the object behind m_thumbItems; the drawer is
// registered there even in details mode.
void CListViewDUI::AddIconDrawer(ILargeIconDrawer* drawer, int imageIndex) {
  static_cast<CListViewThumbItems*>(m_thumbItems.get())->AddIconDrawer(drawer, imageIndex);
}

void CListViewDUI::AddXPIconDrawer(ILargeIconDrawer* drawer, int imageIndex) {
  static_cast<CListViewThumbItems*>(m_thumbItems.get())->AddXPIconDrawer(drawer, imageIndex);
}

}  // namespace client
