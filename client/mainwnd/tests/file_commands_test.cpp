// Delete, rename, new folder and refresh on the headless main window with
// the real record hub: which items a delete takes, its question, what it
// queues and what it removes at once; the editor of a rename and of a new
// folder and the new folder's name; what a refresh asks of the logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/tree/comp_tree_ex.h"
#include "client/views/tishi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// Runs the window's commands against a root folder listing that the fixture delivers itself, then
// compares item states, queued records and host calls with what each command should leave. A
// message box holds up the command that opened it, so answering() starts a timer first and its
// steps read and close the boxes while the command is still running. deletes() empties what it
// reads: a second call, or a later look at the operations list, no longer finds those delete
// records. Connection loss is played by a flag that the window's probe reads.
std::string utf8(const std::u16string& s) { return platform::utf16_to_utf8(s); }

class FileCommands : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini")
        << "[install]\noauth_host=127.0.0.1:9\napp_key=k\nredirect_uri=http://127.0.0.1:9/cb\n";
    // The lambda reads the member at each call, so a test can go offline after SetUp by setting
    // the flag, without installing another resolver.
    wnd->m_probeResolver = [this](const std::string&) { return online; };
    const auto root = asked(".");
    ASSERT_TRUE(root);
    // Two files' worth of tests lean on these six entries: the default folder name and its "(2)"
    // form are both taken, which makes 3 the first free number, and the refresh test expects the
    // count of 6 at its end.
    const std::vector<ListingEntry> children = {
        entry(u"a.txt", false, 5),        entry(u"b.txt", false, 6), entry(u"c.txt", false, 7),
        entry(u"docs", true),             entry(u"新建文件夹", true), entry(u"新建文件夹(2)", true),
    };
    deliver(*root, 0, u".", &children);
    ASSERT_TRUE(wnd->records());
    // The calls made while the window started and listed the root are dropped, so a test sees
    // those of its own commands.
    host->clear_calls();
  }

  int item(const std::u16string& name) { return wnd->FindItemByName(name, -1); }
  // An item that is no longer listed gives 0xFF instead of reading item data at index -1; the
  // expectation tables use that value for "gone".
  uint8_t state(const std::u16string& name) {
    const int i = item(name);
    return i < 0 ? 0xFF : wnd->ItemData(i)->state;
  }
  // Replaces the selection. The names must be listed, because a missing one would put the index -1
  // into it.
  void select(const std::vector<std::u16string>& names) {
    wnd->list().GetSelection().Clear();
    for (const auto& n : names) wnd->list().GetSelection().Insert(item(n));
  }

  // Runs `command` while every message box that opens is read and answered
  // in turn (Enter: OK, Esc: cancel); the boxes' texts, detail after "|".
  std::vector<std::string> answering(const std::function<void()>& command, std::vector<UINT> answers = {}) {
    std::vector<std::string> seen;
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 200; ++i)
      steps.push_back([&seen, &answers] {
        for (ui::HWND h : ui::top_level_windows()) {
          if (ui::get_class_name(h) != ui::dialog_class() || !ui::is_window_visible(h)) continue;
          auto* box = dynamic_cast<CTiShiMsgDlg*>(ui::get_window_handler(h));
          if (!box) continue;
          seen.push_back(utf8(box->message) + (box->detail.empty() ? "" : "|" + utf8(box->detail)));
          UINT key = ui::VK_RETURN;
          if (!answers.empty()) {
            key = answers.front();
            answers.erase(answers.begin());
          }
          // A step answers one box at most and then leaves; a box that the command opens next is
          // picked up by a later step, which keeps the texts in the order of appearance.
          ui::headless::press_key(key);
          return;
        }
      });
    const ui::UINT_PTR timer = ui_test::run_steps_from_timer(std::move(steps), 5);
    command();
    // The remaining steps hold references to the local vectors, so the timer has to end before
    // this function returns.
    ui::kill_timer(nullptr, timer);
    return seen;
  }

  // The cloud paths of the queued delete records, which are taken out.
  std::vector<std::string> deletes() {
    std::vector<std::string> out;
    // The list is copied first, since removing a record inside the loop would otherwise change
    // what is being walked. The path is also read before its record is removed.
    const std::vector<TaskRecord*> ops = wnd->records()->List(LIST_OPERATIONS);
    for (TaskRecord* r : ops) {
      if (r->kind != TASK_DELETE) continue;
      out.push_back(utf8(r->cloud_path()));
      wnd->records()->RemoveRecordTree(r);
    }
    return out;
  }

  bool online = true;
};

