// The upload routine on temp trees and the results of its records through
// the real record hub: limits, unique names, same-name questions, progress
// on the items and the byte totals, results, the cancel button and the
// cached-copy lock test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/views/tishi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

void make_file(const fs::path& p, uint64_t size = 3, const std::string& text = "abc") {
  fs::create_directories(p.parent_path());
  if (size == text.size()) {
    std::ofstream(p, std::ios::binary) << text;
    return;
  }
  // Sparse: only the length is set.
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// The open message box, or null.
ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows())
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  return nullptr;
}

class Upload : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    // The network probe resolves the sign-in host of the installation.
    std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini")
        << "[install]\noauth_host=127.0.0.1:9\napp_key=k\nredirect_uri=http://127.0.0.1:9/cb\n";
    TransferByteTotals() = transfer_byte_totals{};
    ui::set_headless_message_box([this](const std::u16string& text, const std::u16string&, UINT) {
      boxes_shown.push_back(platform::utf16_to_utf8(text));
      return ui::IDOK;
    });
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {entry(u"old.txt", false, 5), entry(u"docs", true)};
    deliver(*root, 0, u".", &children);
    ASSERT_TRUE(wnd->records());
    host->clear_calls();
    src = dir.path() / "src";
    fs::create_directories(src);
  }
  void TearDown() override {
    ui::set_headless_message_box(nullptr);
    TransferByteTotals() = transfer_byte_totals{};
    main_window_fixture::TearDown();
  }

  // Runs the routine while message boxes are answered in turn (Enter: yes,
  // Esc: no); answers how many boxes opened.
  int upload(const std::vector<fs::path>& paths, bool* result = nullptr, std::vector<UINT> answers = {}) {
    int boxes = 0;
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 400; ++i)
      steps.push_back([&boxes, &answers] {
        if (ui::HWND box = open_box()) {
          ++boxes;
          UINT key = ui::VK_RETURN;
          if (!answers.empty()) {
            key = answers.front();
            answers.erase(answers.begin());
          }
          ui::headless::press_key(key);
          (void)box;
        }
      });
    ui_test::run_steps_from_timer(std::move(steps), 5);
    std::vector<std::u16string> wide;
    for (const fs::path& p : paths) wide.push_back(u(p));
    const bool r = wnd->UploadLocalPaths(wnd->ShownFolder(), wide, -1);
    if (result) *result = r;
    ui_test::run_steps_from_timer({}, 5);
    return boxes;
  }

  // The hub's upload-list records: (kind, cloud path, local path).
  std::vector<TaskRecord*> queued() { return wnd->records()->List(LIST_UPLOADS); }
  TaskRecord* queued_upload(const std::u16string& cloud) {
    for (TaskRecord* r : queued())
      if (r->kind == TASK_UPLOAD && r->cloud_path() == cloud) return r;
    return nullptr;
  }

  fs::path src;
  std::vector<std::string> boxes_shown;
};

TEST_F(Upload, LimitsOfTheBatch) {
  struct row {
    const char* what;
    std::vector<fs::path> paths;
    bool accepted;
    size_t records;
    int boxes;
  };
  // 5000 files in one folder: 5001 entries with the folder; one more is too many.
  for (int i = 0; i < 5000; ++i) make_file(src / "ok" / ("f" + std::to_string(i)));
  fs::copy(src / "ok", src / "over", fs::copy_options::recursive);
  make_file(src / "over" / "one.more.nimbo_tmp");  // inside a folder: collected too
  make_file(src / "max.bin", 4294967295ull);
  make_file(src / "four_gib.bin", 4294967296ull);
  make_file(src / std::string(180, 'n'));
  make_file(src / std::string(181, 'n'));
  make_file(src / "part.nimbo_tmp");
  const row rows[] = {
      {"5001 entries", {src / "ok"}, true, 5001, 0},
      {"5002 entries", {src / "over"}, false, 0, 1},
      {"4 GiB - 1 byte", {src / "max.bin"}, true, 1, 0},
      {"4 GiB", {src / "four_gib.bin"}, true, 0, 1},
      {"180 characters", {src / std::string(180, 'n')}, true, 1, 0},
      {"181 characters", {src / std::string(181, 'n')}, true, 0, 1},
      {"partial download only", {src / "part.nimbo_tmp"}, false, 0, 0},
      {"missing", {src / "nothing-here"}, false, 0, 0},
  };
  for (const row& r : rows) {
    std::vector<TaskRecord*> before = queued();
    for (TaskRecord* rec : before) wnd->records()->RemoveRecordTree(rec);
    ASSERT_TRUE(queued().empty());
    bool accepted = false;
    EXPECT_EQ(upload(r.paths, &accepted), r.boxes) << r.what;
    EXPECT_EQ(accepted, r.accepted) << r.what;
    EXPECT_EQ(queued().size(), r.records) << r.what;
  }
  EXPECT_EQ(boxes_shown, std::vector<std::string>{"打开文件失败!"}) << "a missing path is told by the platform's box";
}

