// What the file list asks of its owner: everything it cannot decide itself
// (the looks of an item beyond its name and icon, what a double click, a
// key or a drop means). One owner may serve several lists: calls that name
// a list pass its id.
//
// Called on the UI thread, from inside the list's own operations.
#pragma once

#include <string>

#include "client/app/drop_target.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

class CGdiObj;

class IListViewMsg : public IMFCOleTarget {
 public:
  // Before an item's object is reset by a deletion: free its owner data.
  virtual void OnFreeItemData(int listId, int index) = 0;
  // After the item's own drawing. Thumbnails: `flag` = its delete button is
  // hot, result ignored. Details: `flag` = row state 0/1/2; true = the owner
  // drew the columns itself.
  virtual bool DrawItem(int listId, ui::dc* dc, const ui::RECT* item, int index, int flag) = 0;
  virtual void DrawItemColumn(ui::dc* dc, const ui::RECT* cell, int index, int column) = 0;
  // `state`: 0 normal, 1 pressed, 2 hover.
  virtual void DrawHeaderColumn(ui::dc* dc, const ui::RECT* button, int column, int state) = 0;
  virtual void DrawItemButton(int listId, ui::dc* dc, const ui::RECT* button, int index, int button_number,
                              bool hot) = 0;
  virtual bool CanEditItem(int index) = 0;
  // `text` is trimmed; true accepts it as the item's name.
  virtual bool OnEndEdit(int index, std::u16string* text) = 0;
  virtual bool QueryFlag() = 0;
  virtual void OnItemDblClick(int listId, int index) = 0;
  virtual void OnKeyDown(UINT vk) = 0;
  // `index` -1: no item under the pointer.
  virtual void OnItemContextMenu(int listId, int index) = 0;
  virtual void OnSelectionChanged() = 0;
  // Host client coordinates; never called with an empty rectangle.
  virtual void InvalidateRect(const ui::RECT* rect) = 0;
  virtual void OnItemButtonClick(int listId, int button_number, int index) = 0;
  // Null: draw the file-type icon.
  virtual CGdiObj* GetItemThumbnail(int index) = 0;

 protected:
  ~IListViewMsg() = default;
};

}  // namespace client
