// Copy, cut and paste of cloud items through the in-memory clipboard, the
// paste of a file manager's copied files, drops of local files onto the list
// and drags out of it, with the real record hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/dir_notify.h"
#include "client/app/drag_out.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/views/tishi.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/drag_source.h"
#include "platform/ui/message_box.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// The tests drive the main window with the messages and input a user would cause and compare three
// results: the object on the clipboard, the shared `g_vClipData` entries and the records queued in
// the hub. Listings are answered by hand, by taking the request the window made for a folder and
// delivering its children. Boxes and drags run loops of their own, so a timer set up beforehand
// has to finish them. These two conversions let paths and names be compared and printed as UTF-8.
std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }
std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// Returns the first visible dialog among the top-level windows, or null; hidden dialogs are passed
// over so that keys aren't sent to them.
ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows())
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  return nullptr;
}

// Starts each test at the root with two folders and three files, an empty clipboard and a captured
// log.
class Clipboard : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini")
        << "[install]\noauth_host=127.0.0.1:9\napp_key=k\nredirect_uri=http://127.0.0.1:9/cb\n";
    // The sink writes into this fixture, which is why TearDown removes it before anything else.
    set_app_log_sink([this](std::string_view line) { log.emplace_back(line); });
    ui::empty_clipboard();
    // The window has asked for the root by now; answering that request is what fills the list the
    // tests select from.
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"pics", true),
                                                entry(u"a.txt", false, 5), entry(u"b.txt", false, 7),
                                                entry(u"busy.txt", false, 9)};
    deliver(*root, 0, u".", &children);
    ASSERT_TRUE(wnd->records());
    local = dir.path() / "local";
    fs::create_directories(local);
  }
  void TearDown() override {
    set_app_log_sink(nullptr);
    ui::empty_clipboard();
    main_window_fixture::TearDown();
  }

  int index(const std::u16string& name) { return wnd->FindItemByName(name, -1); }
  // Replaces the selection with the named items. A failed assertion ends only this helper, not the
  // test that called it.
  void select(const std::vector<std::u16string>& names) {
    wnd->list().GetSelection().Clear();
    for (const auto& name : names) {
      ASSERT_GE(index(name), 0) << n(name);
      wnd->list().GetSelection().Insert(index(name));
    }
  }
  void open_folder(const std::u16string& path, const std::vector<ListingEntry>& children) {
    // The selection is cleared first because its indices belong to the old listing, and a selected
    // folder would become the target of a paste.
    wnd->list().GetSelection().Clear();
    wnd->Navigate(path, 0, 0);
    const auto id = asked(n(path));
    ASSERT_TRUE(id);
    deliver(*id, 0, path, &children);
  }
  // Runs `f` while message boxes are answered (Enter; `tick` ticks the
  // "不再提示" box first); the texts of the boxes shown.
  std::vector<std::string> boxes_of(const std::function<void()>& f, bool tick = false) {
    std::vector<std::string> texts;
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 200; ++i)
      steps.push_back([&texts, tick] {
        ui::HWND box = open_box();
        if (!box) return;
        auto* dlg = dynamic_cast<CTiShiMsgDlg*>(ui::get_window_handler(box));
        // A dialog of another type is recorded as "?", so an unexpected one shows up in the
        // comparison instead of being lost.
        texts.push_back(dlg ? n(dlg->message) : "?");
        if (tick) {
          ui::RECT r;
          ui::get_client_rect(box, &r);
          // The middle of the tick box in client coordinates, measured from the bottom because the
          // height may vary: in a box 150 high this is the point 23, 133.
          ui::POINT at{16 + 7, r.bottom - 17};
          ui::client_to_screen(box, &at);
          ui::headless::mouse_move(at);
          ui::headless::click(at);
        }
        // Enter is pressed after the tick, since it closes the box.
        ui::headless::press_key(ui::VK_RETURN);
      });
    ui_test::run_steps_from_timer(std::move(steps), 5);
    f();
    ui_test::run_steps_from_timer({}, 5);
    ui_test::pump_pending();
    return texts;
  }
  // The copy and move records queued: "copy a -> b".
  std::vector<std::string> moves() {
    // Copies and moves are kept in the same list as uploads, so the kind has to be checked; the
    // order of the list is kept and is part of what the tests compare.
    std::vector<std::string> out;
    for (TaskRecord* r : wnd->records()->List(LIST_UPLOADS))
      if (r->kind == TASK_COPY || r->kind == TASK_MOVE)
        out.push_back(std::string(r->kind == TASK_COPY ? "copy " : "move ") + n(r->cloud_path()) + " -> " +
                      n(r->second_path()));
    return out;
  }
  std::vector<std::string> uploads() {
    std::vector<std::string> out;
    for (TaskRecord* r : wnd->records()->List(LIST_UPLOADS))
      if (r->kind == TASK_UPLOAD) out.push_back(n(r->cloud_path()));
    return out;
  }
  // Sent, not posted: when this returns, the command is done, including the boxes it showed.
  void command(UINT id) { ui::send_message(wnd->hwnd(), ui::WM_COMMAND, id, 0); }
  // The name has to be in the shown folder, as the index isn't checked here.
  bool faded(const std::u16string& name) { return wnd->list().GetItem(index(name))->m_state & LIST_ITEM_FADED; }

  std::vector<std::string> log;
  fs::path local;
};