TEST_F(Upload, UniqueNamesAndOrder) {
  make_file(src / "x" / "a.txt");
  make_file(src / "y" / "a.txt");
  make_file(src / "x" / ".bashrc");
  make_file(src / "y" / ".bashrc");
  make_file(src / "x" / "README");
  make_file(src / "y" / "README");
  bool accepted = false;
  EXPECT_EQ(upload({src / "x" / "a.txt", src / "y" / "a.txt", src / "x" / ".bashrc", src / "y" / ".bashrc",
                    src / "x" / "README", src / "y" / "README"},
                   &accepted),
            0);
  ASSERT_TRUE(accepted);
  struct want {
    std::u16string cloud;
    fs::path local;
  };
  const want wants[] = {{u"a(2).txt", src / "x" / "a.txt"}, {u"a.txt", src / "y" / "a.txt"},
                        {u"(2).bashrc", src / "x" / ".bashrc"}, {u".bashrc", src / "y" / ".bashrc"},
                        {u"README(2)", src / "x" / "README"}, {u"README", src / "y" / "README"}};
  for (const want& w : wants) {
    TaskRecord* r = queued_upload(w.cloud);
    ASSERT_TRUE(r) << platform::utf16_to_utf8(w.cloud);
    EXPECT_EQ(r->local_path(), u(w.local));
    const int item = wnd->FindItemByName(w.cloud, -1);
    ASSERT_GE(item, 0);
    EXPECT_EQ(wnd->ItemData(item)->state, ITEM_UPLOADING);
    EXPECT_TRUE(wnd->list().GetItem(item)->m_state & LIST_ITEM_GREY_ICON);
  }
  // Queued first collected first, with growing ids.
  std::vector<int64_t> ids;
  for (TaskRecord* r : queued()) ids.push_back(r->task_id);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(queued().front()->cloud_path(), u"a(2).txt");
}

TEST_F(Upload, AFolderWalkFollowsNoLinkOutOfTheChosenFolder) {
  const fs::path outside = dir.path() / "outside";
  make_file(outside / "private.key");
  const fs::path chosen = src / "chosen";
  make_file(chosen / "real.txt");
  make_file(chosen / "sub" / "inner.txt");
  fs::create_directory_symlink(outside, chosen / "out");
  fs::create_directory_symlink(".", chosen / "loop");
  fs::create_directory_symlink("..", chosen / "sub" / "up");
  fs::create_directory_symlink("sub", chosen / "sub_again");  // a folder inside is walked once, as itself
  fs::create_symlink(outside / "private.key", chosen / "key.txt");
  fs::create_symlink("sub/inner.txt", chosen / "alias.txt");  // a file inside stays
  fs::create_symlink(chosen / "nowhere", chosen / "dangling.txt");
  fs::create_directory_symlink(chosen, src / "picked");

  const auto records = [&] {
    std::vector<std::string> out;
    for (TaskRecord* r : queued()) out.push_back(platform::utf16_to_utf8(r->cloud_path()));
    std::sort(out.begin(), out.end());
    for (TaskRecord* r : queued()) wnd->records()->RemoveRecordTree(r);
    return out;
  };
  // The chosen folder itself may be a link the user picked: it is walked.
  for (const std::string name : {"chosen", "picked"}) {
    bool accepted = false;
    EXPECT_EQ(upload({src / name}, &accepted), 0) << name;
    EXPECT_TRUE(accepted) << name;
    EXPECT_EQ(records(), (std::vector<std::string>{name, name + "\\alias.txt", name + "\\real.txt", name + "\\sub",
                                                   name + "\\sub\\inner.txt"}))
        << name;
  }
}

