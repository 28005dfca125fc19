// The file list's details mode: one 24-pixel row per item under a 28-pixel
// column header, a 16-pixel file-type icon and the name in the first column,
// the item's column texts in the others, optional per-row buttons, and a
// vertical and a horizontal scroll bar.
//
// UI thread only. Owned by its list; keeps the small icons the list
// registers and their grey copies.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "client/views/list_header.h"
#include "client/views/list_item.h"
#include "client/views/list_items_base.h"
#include "platform/ui/image.h"
#include "platform/ui/types.h"

namespace client {

namespace details_geometry {
constexpr int kRow = 24;
constexpr int kHeader = header_geometry::kHeight;
constexpr int kBar = 17;
constexpr int kMinBarList = 35;  // lists this long or longer may show a bar
constexpr int kIcon = 16;
constexpr int kIconLeft = 5;      // from the first column's left edge
constexpr int kNameLeft = 39;     // from the first column's left edge
constexpr int kColumnTextLeft = 10;
constexpr ui::COLORREF kRowText = ui::RGB(51, 51, 51);
constexpr ui::COLORREF kColumnText = ui::RGB(157, 157, 157);
// Arrow keys without a selection click here (from the list's corner).
constexpr ui::POINT kKeyClick{10, kHeader + 10};
}  // namespace details_geometry

class CLVDUIListItems : public CListItemsBase {
 public:
  CLVDUIListItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint);
  ~CLVDUIListItems() override;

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
  // `itemRect`: the row in content coordinates.
  int HitTest(const ui::POINT* pt, ui::RECT* itemRect) override;
  void Layout(const ui::RECT* listRect) override;
  int GetRowPitch() override { return row_height_; }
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
  void AddItemButtonRect(ui::RECT rect) override { item_buttons_.push_back(rect); }
  void ClearItemButtonRects() override {
    item_buttons_.clear();
    hot_button_ = -1;
  }
  void EnsureVisible(int index) override;
  void Reset() override;
  // Rows and header of another height than the file list's (the transfer
  // lists: taller rows under a header that is only its line).
  void SetGeometry(int row_height, int header_height) {
    row_height_ = row_height;
    header_height_ = header_height;
  }

  int InsertColumn(const std::u16string* title, int width);
  // Column 0 and columns outside the header are refused.
  bool DeleteColumn(int column);
  void ScrollColumns(int dx);
  void ApplyRubberBand();
  // An index that already has an icon keeps it.
  void AddSmallIcon(ui::image_ptr icon, int imageIndex);
  // Repaint requests of the header and the mode go to the list's owner.
  void RepaintHost(const ui::RECT& host);
  // The vertical bar fitted to the items area again (after the horizontal
  // bar came or went).
  void FitVScroll();

  CLVHeader& header() { return header_; }
  const ui::RECT& items_rect() const { return items_rect_; }
  bool band_active() const { return band_active_; }
  int hot_button() const { return hot_button_; }
  void SetContentWidth(int width) { m_contentRect.right = m_contentRect.left + width; }

 private:
  int Count() const;
  ui::RECT ToHost(const ui::RECT& content) const;
  ui::RECT RowRect(int index) const;  // content coordinates
  ui::RECT VisibleSelectionRect();
  void RepaintContent(const ui::RECT& content, bool cut_to_list);
  // Header buttons up to the last one in view; empty when none is in view.
  std::vector<ui::RECT> ColumnsToDraw(int* visible_from);
  ui::image_ptr IconFor(const CListItem* item);
  void DrawRows(ui::dc* dc, const ui::RECT& clip, int first, int last);
  void ClickAt(ui::POINT pt);

  int row_height_ = details_geometry::kRow;
  int header_height_ = details_geometry::kHeader;
  CLVHeader header_;
  ui::POINT press_{-1, -1};
  bool band_active_ = false;
  std::map<int, ui::image_ptr> small_icons_;
  std::map<int, ui::image_ptr> grey_icons_;
  std::vector<ui::RECT> item_buttons_;
  int hot_button_ = -1;
  ui::RECT items_rect_{};
  int icon_width_ = details_geometry::kIcon;
  int icon_height_ = details_geometry::kIcon;
};

}  // namespace client
