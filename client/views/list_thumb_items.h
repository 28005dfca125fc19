// The file list's thumbnail mode: a grid of fixed 146 x 134 cells, a
// picture (the owner's thumbnail or a large file-type icon) with the name
// under it, left to right and top to bottom, with one vertical scroll bar.
//
// UI thread only. Owned by its list; keeps the large-icon drawers the list
// registers and frees them with itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/app/large_icons.h"
#include "client/views/list_items_base.h"
#include "platform/ui/types.h"

namespace client {

// The grid's geometry in content coordinates.
namespace thumb_grid {
constexpr int kCellWidth = 146;
constexpr int kCellHeight = 134;
constexpr int kGapLeft = 16;  // left of every cell
constexpr int kGapTop = 23;   // above every row
constexpr int kPitchX = kCellWidth + kGapLeft;  // 162
constexpr int kPitchY = kCellHeight + kGapTop;  // 157
constexpr int kBarWidth = 17;
constexpr int kHiddenBarNarrowing = 20;  // after hiding the bar, until the next relayout
constexpr int kMinBarListHeight = 35;    // lower lists never show the bar
constexpr ui::RECT kDeleteButton{102, 5, 124, 27};  // from a cell's corner
// Label of a thumbnail picture and of a file-type icon; the rename editor.
constexpr ui::RECT kImageLabelInset{13, 103, 13, 11};
constexpr ui::RECT kIconLabelInset{13, 102, 13, 12};
constexpr ui::RECT kEditorInset{12, 102, 12, 11};
constexpr ui::RECT kEditorInsetOtherFace{12, 104, 12, 14};
// Arrow keys without a selection click here (from the list's corner).
constexpr ui::POINT kKeyClick{50, 50};

// Items per row. A list narrower than one pitch still has one column.
inline int Columns(int list_width) { return list_width / kPitchX > 0 ? list_width / kPitchX : 1; }
inline ui::RECT CellRect(int index, int columns) {
  const int row = index / columns, col = index % columns;
  const int left = kPitchX * col + kGapLeft, top = kPitchY * row + kGapTop;
  return ui::RECT{left, top, left + kCellWidth, top + kCellHeight};
}
ui::RECT ContentRect(int count, int columns);
// The index of the pitch cell (gaps included) under a content point; it may
// be count or more.
int PitchIndex(ui::POINT content, int columns);
inline ui::RECT Inset(const ui::RECT& cell, const ui::RECT& by) {
  return ui::RECT{cell.left + by.left, cell.top + by.top, cell.right - by.right, cell.bottom - by.bottom};
}
}  // namespace thumb_grid

class CListViewThumbItems : public CListItemsBase {
 public:
  CListViewThumbItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint);
  ~CListViewThumbItems() override;

  void OnHScroll(int position) override;
  void OnVScroll(int position) override;
  void GetScrollBarRect(bool horizontal, ui::RECT* out) override;
  void OnScrollPage(bool horizontal, bool forward) override;

  void Draw(ui::dc* dc, const ui::RECT* clip, bool drawScrollBars) override;
  int OnLButtonDown(const ui::POINT* pt) override;
  int OnMouseMove(const ui::POINT* pt, UINT keyFlags) override;
  int OnLButtonUp(const ui::POINT* pt) override;
  int OnRButtonDown(const ui::POINT* pt) override;
  int OnRButtonUp(const ui::POINT* pt) override;
  int OnKeyDown(UINT vk) override;
  // `itemRect`: the cell in content coordinates.
  int HitTest(const ui::POINT* pt, ui::RECT* itemRect) override;
  void Layout(const ui::RECT* listRect) override;
  int GetRowPitch() override { return thumb_grid::kPitchY; }
  void GetItemRect(ui::RECT* out, int index) override;
  // Rectangles in host coordinates.
  void GetVisibleItems(std::vector<int>* indices, std::vector<ui::RECT>* rects,
                       std::vector<std::u16string>* names) override;
  void GetItemWindowRect(ui::RECT* out, int index) override;
  void GetItemTextRect(ui::RECT* out, int index) override;
  int GetFirstVisibleIndex() override;
  int OnMouseWheel(short delta) override;
  void LineDown() override;
  void LineUp() override;
  void UpdateScrollBars() override;
  void CancelMode() override;
  void ScrollTo(int y) override;
  void AddItemButtonRect(ui::RECT rect) override;
  void ClearItemButtonRects() override {}
  void EnsureVisible(int index) override;

  // An index that already has a drawer keeps it; the new one is freed.
  void AddIconDrawer(ILargeIconDrawer* drawer, int imageIndex);
  void AddXPIconDrawer(ILargeIconDrawer* drawer, int imageIndex);
  ILargeIconDrawer* GetIconDrawer(int imageIndex);
  void ApplyRubberBand();

  int columns() const { return columns_; }
  bool band_active() const { return band_active_; }
  bool delete_hot() const { return delete_hot_; }
  const ui::RECT& mouse_area() const { return mouse_area_; }

 private:
  int Count() const;
  ui::RECT ToHost(const ui::RECT& content) const;
  ui::RECT VBarRect();
  int HitTestEx(ui::POINT pt, ui::RECT* cell, bool* in_items);
  // The indices from the first to the last cell in view; false for none.
  bool VisibleRange(int* first, int* last);
  // Content coordinates.
  ui::RECT VisibleSelectionRect();
  void RepaintContent(const ui::RECT& content);
  int ViewHeight() const;
  void ClickAt(ui::POINT pt);

  int columns_ = 0;
  int cell_width_ = thumb_grid::kCellWidth;
  int cell_height_ = thumb_grid::kCellHeight;
  bool delete_hot_ = false;
  ui::RECT delete_rect_ = thumb_grid::kDeleteButton;
  ui::RECT mouse_area_{};
  ui::POINT press_{-1, -1};
  bool band_active_ = false;
  std::map<int, large_icon_drawer_ptr> drawers_;
  std::map<int, large_icon_drawer_ptr> xp_drawers_;
};

}  // namespace client