TEST_F(FileCommands, DeleteTakesIdleAndFailedItemsAfterTheQuestion) {
  struct row {
    const char* what;
    std::vector<std::pair<std::u16string, uint8_t>> selected;  // name, state set first
    std::vector<UINT> answers;
    std::vector<std::string> boxes;
    std::vector<std::string> deleted;
    std::vector<std::pair<std::u16string, uint8_t>> after;  // 0xFF: no longer listed
  };
  // The question depends on what is left after busy items are dropped: one item is named in the
  // detail, several are counted. In the third row four are selected, b.txt is opening, so the text
  // says 3 and three records are queued. The last row takes its folder out of the list, so a row
  // added after it cannot select that folder.
  const row rows[] = {
      {"only busy items: nothing, no question",
       {{u"a.txt", ITEM_UPLOADING}, {u"docs", ITEM_DOWNLOADING}},
       {},
       {},
       {},
       {{u"a.txt", ITEM_UPLOADING}, {u"docs", ITEM_DOWNLOADING}}},
      {"one file, refused",
       {{u"a.txt", ITEM_IDLE}},
       {ui::VK_ESCAPE},
       {"确定要删除以下文件（夹）吗？|a.txt"},
       {},
       {{u"a.txt", ITEM_IDLE}}},
      {"three of four, a busy one left out",
       {{u"a.txt", ITEM_IDLE}, {u"b.txt", ITEM_OPENING}, {u"c.txt", ITEM_IDLE}, {u"docs", ITEM_IDLE}},
       {ui::VK_RETURN},
       {"确定要删除这 3 个文件或者文件夹吗？"},
       {"docs", "a.txt", "c.txt"},
       {{u"a.txt", ITEM_DELETING}, {u"b.txt", ITEM_OPENING}, {u"c.txt", ITEM_DELETING}, {u"docs", ITEM_DELETING}}},
      {"a failed folder upload: deleted on the service, its item gone at once",
       {{u"新建文件夹", ITEM_FAILED}},
       {ui::VK_RETURN},
       {"确定要删除以下文件（夹）吗？|新建文件夹"},
       {"新建文件夹"},
       {{u"新建文件夹", 0xFF}}},
  };
  for (const row& r : rows) {
    // Items deleted by an earlier row stay listed as deleting, and would count as busy in the next
    // one without this reset.
    for (int i = 0; i < wnd->list().GetItemCount(); ++i) wnd->ItemData(i)->state = ITEM_IDLE;
    std::vector<std::u16string> names;
    for (const auto& [name, s] : r.selected) {
      ASSERT_GE(item(name), 0) << r.what;
      wnd->ItemData(item(name))->state = s;
      names.push_back(name);
    }
    select(names);
    host->clear_calls();
    // Through the menu command, as the Delete key sends it.
    EXPECT_EQ(answering([&] { ui::send_message(wnd->hwnd(), ui::WM_COMMAND, IDM_DELETE, 0); }, r.answers), r.boxes)
        << r.what;
    EXPECT_EQ(deletes(), r.deleted) << r.what;
    for (const auto& [name, s] : r.after) EXPECT_EQ(state(name), s) << r.what << " " << utf8(name);
  }
}

// The question is still asked once, but no delete is queued for the service: cancelling record 700
// and dropping the item is the whole effect.
TEST_F(FileCommands, DeletingAFailedUploadOnlyCancelsIt) {
  bool not_added = false;
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"up.txt", u"/nowhere/up.txt", 3, 700, &not_added));
  const int up = wnd->InsertFileItem(u"up.txt", u"", 3, u"", 0, true, ITEM_FAILED, 0, 0, true);
  ASSERT_GE(up, 0);
  select({u"up.txt"});
  host->clear_calls();
  EXPECT_EQ(answering([&] { wnd->OnDelete(); }).size(), 1u);
  EXPECT_TRUE(deletes().empty());
  EXPECT_EQ(item(u"up.txt"), -1) << "the placeholder goes with its record";
  EXPECT_FALSE(wnd->records()->FindRecord(700));
}

// Unlike a single failed file, a failed folder is also deleted on the service. The history gets
// the folder and then the root, so the folder is an earlier entry that must vanish too, or going
// back could lead to it.
TEST_F(FileCommands, DeletingAFailedFolderCancelsWhatIsBelowItAndForgetsIt) {
  bool not_added = false;
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"新建文件夹\\in.txt", u"/nowhere/in.txt", 3, 701, &not_added));
  wnd->history().Push(u"新建文件夹");
  wnd->history().Push(u".");
  wnd->ItemData(item(u"新建文件夹"))->state = ITEM_FAILED;
  select({u"新建文件夹"});
  EXPECT_EQ(answering([&] { wnd->OnDelete(); }).size(), 1u);
  EXPECT_FALSE(wnd->records()->FindRecord(701)) << "the upload below it is cancelled";
  EXPECT_EQ(deletes(), std::vector<std::string>{"新建文件夹"});
  EXPECT_EQ(item(u"新建文件夹"), -1);
  const auto& entries = wnd->history().entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), u"新建文件夹"), 0);
}

