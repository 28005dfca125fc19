// The list gallery: one window with the client's file list holding generated
// items (folders and files of a dozen types, some with picture thumbnails),
// in thumbnail or details mode, for a look after a change to the list, its
// renderer or its icons, and for the list's Xvfb tests. Tab switches the
// mode; a name can be renamed in place (the gallery accepts any non-empty
// name).
//
// Every place in the gallery is in the layout table below. UI thread only;
// pictures come from the skin folder beside the program.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "client/views/list_view.h"
#include "platform/ui/window.h"

namespace list_gallery {

struct gallery_layout {
  ui::POINT origin{40, 40};  // screen position of the window
  ui::SIZE window{980, 720};
  int strip_height = 36;     // the caption strip above the list
  ui::POINT caption{14, 10};
};
inline constexpr gallery_layout kLayout{};
inline constexpr int kListId = 1;
inline constexpr int kDefaultItems = 5000;

// One generated item: what the owner keeps beside the list's own record.
struct gallery_item {
  std::u16string name;
  bool folder = false;
  int64_t size = 0;
  std::u16string date;
  int thumbnail = -1;  // index of a generated picture, -1 none
};

// The generated items: a fixed sequence, so screenshots compare.
std::vector<gallery_item> make_items(int count);

class gallery_window : public ui::window_base, public client::IListViewMsg, public client::IKeltoButtonMsg {
 public:
  // Builds and shows the window with `count` items in thumbnail mode (or
  // details); `quit_on_close` ends the thread's loop when the window goes.
  gallery_window(int count, bool details, bool quit_on_close);
  ~gallery_window() override;

  void SetDetails(bool details);
  bool details() const { return details_; }
  client::CListViewDUI& list() { return *list_; }
  ui::RECT list_rect() const;
  // The screen rectangle of an item as the list places it now (clipped to
  // the list); empty when it is out of view.
  ui::RECT item_screen_rect(int index);
  int renamed_index = -1;
  std::u16string renamed_to;
  int selection_changes = 0;

  // IListViewMsg
  DWORD OnDragEnter(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return 0; }
  void OnDragLeave(ui::HWND) override {}
  DWORD OnDragOver(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return 0; }
  DWORD OnDrop(ui::HWND, ui::data_object*, DWORD, DWORD, ui::POINT) override { return 0; }
  void OnFreeItemData(int listId, int index) override;
  bool DrawItem(int listId, ui::dc* dc, const ui::RECT* item, int index, int flag) override;
  void DrawItemColumn(ui::dc* dc, const ui::RECT* cell, int index, int column) override;
  void DrawHeaderColumn(ui::dc* dc, const ui::RECT* button, int column, int state) override;
  void DrawItemButton(int listId, ui::dc* dc, const ui::RECT* button, int index, int button_number, bool hot) override;
  bool CanEditItem(int index) override;
  bool OnEndEdit(int index, std::u16string* text) override;
  bool QueryFlag() override { return false; }
  void OnItemDblClick(int listId, int index) override;
  void OnKeyDown(UINT vk) override;
  void OnItemContextMenu(int listId, int index) override;
  void OnSelectionChanged() override;
  // Also IKeltoButtonMsg's: the list's scroll bars repaint through it.
  void InvalidateRect(const ui::RECT* rect) override;
  void OnItemButtonClick(int listId, int button_number, int index) override;
  client::CGdiObj* GetItemThumbnail(int index) override;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void Fill(int count);
  int IconIndex(const gallery_item& item);
  void Paint(ui::dc* dc, const ui::RECT& clip);

  bool details_;
  bool quit_on_close_;
  std::unique_ptr<client::CListViewDUI> list_;
  std::vector<gallery_item> items_;
  std::vector<std::unique_ptr<client::CGdiObj>> thumbnails_;
  std::map<int, bool> registered_icons_;
  int hook_ = 0;
};

// The window drawn by the headless back end, written as a PNG.
bool write_headless_screenshot(gallery_window& g, const std::filesystem::path& png);

}  // namespace list_gallery
