// The client's owner-drawn file list. It is not a window: it occupies a
// rectangle of its host window, draws into the host's painting and takes the
// host's messages through RelayEvent. It keeps the item objects, the
// selection, tooltips, the in-place rename editor and a drop target, and
// shows the items in one of two modes (thumbnail grid or details report).
// What it cannot decide itself it asks of its owner (IListViewMsg).
//
// Three lists exist, told apart by their id: 1 the main window's cloud list
// (active, accepts drops), 1001 and 1002 the transfer pane's running and
// finished transfers (one of the two active at a time).
//
// UI thread only; the one other thread is the selection's cleaner.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/app/drop_target.h"
#include "client/kit/kelto_buttons.h"
#include "client/views/index_set.h"
#include "client/views/list_edit.h"
#include "client/views/list_item.h"
#include "client/views/list_items_base.h"
#include "client/views/list_view_msg.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

class CThumbItemRenderer;
class ILargeIconDrawer;

// Flags of a list.
constexpr uint32_t LV_ACTIVE = 1u << 28;     // draws and takes input
constexpr uint32_t LV_MODE_CHOSEN = 0x1;
constexpr uint32_t LV_DETAILS = 0x2;         // clear: thumbnails
constexpr uint32_t LV_NO_HSCROLL = 0x4;      // details mode never shows the horizontal bar
constexpr uint32_t LV_DRAG_OUT = 0x10;       // items may be dragged out
constexpr uint32_t LV_ITEM_TIPS = 0x20;      // a tooltip per visible item
constexpr uint32_t LV_RECYCLE = 0x40;        // item objects are kept for reuse

// Spare item objects kept with LV_RECYCLE.
constexpr size_t kListSpareItems = 5000;

// Messages sent to the owner window.
constexpr UINT WM_LIST_BEGIN_DRAG = 12024;
constexpr UINT WM_REFRESH_STATUS = 11025;
// The rename timer on the owner window; the list uses no other.
constexpr ui::UINT_PTR kListRenameTimer = 100;

// Shared by all lists of the process.
extern UINT g_listDblClickTime;       // read once; 500 when the system says 100 or less
extern uint64_t g_listLastClickTick;  // last rename arming or double click
extern int g_focusedListId;           // the list last pressed inside its rectangle; -1 none
extern bool g_listScrollThumbDrag;    // a list's scroll thumb is held

class CListViewDUI : public IMFCOleTarget {
 public:
  // `repaint` is the scroll bars' repaint callback; `owner` the host window.
  CListViewDUI(bool active, IKeltoButtonMsg* repaint, ui::HWND owner, IListViewMsg* msg, bool registerDrop);
  CListViewDUI(const CListViewDUI&) = delete;
  CListViewDUI& operator=(const CListViewDUI&) = delete;
  virtual ~CListViewDUI();

  // IMFCOleTarget: forwarded to the owner (only with the register-drop flag).
  DWORD OnDragEnter(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) override;
  void OnDragLeave(ui::HWND wnd) override;
  DWORD OnDragOver(ui::HWND wnd, ui::data_object* data, DWORD keyState, ui::POINT point) override;
  DWORD OnDrop(ui::HWND wnd, ui::data_object* data, DWORD dropDefault, DWORD dropList, ui::POINT point) override;

  // Construction and placement.
  void Create(const ui::RECT* rect, int listId);
  void SetRect(const ui::RECT* rect);
  void Relayout();
  void GetViewRect(ui::RECT* out);
  void SetThumbnailMode();
  void SetDetailsMode();
  // Details mode: row and header heights (24 and 28 unless set).
  void SetDetailsGeometry(int row_height, int header_height);
  void SetActive(bool active);
  void Draw(ui::dc* dc, const ui::RECT* clip, bool drawScrollBars);
  // Nonzero: handled.
  int RelayEvent(const ui::MSG* msg);

  // Items.
  int InsertItem(int imageIndex, const std::u16string* name, bool atEnd, bool relayout);
  int InsertItemObject(std::unique_ptr<CListItem> item, bool atEnd, bool relayout);
  void DeleteItem(int index);
  void DeleteAllItems();
  CListItem* GetItem(int index);
  std::u16string GetItemText(int index);
  void SetItemText(int index, const std::u16string* text);
  void SetSubItemText(int index, int column, const std::u16string* text);
  void DeleteColumn(int column);
  // A strict weak ordering of two items; the selection is not remapped.
  void SortItems(const std::function<bool(const CListItem*, const CListItem*)>& less, bool repaint);
  void AddIconDrawer(ILargeIconDrawer* drawer, int imageIndex);
  void AddXPIconDrawer(ILargeIconDrawer* drawer, int imageIndex);
  void AddSmallIcon(ui::image_ptr icon, int imageIndex);
  void Invalidate();
  void InvalidateItem(int index);