TEST_F(Upload, SameNameQuestion) {
  make_file(src / "old.txt");
  const int listed = wnd->FindItemByName(u"old.txt", -1);
  ASSERT_GE(listed, 0);
  // No: skipped, the item stays.
  bool accepted = true;
  EXPECT_EQ(upload({src / "old.txt"}, &accepted, {ui::VK_ESCAPE}), 1);
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(queued().empty());
  // Yes: the item is replaced by an uploading one that existed before.
  EXPECT_EQ(upload({src / "old.txt"}, &accepted, {ui::VK_RETURN}), 1);
  EXPECT_TRUE(accepted);
  ASSERT_TRUE(queued_upload(u"old.txt"));
  const int item = wnd->FindItemByName(u"old.txt", -1);
  ASSERT_GE(item, 0);
  EXPECT_EQ(wnd->ItemData(item)->state, ITEM_UPLOADING);
  EXPECT_EQ(wnd->ItemData(item)->existed, 1);
  EXPECT_EQ(wnd->list().GetItemCount(), 2);
  // An item that is uploading is replaced without a question.
  EXPECT_EQ(upload({src / "old.txt"}, &accepted), 0);
}

TEST_F(Upload, ProgressAndResultsOnTheItems) {
  make_file(src / "new.txt", 100, std::string(100, 'x'));
  make_file(src / "kept.txt", 100, std::string(100, 'y'));
  ASSERT_EQ(upload({src / "new.txt"}), 0);
  TaskRecord* r = queued_upload(u"new.txt");
  ASSERT_TRUE(r);
  const int64_t id = r->task_id;
  EXPECT_EQ(TransferByteTotals().queued, 100u);
  auto progress = [&](int64_t done) {
    wnd->OnTaskProgress(0, reinterpret_cast<ui::LPARAM>(new TaskProgressMsg{id, 100, done}));
    return wnd->ItemData(wnd->FindItemByName(u"new.txt", -1))->percent;
  };
  struct step {
    int64_t done;
    int percent;
    uint64_t total_done;
  };
  // 0 shows 1 %; a restart lowers the total, the percent never falls.
  const step steps[] = {{0, 1, 0}, {50, 50, 50}, {20, 50, 20}, {70, 70, 70}};
  for (const step& s : steps) {
    EXPECT_EQ(progress(s.done), s.percent) << s.done;
    EXPECT_EQ(TransferByteTotals().done, s.total_done) << s.done;
    EXPECT_EQ(r->bytes_done, s.done);
  }
  // An unknown task changes nothing.
  wnd->OnTaskProgress(0, reinterpret_cast<ui::LPARAM>(new TaskProgressMsg{id + 100, 100, 10}));
  EXPECT_EQ(TransferByteTotals().done, 70u);

  // Success: the item is idle and whole, the record gone from the hub.
  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{id, TASK_UPLOAD, 0, 0, nullptr}));
  const int item = wnd->FindItemByName(u"new.txt", -1);
  ASSERT_GE(item, 0);
  EXPECT_EQ(wnd->ItemData(item)->state, ITEM_IDLE);
  EXPECT_EQ(wnd->ItemData(item)->percent, 100);
  EXPECT_FALSE(wnd->list().GetItem(item)->m_state & LIST_ITEM_GREY_ICON);
  EXPECT_FALSE(wnd->records()->FindRecord(id));
  EXPECT_EQ(TransferByteTotals().done, 100u);

  // Failure of a new upload removes its placeholder; of an existing item
  // leaves it idle. Both records stay for a retry, the totals shrink.
  ASSERT_EQ(upload({src / "kept.txt"}), 0);
  const int kept = wnd->FindItemByName(u"kept.txt", -1);
  wnd->ItemData(kept)->existed = 1;
  const int64_t kept_id = queued_upload(u"kept.txt")->task_id;
  make_file(src / "gone.txt", 100, std::string(100, 'z'));
  ASSERT_EQ(upload({src / "gone.txt"}), 0);
  const int64_t gone_id = queued_upload(u"gone.txt")->task_id;
  const size_t items = static_cast<size_t>(wnd->list().GetItemCount());
  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{gone_id, TASK_UPLOAD, 8006, 1, nullptr}));
  EXPECT_EQ(wnd->FindItemByName(u"gone.txt", -1), -1);
  EXPECT_EQ(static_cast<size_t>(wnd->list().GetItemCount()), items - 1);
  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{kept_id, TASK_UPLOAD, 8006, 1, nullptr}));
  EXPECT_EQ(wnd->ItemData(wnd->FindItemByName(u"kept.txt", -1))->state, ITEM_IDLE);
  ASSERT_TRUE(wnd->records()->FindRecord(gone_id));
  EXPECT_EQ(wnd->records()->FindRecord(gone_id)->status(), TASK_FAILED);
  EXPECT_EQ(wnd->records()->FindRecord(gone_id)->progress_or_error, 8006);
  EXPECT_EQ(TransferByteTotals().queued, 100u);
  EXPECT_EQ(TransferByteTotals().done, 100u);
}