TEST_F(FileCommands, OfflineDeleteNewFolderAndNavigateOnlySaySo) {
  online = false;
  select({u"a.txt"});
  const int items = wnd->list().GetItemCount();
  EXPECT_EQ(answering([&] { wnd->OnDelete(); }), std::vector<std::string>{"网络已断开，操作失败!"});
  EXPECT_EQ(answering([&] { wnd->OnNewFolder(); }), std::vector<std::string>{"网络已断开，操作失败!"});
  // Navigate's result is checked inside the command, because answering() hands back just the box
  // texts.
  EXPECT_EQ(answering([&] { EXPECT_EQ(wnd->Navigate(u"docs", 0, 0), 0); }),
            std::vector<std::string>{"网络已断开，操作失败!"});
  EXPECT_TRUE(deletes().empty());
  EXPECT_EQ(state(u"a.txt"), ITEM_IDLE);
  EXPECT_EQ(wnd->list().GetItemCount(), items);
}

TEST_F(FileCommands, NewFolderTakesTheFirstFreeNumberAndOpensTheEditor) {
  EXPECT_EQ(wnd->NewFolderName(), u"新建文件夹(3)");
  wnd->OnNewFolder();
  ASSERT_EQ(wnd->list().GetItemText(0), u"新建文件夹(3)");
  const FileItemData* d = wnd->ItemData(0);
  EXPECT_EQ(d->state, ITEM_NAMING);
  EXPECT_EQ(d->kind, KIND_FOLDER);
  EXPECT_EQ(d->mtime.size(), 16u) << "YYYY-MM-DD hh:mm";
  EXPECT_TRUE(wnd->list().GetItem(0)->m_state & LIST_ITEM_GREY_ICON);
  EXPECT_EQ(wnd->list().GetEditor().m_index, 0);
  EXPECT_TRUE(ui::is_window_visible(wnd->list().GetEditor().hwnd()));
  // Leaving the editor with the name as offered creates that folder.
  wnd->list().CancelRename();
  ASSERT_EQ(wnd->records()->List(LIST_OPERATIONS).size(), 1u);
  EXPECT_EQ(wnd->records()->List(LIST_OPERATIONS).front()->cloud_path(), u"新建文件夹(3)");
  // The offered name counts as taken while its creation is merely queued, so the number moves on
  // from 3 to 4.
  EXPECT_EQ(wnd->NewFolderName(), u"新建文件夹(4)");
}

TEST_F(FileCommands, RenameEditsTheFirstSelectedItem) {
  wnd->OnRename();
  EXPECT_EQ(wnd->list().GetEditor().m_index, -1) << "nothing selected";
  // The names are inserted in reverse, and the expected index is the lower of the two: list
  // position decides, not the order of selecting.
  select({u"c.txt", u"b.txt"});
  wnd->OnRename();
  EXPECT_EQ(wnd->list().GetEditor().m_index, std::min(item(u"b.txt"), item(u"c.txt")));
  wnd->list().GetEditor().m_index = -1;  // closed without a commit
  wnd->list().CancelRename();
}

TEST_F(FileCommands, RefreshAsksAgainAndCtrlDropsTheRevision) {
  // The "." entry carries the folder's revision, which the plain refresh must send back. The other
  // entry names one file, yet six items are expected at the end, so this listing must not drop the
  // rest.
  wnd->OnFolderListing(new std::vector<ListingEntry>{entry(u".", true, 0, u"rev1"), entry(u"a.txt", false, 5)});
  struct row {
    bool ctrl;
    UINT command;  // the refresh button or the menu command
    std::string revision;
  };
  const row rows[] = {{false, ID_REFRESH, "rev1"}, {true, IDM_REFRESH, ""}};
  for (const row& r : rows) {
    host->clear_calls();
    // The key state the window sees follows the messages it took.
    ui::headless::key(ui::VK_CONTROL, r.ctrl);
    ui_test::pump_pending();
    ui::send_message(wnd->hwnd(), ui::WM_COMMAND, r.command, 0);
    ui::headless::key(ui::VK_CONTROL, false);
    ui_test::pump_pending();
    const auto id = asked(".");
    ASSERT_TRUE(id) << r.ctrl;
    std::string last_call;
    for (const std::string& c : host->calls())
      if (c.starts_with("ListFolder")) last_call = c;
    // The revision is the sixth word of the recorded call. When it is empty the last read finds
    // nothing and leaves the string empty, which matches the Ctrl row.
    std::istringstream in(last_call);
    std::string name, n, folder, reserved, priority, revision;
    in >> name >> n >> folder >> reserved >> priority >> revision;
    EXPECT_EQ(revision, r.revision) << r.ctrl;
    // While the listing is outstanding a refresh does nothing.
    host->clear_calls();
    wnd->OnRefresh();
    EXPECT_FALSE(asked(".")) << r.ctrl;
    // Answering the request ends the outstanding state; otherwise the second row's refresh would
    // be ignored like the one just above.
    deliver(*id, LISTING_NOT_MODIFIED, u".", nullptr);
  }
  EXPECT_EQ(wnd->list().GetItemCount(), 6) << "an unchanged folder keeps its items";
}

}  // namespace
