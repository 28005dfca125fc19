// A headless host window for the file list's tests: it owns a list, relays
// its messages to it as the main window does (a pre-translate hook), and is
// the list's owner, recording what the list asks and tells.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/views/list_details_items.h"
#include "client/views/list_thumb_items.h"
#include "client/views/list_view.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

namespace list_test {

// Puts one live list on a visible window and turns injected mouse, wheel and key input into
// recorded owner calls. A test calls make_list first, since the accessors read through list; input
// then runs from the headless backend through the message queue and the pre-translate hook to
// RelayEvent, and the list calls back into the overrides, many of which append to log. Commands
// bypass the list and land in on_message, which also paints the list and counts drag starts. Set
// can_edit, accept_edit and owner_greys before the input whose outcome they decide.
struct host : ui::window_base, client::IListViewMsg, client::IKeltoButtonMsg {
  std::vector<std::string> log;  // owner calls, in order
  std::vector<UINT> commands;    // WM_COMMAND ids that reached the window
  int begin_drags = 0;
  bool can_edit = true;
  bool accept_edit = true;
  std::vector<std::u16string> offered;  // texts given to OnEndEdit
  std::unique_ptr<client::CListViewDUI> list;
  int hook = 0;

  explicit host(ui::RECT window = ui::make_rect(0, 0, 1000, 800)) {
    ui::register_class(ui::window_class{u"list_test_host", nullptr, 0, nullptr, 0xFFFFFFFF});
    create(u"list_test_host", 0, ui::WS_POPUP | ui::WS_VISIBLE, window, nullptr);
    ui::set_active_window(hwnd());
    ui::set_focus(hwnd());
    // A nonzero RelayEvent result reports the message as handled. Commands are held back from the
    // list here, which is how their ids come to be collected in commands by on_message.
    hook = ui::add_pretranslate_hook([this](ui::MSG& m) {
      if (!list) return false;
      if (m.message == ui::WM_COMMAND || m.message == ui::WM_SETCURSOR) return false;  // window procedure
      return list->RelayEvent(&m) != 0;
    });
  }
  ~host() override {
    // The hook goes first, so nothing is relayed while the list is torn down; the list then goes
    // while the window it was given still exists.
    ui::remove_pretranslate_hook(hook);
    list.reset();
    destroy();
  }

  // Replaces an earlier list with an active one of id 1. Names repeat after 26 items: index 0 and
  // index 26 are both itemA.txt. The log is emptied last so that a test sees the calls it causes
  // itself, but commands, offered and begin_drags keep their values across lists.
  client::CListViewDUI& make_list(const ui::RECT& rect, int items, uint32_t flags = client::LV_DRAG_OUT,
                                  bool details = false) {
    list = std::make_unique<client::CListViewDUI>(true, this, hwnd(), this, false);
    list->Create(&rect, 1);
    list->SetFlags(list->GetFlags() | flags);
    if (details) {
      // Details mode and its columns are set up before the first item goes in. The widths add up
      // to 620, so a narrower list rectangle cannot show them all at once.
      list->SetDetailsMode();
      auto* d = details_items();
      const int widths[] = {280, 100, 140, 100};
      for (int w : widths) {
        std::u16string t = u"c";
        d->InsertColumn(&t, w);
      }
    }
    for (int i = 0; i < items; ++i) {
      std::u16string name = u"item" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u".txt";
      list->InsertItem(0, &name, true, false);
    }
    list->Relayout();
    log.clear();
    return *list;
  }
  client::CLVDUIListItems* details_items() { return static_cast<client::CLVDUIListItems*>(list->GetDetailsItems()); }
  client::CListViewThumbItems* thumb_items() {
    return static_cast<client::CListViewThumbItems*>(list->GetThumbnailItems());
  }

  std::vector<int> selected() { return list->GetSelectedItems(); }