// What the window will repaint: the update region's extent, the status
// band left out (the status text has its own checks).
ui::RECT repaint_outside_status_band(ui::HWND hwnd) {
  ui::RECT c;
  ui::get_client_rect(hwnd, &c);
  const ui::RECT band{0, c.bottom - 32, c.right, c.bottom};
  ui::validate_rect(hwnd, &band);
  ui::RECT r{};
  ui::get_update_rect(hwnd, &r);
  return r;
}

bool status_band_repaints(ui::HWND hwnd) {
  ui::RECT c, r{};
  ui::get_client_rect(hwnd, &c);
  return ui::get_update_rect(hwnd, &r) && r.bottom >= c.bottom && r.top <= c.bottom - 32 && r.left <= 0 &&
         r.right >= c.right;
}

bool covers(const ui::RECT& outer, const ui::RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// A copy landing at the top of the shown folder moves every item: the whole
// list repaints, and the status bar follows the chosen item, in both modes.
TEST_F(Upload, ACopyLandingAtTheTopRepaintsTheListAndTheStatus) {
  for (const bool details : {false, true}) {
    if (details) wnd->list().SetDetailsMode();
    else wnd->list().SetThumbnailMode();
    const std::u16string name = details ? u"d2.txt" : u"d1.txt";
    wnd->list().GetSelection().Clear();
    wnd->list().GetSelection().Insert(wnd->FindItemByName(u"old.txt", -1));
    wnd->UpdateStatusText(false);
    ui::validate_rect(wnd->hwnd(), nullptr);

    TaskRecord r;
    r.kind = TASK_COPY;
    r.item.path = u"docs\\" + name;
    r.item.name = name;
    r.item.size = 4;
    wnd->OnMoveCopyDone(&r);
    ASSERT_EQ(wnd->FindItemByName(name, -1), 0) << "put first";

    const std::vector<int> chosen = wnd->list().GetSelectedItems();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(wnd->m_statusText, u"#" + platform::utf8_to_utf16(std::to_string(chosen.front()))) << details;
    EXPECT_TRUE(status_band_repaints(wnd->hwnd())) << details;
    EXPECT_TRUE(covers(repaint_outside_status_band(wnd->hwnd()), wnd->list().GetListRect())) << details;
  }
}

// A failed upload's placeholder leaving the list takes its description off
// the status bar.
TEST_F(Upload, AFailedPlaceholderLeavesTheStatusBar) {
  make_file(src / "gone.txt", 100, std::string(100, 'z'));
  ASSERT_EQ(upload({src / "gone.txt"}), 0);
  const int64_t id = queued_upload(u"gone.txt")->task_id;
  const int placeholder = wnd->FindItemByName(u"gone.txt", -1);
  ASSERT_GE(placeholder, 0);
  wnd->list().GetSelection().Clear();
  wnd->list().GetSelection().Insert(placeholder);
  wnd->UpdateStatusText(false);
  ASSERT_EQ(wnd->m_statusText, u"#" + platform::utf8_to_utf16(std::to_string(placeholder)));
  ui_test::pump_pending();
  ui::validate_rect(wnd->hwnd(), nullptr);

  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{id, TASK_UPLOAD, 8006, 1, nullptr}));
  ASSERT_EQ(wnd->FindItemByName(u"gone.txt", -1), -1);
  EXPECT_EQ(wnd->m_statusText, wnd->BuildStatusText());
  EXPECT_TRUE(status_band_repaints(wnd->hwnd())) << "the band shows what is chosen now";
}

TEST_F(Upload, EditedCacheCopyFailureIsNotRetried) {
  const fs::path copy = fs::path(platform::utf16_to_utf8(wnd->file_cache_folder())) / "old.txt";
  make_file(copy);
  bool not_added = false;
  CTaskFactory::Instance().AddUpload(u"old.txt", u(copy), 3, 900, &not_added);
  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{900, TASK_UPLOAD, 8006, 1, nullptr}));
  ASSERT_TRUE(wnd->records()->FindRecord(900));
  EXPECT_EQ(wnd->records()->FindRecord(900)->progress_or_error, 70001);
  const int item = wnd->FindItemByName(u"old.txt", -1);
  ASSERT_GE(item, 0) << "an item that existed stays";
}