TEST_F(Clipboard, CopyOffersTheBlocksInOrderAndLeavesBusyItemsOut) {
  // The state is set by hand to make the item busy without running a transfer.
  wnd->ItemData(index(u"busy.txt"))->state = ITEM_UPLOADING;
  select({u"b.txt", u"busy.txt", u"docs"});
  command(IDM_COPY);
  // The object is kept so that its formats can be read and compared with what is on the clipboard
  // after the next copy.
  const ui::data_object_ptr own = ui::get_own_clipboard();
  ASSERT_TRUE(own);
  EXPECT_EQ(ui::get_clipboard_owner(), wnd->hwnd());
  EXPECT_EQ(own->formats(), (std::vector<std::u16string>{kFormatGroupDescriptor, kFormatFileContents,
                                                         kFormatPreferredEffect, OwnTransferFormat()}));
  const std::u16string marker = DragMarkerName();
  EXPECT_EQ(marker.size(), 42u);
  EXPECT_EQ(*own->get_data(kFormatGroupDescriptor), MakeGroupDescriptor(marker));
  // A copy is offered with effect 1 and, further down, a cut with effect 2; a paste elsewhere can
  // tell them apart by this.
  EXPECT_EQ(*own->get_data(kFormatPreferredEffect), MakeDropEffect(1));
  EXPECT_EQ(*own->get_data(OwnTransferFormat()), MakeSourceInfo(u""));
  // No local-file list of any kind.
  EXPECT_FALSE(own->has_format(ui::kFormatFileList));
  EXPECT_FALSE(own->has_format(ui::kFormatCopiedFiles));
  EXPECT_FALSE(ui::get_clipboard_files());
  // Folders first, busy items left out.
  EXPECT_EQ(g_vClipData.vstrPath, (std::vector<std::u16string>{u"docs", u"b.txt"}));
  EXPECT_EQ(g_vClipData.vFolderFlag, (std::vector<uint8_t>{1, 0}));
  // The three lists run in parallel: entry 0 is the folder docs with flag 1 and size 0, entry 1 is
  // b.txt with flag 0 and size 7. The order differs from the selection, which named b.txt first.
  EXPECT_EQ(g_vClipData.vSize, (std::vector<int64_t>{0, 7}));
  EXPECT_EQ(g_vClipData.bFromSearch, 0);

  // Only busy items: nothing built, the old content stays, the entries go.
  select({u"busy.txt"});
  command(IDM_COPY);
  // The object stays on the clipboard while the entries are emptied, so the two can disagree; the
  // paste below goes by the entries and queues nothing.
  EXPECT_EQ(ui::get_own_clipboard(), own);
  EXPECT_TRUE(g_vClipData.vstrPath.empty());
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "CreateOleDataSource : vecFiles.size() + vecDirs.size() == 0");
  // Its later paste queues nothing.
  wnd->list().GetSelection().Clear();
  command(IDM_PASTE);
  EXPECT_EQ(log.back(), "g_vClipData.vstrPath.size() == 0");
  EXPECT_TRUE(moves().empty());

  // A second object gets a marker of its own.
  select({u"a.txt"});
  command(IDM_CUT);
  // Markers must differ between objects, or a target folder could be matched to the wrong copy.
  EXPECT_NE(DragMarkerName(), marker);
  EXPECT_EQ(*ui::get_own_clipboard()->get_data(kFormatPreferredEffect), MakeDropEffect(2));
  EXPECT_EQ(wnd->clip_source(), ui::get_own_clipboard());
  // Another program takes the clipboard: the window forgets its object.
  ui::headless::put_foreign_clipboard(nullptr);
  // The window learns of the loss through its messages, so they have to be handled before the
  // source is checked.
  ui_test::pump_pending();
  EXPECT_FALSE(wnd->clip_source());
}

