// One item of the file list. The list owns its item objects and recycles
// them (CListViewDUI): resetting an object clears what belongs to the last
// item shown with it, except the name and image index that the next user
// always overwrites.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/image.h"
#include "platform/ui/types.h"

namespace client {

class CGdiObj;
class CThumbItemRenderer;
class ILargeIconDrawer;

// State flags read by the list.
constexpr uint32_t LIST_ITEM_FADED = 0x1;      // thumbnail cell drawn translucent
constexpr uint32_t LIST_ITEM_GREY_ICON = 0x2;  // details row shows a greyscale icon

class CListItem {
 public:
  explicit CListItem(int imageIndex = -1) : m_imageIndex(imageIndex) {}
  CListItem(const CListItem&) = delete;
  CListItem& operator=(const CListItem&) = delete;
  virtual ~CListItem() = default;

  // `state`: 0 normal, 1 hot, 2 selected.
  virtual void DrawThumbnail(ui::dc* dc, const ui::RECT* cell, CGdiObj* image, CThumbItemRenderer* renderer,
                             int state) = 0;
  virtual void DrawRow(ui::dc* dc, const ui::RECT* row, const ui::image_ptr& icon, int iconWidth, int iconHeight,
                       std::vector<ui::RECT>* columnRects, CThumbItemRenderer* renderer, int state) = 0;
  virtual void DrawIcon(ui::dc* dc, const ui::RECT* cell, ILargeIconDrawer* drawer, CThumbItemRenderer* renderer,
                        int state) = 0;

  void Reset() {
    m_state = 0;
    for (auto& text : m_columns) text.clear();
  }

  int m_imageIndex;
  std::u16string m_name;
  uint32_t m_state = 0;
  // Column c (c >= 1) of the details header is element c-1.
  std::vector<std::u16string> m_columns;
  // The owner's; freed by the owner in IListViewMsg::OnFreeItemData.
  void* m_data = nullptr;
};

// The item CListViewDUI::InsertItem makes: drawn by the two modes' rules.
class CListThumbItem : public CListItem {
 public:
  using CListItem::CListItem;
  void DrawThumbnail(ui::dc* dc, const ui::RECT* cell, CGdiObj* image, CThumbItemRenderer* renderer,
                     int state) override;
  void DrawRow(ui::dc* dc, const ui::RECT* row, const ui::image_ptr& icon, int iconWidth, int iconHeight,
               std::vector<ui::RECT>* columnRects, CThumbItemRenderer* renderer, int state) override;
  void DrawIcon(ui::dc* dc, const ui::RECT* cell, ILargeIconDrawer* drawer, CThumbItemRenderer* renderer,
                int state) override;
};

}  // namespace client