TEST_F(Upload, CancelButton) {
  make_file(src / "c.txt");
  make_file(src / "d" / "inner.txt");
  ASSERT_EQ(upload({src / "c.txt", src / "d"}), 0);
  const int64_t file_id = queued_upload(u"c.txt")->task_id;
  host->clear_calls();
  // A placeholder upload goes with its record.
  wnd->OnItemButtonClick(kMainListId, 0, wnd->FindItemByName(u"c.txt", -1));
  EXPECT_EQ(wnd->FindItemByName(u"c.txt", -1), -1);
  EXPECT_FALSE(wnd->records()->FindRecord(file_id));
  const auto calls = host->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CancelTask " + std::to_string(file_id) + " 1"), calls.end());
  // A folder being created goes with its creation and the uploads below it.
  const int folder = wnd->FindItemByName(u"d", -1);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(wnd->ItemData(folder)->state, ITEM_CREATING);
  wnd->OnItemButtonClick(kMainListId, 0, folder);
  EXPECT_EQ(wnd->FindItemByName(u"d", -1), -1);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(TransferByteTotals().queued, 0u);
}

TEST_F(Upload, CachedCopyLock) {
  const fs::path cache = platform::utf16_to_utf8(wnd->file_cache_folder());
  make_file(cache / "docs" / "free.txt");
  make_file(cache / "docs" / "held.txt");
  make_file(dir.path() / "outside.txt");
  fs::create_symlink(dir.path(), cache / "link");
  const int held = ::open((cache / "docs" / "held.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  struct row {
    std::u16string cloud;
    bool locked;
  };
  const row rows[] = {
      {u"docs\\free.txt", false},  // deleted by the test
      {u"docs\\held.txt", true},   // open in this process
      {u"docs\\none.txt", false},
      {u"..\\outside.txt", false},
      {u"link\\outside.txt", false},
      {u"docs\\..\\..\\outside.txt", false},
  };
  for (const row& r : rows) EXPECT_EQ(wnd->IsCachedCopyLocked(r.cloud), r.locked) << platform::utf16_to_utf8(r.cloud);
  ::close(held);
  EXPECT_FALSE(fs::exists(cache / "docs" / "free.txt"));
  EXPECT_TRUE(fs::exists(cache / "docs" / "held.txt"));
  EXPECT_TRUE(fs::exists(dir.path() / "outside.txt")) << "nothing outside the cache goes";
  EXPECT_EQ(wnd->CachedCopyPath(u"..\\x"), u"");
  EXPECT_FALSE(wnd->IsCachedCopyLocked(u"docs\\held.txt")) << "deleted once nobody holds it";
}

}  // namespace