TEST_F(Clipboard, TheDragPictureShowsTheCountOfSeveralItems) {
  select({u"a.txt"});
  // BuildDragImage also returns the grab point: 52 is half of the width 105, rounded down, and 125
  // - 16 = 109 puts it near the lower edge.
  ui::POINT offset{};
  const auto one = wnd->BuildDragImage(&offset);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->bitmap().width(), 105);
  EXPECT_EQ(one->bitmap().height(), 125);
  EXPECT_EQ(offset.x, 52);
  EXPECT_EQ(offset.y, 125 - 16);
  // Counts the pixels of the badge colour in the upper 105 rows of the picture; the mask drops the
  // top byte, so only the colour is compared.
  auto badge_pixels = [](const ui::memory_dc& image) {
    int n = 0;
    for (int y = 0; y < 105; ++y)
      for (int x = 0; x < 105; ++x) n += (image.bitmap().pixel(x, y) & 0xFFFFFF) == 0x006CD2;
    return n;
  };
  EXPECT_EQ(badge_pixels(*one), 0);
  select({u"a.txt", u"b.txt", u"docs"});
  const auto three = wnd->BuildDragImage(&offset);
  ASSERT_TRUE(three);
  // The badge has digits and smooth edges that may vary, so a lower bound is checked instead of an
  // exact number.
  EXPECT_GT(badge_pixels(*three), 50);
  wnd->list().GetSelection().Clear();
  // With nothing selected there is no picture at all.
  EXPECT_FALSE(wnd->BuildDragImage(&offset));
}