  // Selection.
  void SelectItem(int index);
  void DeselectItem(int index);
  void SelectAll();
  int SelectAndReveal(int index);
  bool IsItemSelected(int index);
  // Ascending; indices no longer below the count are dropped.
  std::vector<int> GetSelectedItems();

  // Rename.
  void ArmRenameTimer(int index);
  void OnRenameTimer();
  void BeginRename(int index);
  void CancelRename();
  // A rename armed by a click will not start.
  void ForgetArmedRename() { m_armedIndex = -1; }

  void RefreshTooltips();
  void ClearTooltips();

  // Button handlers RelayEvent routes to; nonzero: handled.
  int OnLButtonDown(const ui::POINT* pt);
  int OnRButtonDown(const ui::POINT* pt);
  int OnLButtonDblClk(const ui::POINT* pt);
  // Details mode: the header's resize cursor over a divider; 1 when set.
  int OnSetCursor();

  // For the modes and the owners.
  int GetItemCount() const { return m_count; }
  int GetListId() const { return m_listId; }
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  bool IsActive() const { return (m_flags & LV_ACTIVE) != 0; }
  bool IsDetailsMode() const { return (m_flags & LV_DETAILS) != 0; }
  const ui::RECT& GetListRect() const { return m_rect; }
  ui::HWND GetOwnerWnd() const { return m_owner; }
  IListViewMsg* GetOwnerMsg() const { return m_msg; }
  CListItemsBase* GetCurrentMode() const { return m_mode; }
  CListItemsBase* GetThumbnailItems() const { return m_thumbItems.get(); }
  CListItemsBase* GetDetailsItems() const { return m_detailsItems.get(); }
  CThumbItemRenderer* GetRenderer() const { return m_renderer; }
  CIndexSet& GetSelection() { return m_selection; }
  CUIListEdit& GetEditor() { return m_edit; }
  ui::tooltip& GetToolTip() { return m_toolTip; }
  int GetArmedIndex() const { return m_armedIndex; }
  // Objects in the queue, live items and spares.
  size_t GetItemObjectCount() const { return m_items.size(); }
  // The details header's columns, the first included; kept by that mode.
  int GetHeaderColumnCount() const { return m_headerColumns; }
  void SetHeaderColumnCount(int columns) { m_headerColumns = columns; }

 private:
  void SwitchMode(bool details);
  // What the list keeps by item index (selection, both modes' hot and
  // pressed items, the armed rename, the edited item) follows its item when
  // an item is put in at `at`. The caller places the editor again.
  void FollowInsertion(int at);
  // The same when the item at `at` leaves, except the selection, which
  // DeleteItem remaps itself. An edit of that item is cancelled.
  void FollowRemoval(int at);
  // The editor's rectangle over item `index` (host coordinates); empty
  // when the item has no room to edit in.
  ui::RECT EditorRect(int index);
  // A shown editor moves over its item again.
  void PlaceEditor();
  bool EditorVisible() const;
  void CloseEditor();
  void InvalidateList();
  void CreateToolTipWindow();

  std::unique_ptr<CListItemsBase> m_thumbItems;
  std::unique_ptr<CListItemsBase> m_detailsItems;
  CListItemsBase* m_mode = nullptr;
  ui::HWND m_owner;
  CUIListEdit m_edit;
  std::deque<CListItem*> m_items;
  CIndexSet m_selection;
  int m_count = 0;
  CThumbItemRenderer* m_renderer = nullptr;
  uint32_t m_flags = 0;
  ui::RECT m_rect{};
  IListViewMsg* m_msg;
  ui::tooltip m_toolTip;
  int m_armedIndex = -1;
  int m_armedOffset = 0;
  CNewDropTarget m_dropTarget;
  int m_listId = 0;
  bool m_registerDrop;
  int m_headerColumns = 0;
};

// The kit's item renderer, made and freed by its own source.
CThumbItemRenderer* NewThumbItemRenderer();
void DeleteThumbItemRenderer(CThumbItemRenderer* renderer);

}  // namespace client