namespace {

// Results of the operations the list starts itself, through the real hub.
TEST_F(Upload, NewFolderAndRenameResults) {
  CMainWnd& w = *wnd;
  CRecordWnd& hub = *w.records();
  // A named new folder is an operation under a fresh id.
  const int folder = w.InsertFolderItem(u"新建文件夹", u"", u"", 0, false, ITEM_NAMING, 0, true);
  std::u16string name = u"fresh";
  ASSERT_TRUE(w.OnEndEdit(folder, &name));
  ASSERT_EQ(hub.List(LIST_OPERATIONS).size(), 1u);
  TaskRecord* create = hub.List(LIST_OPERATIONS).front();
  EXPECT_EQ(create->kind, TASK_CREATE_FOLDER);
  EXPECT_EQ(create->cloud_path(), u"fresh");
  EXPECT_GT(create->task_id, 0);
  EXPECT_TRUE(hub.List(LIST_UPLOADS).empty());
  w.list().SetItemText(folder, &name);  // as the editor leaves it
  w.OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{create->task_id, TASK_CREATE_FOLDER, 0, 0, nullptr}));
  const int made = w.FindItemByName(u"fresh", -1);
  ASSERT_GE(made, 0);
  EXPECT_EQ(w.ItemData(made)->state, ITEM_IDLE);
  EXPECT_TRUE(hub.List(LIST_OPERATIONS).empty());

  // A rename: done, the item is idle under its new name; refused with
  // 40302, the old name comes back and the tip says why.
  const int old = w.FindItemByName(u"old.txt", -1);
  std::u16string renamed = u"new.txt";
  ASSERT_TRUE(w.OnEndEdit(old, &renamed));
  EXPECT_EQ(w.ItemData(old)->state, ITEM_RENAMING);
  ASSERT_EQ(hub.List(LIST_OPERATIONS).size(), 1u);
  const int64_t rename_id = hub.List(LIST_OPERATIONS).front()->task_id;
  w.list().SetItemText(old, &renamed);
  w.OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{rename_id, TASK_RENAME, 40302, 1, nullptr}));
  EXPECT_EQ(w.list().GetItemText(old), u"old.txt");
  EXPECT_EQ(w.ItemData(old)->state, ITEM_IDLE);
  ui_test::pump_pending();
  ASSERT_TRUE(CurrentTiShiTip());
  EXPECT_EQ(platform::utf16_to_utf8(CurrentTiShiTip()->text), "文件名已经存在");
  EXPECT_FALSE(hub.FindRecord(rename_id));

  // A cached copy held open by a program keeps the name.
  const fs::path copy = fs::path(platform::utf16_to_utf8(w.file_cache_folder())) / "old.txt";
  make_file(copy);
  const int held = ::open(copy.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  std::u16string again = u"other.txt";
  EXPECT_FALSE(w.OnEndEdit(old, &again));
  ::close(held);
  EXPECT_EQ(w.ItemData(old)->state, ITEM_IDLE);
  EXPECT_TRUE(hub.List(LIST_OPERATIONS).empty());
  EXPECT_EQ(platform::utf16_to_utf8(CurrentTiShiTip()->text), "文件（夹）已被锁定");

  // Locating an item of the shown folder says so and stays.
  w.LocateInCloudFolder(u"old.txt");
  EXPECT_EQ(platform::utf16_to_utf8(CurrentTiShiTip()->text), "已在云端所在目录下");
  EXPECT_EQ(w.ShownFolder(), u".");
  if (CTiShiDlg* tip = CurrentTiShiTip()) ui::destroy_window(tip->hwnd());
}

}  // namespace

namespace {

TEST_F(Upload, FreeSpaceAndDropOntoAFolder) {
  NimboLogicEvents* sink = bound_event_sink();
  ASSERT_TRUE(sink);
  auto account = [&](int64_t quota, int64_t used) {
    sink->OnAccountInfo(1, 0, quota, used, nullptr, nullptr, nullptr, nullptr);
  };
  make_file(src / "ten.bin", 10, "0123456789");
  make_file(src / "nine.bin", 9, "012345678");
  struct row {
    int64_t quota, used;
    fs::path file;
    bool accepted;
  };
  const row rows[] = {
      {100, 90, src / "ten.bin", false},  // used + size reaches the total
      {100, 90, src / "nine.bin", true},
      {0, 0, src / "ten.bin", true},  // not known yet: never blocks
  };
  for (const row& r : rows) {
    account(r.quota, r.used);
    bool accepted = false;
    // A refusal shows the space dialog (closed by Enter).
    EXPECT_EQ(upload({r.file}, &accepted), r.accepted ? 0 : 1) << r.quota << " " << r.used << " " << r.file;
    EXPECT_EQ(accepted, r.accepted) << r.quota << " " << r.used << " " << r.file;
  }
  account(0, 0);

  // Dropped onto the folder item: into that folder, no new items listed.
  const int docs = wnd->FindItemByName(u"docs", -1);
  ASSERT_GE(docs, 0);
  const int items = wnd->list().GetItemCount();
  make_file(src / "dropped.txt");
  EXPECT_TRUE(wnd->PasteDropFiles({u(src / "dropped.txt")}, docs));
  EXPECT_TRUE(queued_upload(u"docs\\dropped.txt"));
  EXPECT_EQ(wnd->list().GetItemCount(), items);
}

}  // namespace