TEST_F(Clipboard, PasteQueuesCopiesAndMovesAndSkipsWhatCannotGo) {
  // What docs holds for the paste: a.txt and pics have the names of items at the root, while sub
  // serves as a target inside it.
  const std::vector<ListingEntry> docs = {entry(u"docs\\a.txt", false, 1), entry(u"docs\\pics", true),
                                          entry(u"docs\\sub", true)};
  // Each row copies or cuts at the root, optionally opens docs or selects a target folder, and
  // pastes. It lists the boxes and records expected in order, and whether the clipboard object
  // survives.
  struct row {
    const char* what;
    std::vector<std::u16string> copied;  // at the root
    UINT command;
    bool into_docs;                      // paste with docs shown, else at the root
    const char16_t* target;              // selected folder item, or none
    bool tick;
    std::vector<std::string> boxes;
    std::vector<std::string> queued;
    bool clipboard_kept;
  };
  // The rows show that a cut is used up by its paste, even when it stays in the same folder and
  // queues nothing, while a copy remains for another paste. Folders are handled before files, so
  // pics comes ahead of a.txt in both boxes and records. With the box ticked, the first answer
  // also covers the later clash: a.txt is skipped without a box of its own.
  const row rows[] = {
      {"cut and paste in the same folder", {u"a.txt", u"docs"}, IDM_CUT, false, nullptr, false, {}, {}, false},
      {"copy onto a folder item", {u"a.txt", u"pics"}, IDM_COPY, false, u"docs", false, {},
       {"copy pics -> docs\\pics", "copy a.txt -> docs\\a.txt"}, true},
      {"cut onto a folder item", {u"b.txt"}, IDM_CUT, false, u"pics", false, {}, {"move b.txt -> pics\\b.txt"}, false},
      {"same names in the shown folder", {u"a.txt", u"b.txt", u"pics"}, IDM_COPY, true, nullptr, false,
       {"存在同名文件夹 pics", "存在同名文件 a.txt"}, {"copy b.txt -> docs\\b.txt"}, true},
      {"a ticked box asks no more", {u"a.txt", u"pics"}, IDM_COPY, true, nullptr, true, {"存在同名文件夹 pics"}, {},
       true},
      {"a folder into its own sub-folder, alone", {u"docs"}, IDM_COPY, true, u"sub", false,
       {"目标文件夹是源文件夹的子文件夹！"}, {}, true},
      {"a folder into its own sub-folder, with another", {u"docs", u"b.txt"}, IDM_COPY, true, u"sub", false, {},
       {"copy b.txt -> docs\\sub\\b.txt"}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<int64_t> old;
    // The ids are collected first, so that no record pointer is used after its record has been
    // removed.
    for (TaskRecord* t : wnd->records()->List(LIST_UPLOADS)) old.push_back(t->task_id);
    for (int64_t id : old) wnd->records()->RemoveRecord(id);
    // A row that opened docs leaves the window there, and the names to copy exist at the root, so
    // the root is listed again first.
    if (wnd->ShownFolder() != u".") {
      wnd->list().GetSelection().Clear();
      wnd->Navigate(u".", 0, 0);
      const auto id = asked(".");
      ASSERT_TRUE(id);
      const std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"pics", true),
                                                  entry(u"a.txt", false, 5), entry(u"b.txt", false, 7)};
      deliver(*id, 0, u".", &children);
    }
    select(r.copied);
    command(r.command);
    ASSERT_TRUE(ui::get_own_clipboard());
    if (r.command == IDM_CUT) {
      // Cut items are drawn faded while they wait for the paste; this is checked before docs is
      // opened, since the list then shows other items.
      for (const auto& name : r.copied) EXPECT_TRUE(faded(name)) << n(name);
    }
    // The order is fixed: opening the folder clears the selection, so the target can be selected
    // only afterwards.
    if (r.into_docs) open_folder(u"docs", docs);
    if (r.target) select({r.target});
    else wnd->list().GetSelection().Clear();
    const auto texts = boxes_of([&] { command(IDM_PASTE); }, r.tick);
    EXPECT_EQ(texts, r.boxes);
    EXPECT_EQ(moves(), r.queued);
    // Checked after the paste has finished, as that is when a cut gives up its object.
    EXPECT_EQ(ui::get_own_clipboard() != nullptr, r.clipboard_kept);
  }
}

TEST_F(Clipboard, TooManySelectedShowsTheLimitAndKeepsTheClipboard) {
  std::vector<ListingEntry> many;
  // 5002 files are two more than the 5000 allowed, and their indices run from 0 to 5001.
  for (int i = 0; i < 5002; ++i)
    many.push_back(entry(u"docs\\f" + platform::utf8_to_utf16(std::to_string(i)), false, 1));
  select({u"a.txt"});
  command(IDM_COPY);
  // A valid copy is made first, so that the refused cut has an object it could wrongly replace.
  const ui::data_object_ptr before = ui::get_own_clipboard();
  ASSERT_TRUE(before);
  open_folder(u"docs", many);
  wnd->list().SelectAll();
  ASSERT_EQ(wnd->list().GetSelectedItems().size(), 5002u);
  EXPECT_EQ(boxes_of([&] { command(IDM_CUT); }), (std::vector<std::string>{"选择的文件太多了，最多支持下载5000个文件!"}));
  EXPECT_EQ(ui::get_own_clipboard(), before);
  // As with a selection of busy items, the refusal empties the entries although the older object
  // stays on the clipboard.
  EXPECT_TRUE(g_vClipData.vstrPath.empty());
  // The cut marks are set nevertheless.
  EXPECT_TRUE(wnd->list().GetItem(0)->m_state & LIST_ITEM_FADED);
  EXPECT_TRUE(wnd->list().GetItem(5001)->m_state & LIST_ITEM_FADED);
}