  // Input as a user gives it (the window sits at the screen's origin).
  void move(int x, int y) {
    ui::headless::mouse_move(ui::POINT{x, y});
    ui_test::pump_pending();
  }
  // Moves to the point before pressing, so the list sees the pointer arrive first, as with a real
  // mouse.
  void down(int x, int y) {
    ui::headless::mouse_move(ui::POINT{x, y});
    ui::headless::mouse_button(ui::POINT{x, y}, 0, true);
    ui_test::pump_pending();
  }
  // Injects no move of its own; a test that drags calls move between down and up.
  void up(int x, int y) {
    ui::headless::mouse_button(ui::POINT{x, y}, 0, false);
    ui_test::pump_pending();
  }
  // The modifier is pressed and pumped before the button goes down and released after it comes up,
  // so it is held for the whole click. Zero means no modifier.
  void click(int x, int y, int modifier = 0) {
    if (modifier) key(modifier, true);
    down(x, y);
    up(x, y);
    if (modifier) key(modifier, false);
  }
  void key(int vk, bool is_down) {
    ui::headless::key(vk, is_down);
    ui_test::pump_pending();
  }
  void wheel(int x, int y, int delta) {
    ui::headless::wheel(ui::POINT{x, y}, delta);
    ui_test::pump_pending();
  }

  // IListViewMsg
  DWORD OnDragEnter(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return 0; }
  void OnDragLeave(ui::HWND) override {}
  DWORD OnDragOver(ui::HWND, ui::data_object*, DWORD, ui::POINT) override { return 0; }
  DWORD OnDrop(ui::HWND, ui::data_object*, DWORD, DWORD, ui::POINT) override { return 0; }
  void OnFreeItemData(int, int) override {}
  // The owner draws texts of its own in grey and leaves the colour behind,
  // as the main window's state and column texts do.
  bool owner_greys = false;
  bool DrawItem(int, ui::dc* dc, const ui::RECT* item, int, int) override {
    if (owner_greys && !list->IsDetailsMode()) {
      dc->set_text_color(0x808080);
      // The strip is 20 high and reaches 2 below the item: a bottom of 100 gives 82 to 102.
      ui::RECT strip{item->left, item->bottom - 18, item->right, item->bottom + 2};
      dc->draw_text(u"上传中...", &strip, ui::DT_CENTER | ui::DT_SINGLELINE | ui::DT_VCENTER);
    }
    return false;
  }
  void DrawItemColumn(ui::dc* dc, const ui::RECT* cell, int, int) override {
    if (!owner_greys) return;
    dc->set_text_color(ui::RGB(157, 157, 157));
    ui::RECT r = *cell;
    dc->draw_text(u"私密", &r, ui::DT_SINGLELINE | ui::DT_VCENTER);
  }
  void DrawHeaderColumn(ui::dc*, const ui::RECT*, int, int) override {}
  void DrawItemButton(int, ui::dc*, const ui::RECT*, int, int, bool) override {}
  bool CanEditItem(int index) override {
    log.push_back("can edit " + std::to_string(index));
    return can_edit;
  }
  // The text is copied before the answer is given, so a rejected edit is found in offered too.
  bool OnEndEdit(int index, std::u16string* text) override {
    log.push_back("end edit " + std::to_string(index));
    offered.push_back(*text);
    return accept_edit;
  }
  bool QueryFlag() override { return false; }
  void OnItemDblClick(int, int index) override { log.push_back("dblclick " + std::to_string(index)); }
  void OnKeyDown(UINT vk) override { log.push_back("key " + std::to_string(vk)); }
  void OnItemContextMenu(int, int index) override { log.push_back("menu " + std::to_string(index)); }
  void OnSelectionChanged() override { log.push_back("selection"); }
  // One override serves both interfaces, the owner's and the button's, so repaint requests from
  // either end up on this window.
  void InvalidateRect(const ui::RECT* rect) override { ui::invalidate_rect(hwnd(), rect, false); }
  void OnItemButtonClick(int, int button, int index) override {
    log.push_back("button " + std::to_string(button) + " " + std::to_string(index));
  }
  client::CGdiObj* GetItemThumbnail(int) override { return nullptr; }

  // Compares whole entries, so "menu 1" does not count "menu 10".
  size_t count(const std::string& entry) const {
    size_t n = 0;
    for (const auto& e : log) n += e == entry;
    return n;
  }

 protected:
  // A command is noted and still goes on to the base class, while a drag start is counted and ends
  // here, so no drag loop is run.
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override {
    if (msg == ui::WM_COMMAND) commands.push_back(static_cast<UINT>(ui::LOWORD(wp)));
    if (msg == client::WM_LIST_BEGIN_DRAG) {
      ++begin_drags;
      return 0;
    }
    if (msg == ui::WM_PAINT) {
      ui::paint_dc dc(hwnd());
      const ui::RECT r = dc.paint_rect();
      if (list) list->Draw(&dc, &r, true);
      return 0;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

}  // namespace list_test