namespace {

// The transfer pane's calls on a failed upload's record and its item.
TEST_F(Upload, PaneCallsFollowTheRecord) {
  make_file(src / "p.txt", 10, "0123456789");
  ASSERT_EQ(upload({src / "p.txt"}), 0);
  TaskRecord* r = queued_upload(u"p.txt");
  ASSERT_TRUE(r);
  const int64_t id = r->task_id;
  wnd->ItemData(wnd->FindItemByName(u"p.txt", -1))->existed = 1;
  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{id, TASK_UPLOAD, 8006, 1, nullptr}));
  EXPECT_EQ(TransferByteTotals().queued, 0u);
  auto state = [&] { return wnd->ItemData(wnd->FindItemByName(u"p.txt", -1))->state; };
  EXPECT_EQ(state(), ITEM_IDLE);

  wnd->OnTaskRequeued(r);
  EXPECT_EQ(r->status(), TASK_WAITING);
  EXPECT_EQ(r->progress_or_error, 0);
  EXPECT_EQ(TransferByteTotals().queued, 10u);
  EXPECT_EQ(state(), ITEM_UPLOADING);
  wnd->OnTaskPaused(r);
  EXPECT_EQ(r->status(), TASK_PAUSED);
  EXPECT_EQ(state(), ITEM_PAUSED);
  wnd->OnTaskResumed(r);
  EXPECT_EQ(r->status(), TASK_WAITING);
  EXPECT_EQ(state(), ITEM_UPLOADING);
  // Cancelled from the pane: the item that existed is idle, the record gone.
  wnd->CancelTaskByPath(u"p.txt", TASK_UPLOAD);
  EXPECT_EQ(state(), ITEM_IDLE);
  EXPECT_FALSE(wnd->records()->FindRecord(id));
  EXPECT_EQ(TransferByteTotals().queued, 0u);
}

// A file this window uploaded is on the service once its upload is done: the
// cancel of its download, running or paused, from the pane or from the item,
// takes the download's record and row in one click and leaves the item idle.
TEST_F(Upload, ACancelledDownloadOfAnUploadedFileLeavesItsItemIdle) {
  make_file(src / "up.txt", 10, "0123456789");
  ASSERT_EQ(upload({src / "up.txt"}), 0);
  const int64_t up_id = queued_upload(u"up.txt")->task_id;
  wnd->OnTaskState(0, reinterpret_cast<ui::LPARAM>(new TaskStateMsg{up_id, TASK_UPLOAD, 0, 0, nullptr}));
  ASSERT_EQ(wnd->ItemData(wnd->FindItemByName(u"up.txt", -1))->state, ITEM_IDLE);
  EXPECT_EQ(wnd->ItemData(wnd->FindItemByName(u"up.txt", -1))->existed, 1) << "no placeholder once uploaded";
  const fs::path target = dir.path() / "downloads";
  fs::create_directories(target);
  ClipEntries clip;
  clip.vstrPath = {u"up.txt"};
  clip.vFolderFlag = {0};
  clip.vSize = {10};

  struct row {
    const char* what;
    bool paused;
    bool from_pane;
  };
  const row rows[] = {{"running, pane", false, true}, {"running, item", false, false},
                      {"paused, pane", true, true},   {"paused, item", true, false}};
  for (const row& r : rows) {
    ASSERT_EQ(wnd->DownloadSelection(u(target), clip), 1) << r.what;
    ASSERT_EQ(wnd->records()->List(LIST_DOWNLOADS).size(), 1u) << r.what;
    TaskRecord* download = wnd->records()->List(LIST_DOWNLOADS).front();
    const int64_t id = download->task_id;
    ASSERT_TRUE(ui_test::pump_until([&] { return wnd->transfer_pane()->running().GetItemCount() == 1; })) << r.what;
    if (r.paused) wnd->OnTaskPaused(download);
    host->clear_calls();
    if (r.from_pane) wnd->CancelTaskByPath(u"up.txt", TASK_DOWNLOAD);
    else wnd->OnItemButtonClick(kMainListId, 0, wnd->FindItemByName(u"up.txt", -1));
    const int item = wnd->FindItemByName(u"up.txt", -1);
    ASSERT_GE(item, 0) << r.what << ": the file is on the service";
    EXPECT_EQ(wnd->ItemData(item)->state, ITEM_IDLE) << r.what;
    EXPECT_FALSE(wnd->records()->FindRecord(id)) << r.what;
    EXPECT_EQ(wnd->transfer_pane()->running().GetItemCount(), 0) << r.what;
    const auto calls = host->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CancelTask " + std::to_string(id) + " 1"), calls.end()) << r.what;
    if (!wnd->records()->List(LIST_DOWNLOADS).empty()) wnd->CancelTaskByPath(u"up.txt", TASK_DOWNLOAD);
  }
}

}  // namespace