TEST_F(Clipboard, FilesCopiedInAFileManagerArePastedAsAnUpload) {
  std::ofstream(local / "one.txt") << "1";
  std::ofstream(local / "two.txt") << "22";
  auto data = std::make_shared<ui::data_object>();
  // The files are offered as another program would offer them, so the paste has to read the
  // clipboard and not the window's own entries.
  data->set_data(ui::kFormatCopiedFiles, ui::make_copied_files({u(local / "one.txt"), u(local / "two.txt")}, true));
  ui::headless::put_foreign_clipboard(data);
  // The selected folder is the target, which is why the uploads go below docs and not to the root.
  select({u"docs"});
  command(IDM_PASTE);
  EXPECT_EQ(uploads(), (std::vector<std::string>{"docs\\one.txt", "docs\\two.txt"}));
  // The local files stay where they were.
  EXPECT_TRUE(fs::exists(local / "one.txt"));
  EXPECT_EQ(wnd->MenuState(-1).clipboard_has_items, true);
}

TEST_F(Clipboard, LocalFilesDroppedOnTheListUploadAndOtherEntriesAreSkipped) {
  std::ofstream(local / "d1.txt") << "1";
  std::ofstream(local / "d2.txt") << "22";
  auto data = std::make_shared<ui::data_object>();
  // The list has one address per line, ended by a carriage return and line feed. The web address
  // between the two files must be skipped without stopping the rest.
  const std::string list = "file://" + (local / "d1.txt").string() + "\r\nhttps://example.com/x\r\n" + "file://" +
                           (local / "d2.txt").string() + "\r\n";
  data->set_data(ui::kFormatFileList, std::vector<uint8_t>(list.begin(), list.end()));
  ui::RECT cell;
  // The cell is given in client coordinates while the drag works with screen ones, so its centre
  // is converted below.
  wnd->list().GetCurrentMode()->GetItemWindowRect(&cell, index(u"pics"));
  ui::POINT over_pics{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  ui::client_to_screen(wnd->hwnd(), &over_pics);
  ui::headless::drag_begin(data, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE);
  // The source allows copy and move, but the answer is copy, so dropping local files never asks
  // the source to remove them.
  EXPECT_EQ(ui::headless::drag_move(over_pics), ui::DROPEFFECT_COPY);
  EXPECT_EQ(ui::headless::drag_move(over_pics), ui::DROPEFFECT_COPY);
  // The target labels the drag with the folder it goes to.
  const std::vector<uint8_t>* label = data->get_data(ui::kFormatDropDescription);
  ASSERT_TRUE(label);
  EXPECT_EQ((*label)[0], 1);
  EXPECT_EQ(ui::headless::drag_drop(over_pics), ui::DROPEFFECT_COPY);
  ui_test::pump_pending();
  EXPECT_EQ(uploads(), (std::vector<std::string>{"pics\\d1.txt", "pics\\d2.txt"}));
  // Outside the list nothing is accepted.
  ui::POINT above{10, 5};
  ui::client_to_screen(wnd->hwnd(), &above);
  ui::headless::drag_begin(data, ui::DROPEFFECT_COPY);
  EXPECT_EQ(ui::headless::drag_drop(above), ui::DROPEFFECT_NONE);
}

// A drag out of the list, ended by `finish` from inside the drag's loop.
class DragOutOfTheList : public Clipboard {
 protected:
  // Runs one whole drag and returns how many WM_DRAGOUT_TARGET messages came through, which is how
  // a test sees whether a target folder was named.
  int drag(const std::function<void()>& finish) {
    int posted = 0;
    // The hook returns false to let the messages through; it only counts them.
    const int hook = ui::add_pretranslate_hook([&](ui::MSG& m) {
      if (m.message == WM_DRAGOUT_TARGET) ++posted;
      return false;
    });
    // The empty first step leaves a tick for the drag to get going, so `finish` runs inside its
    // loop. The timer has to be set before the drag is started, because that call returns only
    // when the drag is over.
    ui_test::run_steps_from_timer({[] {}, finish}, 5);
    ui::send_message(wnd->hwnd(), WM_LIST_BEGIN_DRAG, 0, 0);
    ui_test::run_steps_from_timer({}, 5);
    ui_test::pump_pending();
    // The hook refers to the local counter and must be gone before this function returns.
    ui::remove_pretranslate_hook(hook);
    return posted;
  }
};

TEST_F(DragOutOfTheList, ADirectSaveTargetNamesTheFolderOnceWithoutAMarkerLeft) {
  select({u"a.txt", u"docs"});
  fs::create_directories(local / "drop");
  std::u16string marker;
  const int posted = drag([&] {
    // The name is read during the drag because each drag makes a new one.
    marker = DragMarkerName();
    EXPECT_TRUE(wnd->dragging_out());
    // A target that wrote the placeholder itself: it is taken away.
    std::ofstream(local / "drop" / n(marker)) << "";
    // The target answers with the folder and the marker as file name; 'S' shows that this local
    // path was accepted.
    EXPECT_EQ(ui::headless::drop_direct_save("file://" + (local / "drop").string() + "/" + n(marker)), 'S');
  });
  // One answer gives exactly one message, even though two items were dragged.
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(wnd->dragging_out());
  EXPECT_FALSE(fs::exists(local / "drop" / n(marker)));
  EXPECT_EQ(g_vClipData.vstrPath, (std::vector<std::u16string>{u"docs", u"a.txt"}));
  EXPECT_FALSE(wnd->dir_notify().armed());

  // The next drag has another marker; a refused answer names nothing.
  const int refused = drag([&] {
    EXPECT_NE(DragMarkerName(), marker);
    // The address names another host, so the answer is 'E', no folder is reported and the drag
    // ends without leaving anything armed.
    EXPECT_EQ(ui::headless::drop_direct_save("file://other.example" + local.string() + "/x"), 'E');
  });
  EXPECT_EQ(refused, 0);
  EXPECT_FALSE(wnd->drag_source());
  EXPECT_FALSE(wnd->dir_notify().armed());
}

TEST_F(DragOutOfTheList, ACancelledDragDestroysItsObject) {
  select({u"b.txt"});
  // A weak pointer watches the object without keeping it alive, so it expires only if the window
  // and the drag have both let go of it.
  std::weak_ptr<CNDataSource> seen;
  const int posted = drag([&] {
    seen = wnd->drag_source();
    EXPECT_FALSE(seen.expired());
    ui::headless::drag_cancel();
  });
  EXPECT_EQ(posted, 0);
  EXPECT_TRUE(seen.expired());
  EXPECT_FALSE(wnd->dir_notify().armed());
}

TEST_F(DragOutOfTheList, DroppedOnAFolderOfTheListTheItemsMoveThere) {
  // Both files are selected, so a drag begun from the list carries them together.
  select({u"a.txt", u"b.txt"});
  ui::RECT cell;
  wnd->list().GetCurrentMode()->GetItemWindowRect(&cell, index(u"docs"));
  ui::POINT over_docs{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  ui::client_to_screen(wnd->hwnd(), &over_docs);
  ui::POINT over_a;
  wnd->list().GetCurrentMode()->GetItemWindowRect(&cell, index(u"a.txt"));
  over_a = ui::POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  ui::client_to_screen(wnd->hwnd(), &over_a);
  // Starts at a value that no expected answer has, so the check for DROPEFFECT_NONE can't pass if
  // the step never ran.
  DWORD over_selected = 9;
  drag([&] {
    ui::headless::drag_move(over_a);
    // The same point is entered twice, and the answer to the second move is the one kept.
    over_selected = ui::headless::drag_move(over_a);
    ui::headless::drag_drop(over_docs);
  });
  EXPECT_EQ(over_selected, ui::DROPEFFECT_NONE);  // not onto what is dragged
  // A drop inside the window's own list moves the items, where dropped local files were uploaded
  // as copies; each file gets a record of its own.
  EXPECT_EQ(moves(), (std::vector<std::string>{"move a.txt -> docs\\a.txt", "move b.txt -> docs\\b.txt"}));
  EXPECT_FALSE(wnd->drag_source());
}

}  // namespace
