// The common base of the file list's two modes (thumbnail grid, details
// report). A mode places the items of its CListViewDUI, draws them, hit-tests
// and scrolls them, and takes the mouse and key messages the list routes to
// it; it keeps its own scroll offsets, hot and pressed items and scroll bars.
//
// Content coordinates: relative to the list rectangle's top-left corner with
// the vertical scroll offset added, so an item's content rectangle does not
// move when the list scrolls. Content point p is at host point
// (p.x + list.left, p.y + list.top - vertical offset).
//
// UI thread only. Owned by its list; the list outlives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/kit/kelto_buttons.h"
#include "client/kit/kelto_scroll.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

class CListViewDUI;

class CListItemsBase : public IScrollBase {
 public:
  // The bars are made on the list's owner window with `repaint` as their
  // repaint callback and this mode as their content.
  CListItemsBase(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint);
  CListItemsBase(const CListItemsBase&) = delete;
  CListItemsBase& operator=(const CListItemsBase&) = delete;

  // IScrollBase's slots come first (OnHScroll, OnVScroll, GetScrollBarRect,
  // OnScrollPage, InvalidateRect); the modes implement them. InvalidateRect
  // asks the list's owner to repaint and skips an empty rectangle.
  void InvalidateRect(const ui::RECT* rect) override;

  virtual ~CListItemsBase();
  virtual void Draw(ui::dc* dc, const ui::RECT* clip, bool drawScrollBars) = 0;
  virtual int OnLButtonDown(const ui::POINT* pt) = 0;
  virtual int OnMouseMove(const ui::POINT* pt, UINT keyFlags) = 0;
  virtual int OnLButtonUp(const ui::POINT* pt) = 0;
  virtual int OnRButtonDown(const ui::POINT* pt) = 0;
  virtual int OnRButtonUp(const ui::POINT* pt) = 0;
  virtual int OnKeyDown(UINT vk) = 0;
  // Host point; the item's rectangle (host coordinates) when `itemRect`.
  virtual int HitTest(const ui::POINT* pt, ui::RECT* itemRect) = 0;
  virtual void Layout(const ui::RECT* listRect) = 0;
  virtual int GetRowPitch() = 0;
  // Content coordinates.
  virtual void GetItemRect(ui::RECT* out, int index) = 0;
  // The items (wholly or partly) in view with their host rectangles and names.
  virtual void GetVisibleItems(std::vector<int>* indices, std::vector<ui::RECT>* rects,
                               std::vector<std::u16string>* names) = 0;
  // Host coordinates: the content rectangle moved by the list origin and by
  // minus the vertical scroll offset.
  virtual void GetItemWindowRect(ui::RECT* out, int index) = 0;
  virtual void GetItemTextRect(ui::RECT* out, int index) = 0;
  virtual int GetFirstVisibleIndex() = 0;
  virtual int OnMouseWheel(short delta) = 0;
  virtual void LineDown() = 0;
  virtual void LineUp() = 0;
  virtual void UpdateScrollBars() = 0;
  // Ends a press, band or drag (the window was deactivated).
  virtual void CancelMode() = 0;
  virtual void ScrollTo(int y) = 0;
  virtual void AddItemButtonRect(ui::RECT rect) = 0;
  virtual void ClearItemButtonRects() = 0;
  virtual void EnsureVisible(int index) = 0;
  // Both offsets 0, no hot or pressed item.
  virtual void Reset();

  // The hot and pressed items keep pointing at their items when an item is
  // put in at `at` (delta 1) or the item at `at` leaves (delta -1; its own
  // indices become -1).
  void FollowItems(int at, int delta);

  int m_hotIndex = -1;
  int m_pressedIndex = -1;
  bool m_noDrag = false;
  int m_vOffset = 0;
  int m_hOffset = 0;
  CListViewDUI* m_list;
  ui::RECT m_contentRect{};
  ui::RECT m_bandRect{};
  CKeltoScroll m_hScroll;
  CKeltoScroll m_vScroll;
};

// Where an item index goes when an item is put in at `at` (delta 1) or the
// item at `at` leaves (delta -1; the item itself gives -1). -1 stays -1.
int FollowedIndex(int index, int at, int delta);

// The two modes, made by their own sources; the list owns both.
std::unique_ptr<CListItemsBase> CreateThumbnailItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint);
std::unique_ptr<CListItemsBase> CreateDetailsItems(CListViewDUI* list, ui::HWND owner, IKeltoButtonMsg* repaint);

}  // namespace client
