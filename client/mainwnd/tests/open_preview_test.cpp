// The open command's picture viewer and what it asks of the main window
// (neighbouring pictures, deleting the shown one, large thumbnails), and the
// files opened from the cache at the last run.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/app/logic_events.h"
#include "client/base/support.h"
#include "client/base/sync_database.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/preview_dlg.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }
std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// Forty equal characters stand in the place of a picture's hash, so each picture gets its own
// recognisable value.
std::u16string sha(char16_t c) { return std::u16string(40, c); }

// Each test starts from a root folder with four pictures, a text file and a sub-folder. The same
// children go in twice, once through the listing event for the tree and once as the answer to the
// window's own request for the list. Item states are then set by hand.
class OpenPreview : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    // These totals are reached through a global function and not through the window, so they are
    // cleared before and after each test to keep one test's transfers out of the next.
    TransferByteTotals() = transfer_byte_totals{};
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {picture(u"a1.jpg", sha(u'a')), entry(u"b.txt", false, 3),
                                                picture(u"c2.png", sha(u'c')), picture(u"d3.gif", sha(u'd')),
                                                picture(u"e4.jpg", sha(u'e')), entry(u"docs", true)};
    // The tree learns the pictures' hashes from the listing event.
    auto* event = new std::vector<ListingEntry>{entry(u".", true, 0, u"rev1")};
    // The folder's own entry "." stays at the front and its children follow it.
    event->insert(event->end(), children.begin(), children.end());
    wnd->OnFolderListing(event);
    deliver(*root, 0, u".", &children);
    ASSERT_TRUE(wnd->records());
    // Name order.
    for (const char16_t* name : {u"b.txt", u"c2.png", u"d3.gif", u"e4.jpg"})
      ASSERT_LT(at(u"a1.jpg"), at(name));
    // The neighbour tests and the viewer test count on a1, c2, d3, e4 in this order, so a
    // different sort order stops the test here.
    ASSERT_LT(at(u"c2.png"), at(u"d3.gif"));
    ASSERT_LT(at(u"d3.gif"), at(u"e4.jpg"));
  }
  void TearDown() override {
    // Only the test of cached files acquires the database, so there may be nothing to release.
    if (SyncDatabase::instance()) SyncDatabaseRef::Release();
    TransferByteTotals() = transfer_byte_totals{};
    main_window_fixture::TearDown();
  }

  static ListingEntry picture(const std::u16string& path, const std::u16string& sha1) {
    ListingEntry e = entry(path, false, 10);
    // Copies the text with its terminator: 40 characters and the closing zero make 41 units of two
    // bytes, or 82 bytes. The sha1 field must have room for them.
    std::memcpy(e.sha1, sha1.c_str(), (sha1.size() + 1) * 2);
    return e;
  }
  int at(const std::u16string& name) { return wnd->FindItemByName(name, -1); }
  FileItemData* item(const std::u16string& name) { return wnd->ItemData(at(name)); }
  bool host_called(const std::string& prefix) {
    // Searching backwards from position 0 matches only at the start of the call. Callers end the
    // prefix with a space so that a longer command name doesn't match.
    for (const std::string& c : host->calls())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

TEST_F(OpenPreview, NeighbouringPicturesSkipOtherFilesAndPicturesBeingDeleted) {
  // The item stays in the list with this state, so the search has to pass over it in both
  // directions: a1 leads to d3, and d3 leads back to a1.
  item(u"c2.png")->state = ITEM_DELETING;
  struct row {
    const char16_t* from;
    const char16_t* next;
    const char16_t* prev;
  };
  const row rows[] = {
      {u"a1.jpg", u"d3.gif", u""},  // b.txt is no picture, c2.png is being deleted
      {u"d3.gif", u"e4.jpg", u"a1.jpg"},
      {u"e4.jpg", u"", u"d3.gif"},  // the last picture
      {u"gone.jpg", u"", u""},      // not listed
  };
  for (const row& r : rows) {
    EXPECT_EQ(n(wnd->NextImagePath(r.from)), n(r.next)) << n(r.from);
    EXPECT_EQ(n(wnd->PrevImagePath(r.from)), n(r.prev)) << n(r.from);
  }
  // The index starts at 7 so that the -1 below must have been written by the call. The search
  // begins one past the last item and finds nothing.
  int index = 7;
  EXPECT_EQ(wnd->FindImageFrom(wnd->list().GetItemCount(), true, &index), u"");
  EXPECT_EQ(index, -1);
}

TEST_F(OpenPreview, DeletingTheShownPictureCancelsItsDownloadFirst) {
  CRecordWnd* hub = wnd->records();
  bool not_added = false;
  // The download is a real record in the hub, while the item states below are set directly. Both
  // are needed, since the test checks the record and the state separately.
  ASSERT_GE(CTaskFactory::Instance().AddDownload(u"d3.gif", u(dir.path() / "d3.gif"), 10, false, &not_added), 0);
  item(u"d3.gif")->state = ITEM_DOWNLOADING;
  item(u"e4.jpg")->state = ITEM_UPLOADING;
  struct row {
    const char16_t* path;
    bool queued;
    uint8_t state_after;
  };
  // The order of the rows matters: the second a1.jpg is refused because the first row has already
  // set it to ITEM_DELETING. An item being uploaded is refused and keeps its state.
  const row rows[] = {
      {u"a1.jpg", true, ITEM_DELETING},
      {u"d3.gif", true, ITEM_DELETING},
      {u"e4.jpg", false, ITEM_UPLOADING},
      {u"a1.jpg", false, ITEM_DELETING},  // already going
      {u"gone.jpg", false, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(wnd->DeleteFileByPath(r.path), r.queued) << n(r.path);
    // The path gone.jpg has no item, so there is no state to compare.
    if (FileItemData* d = item(r.path)) {
      EXPECT_EQ(d->state, r.state_after) << n(r.path);
    }
  }
  EXPECT_TRUE(hub->List(LIST_DOWNLOADS).empty()) << "the download was cancelled";
  std::vector<std::u16string> deletes;
  for (const TaskRecord* r : hub->List(LIST_OPERATIONS))
    if (r->kind == TASK_DELETE) deletes.push_back(r->cloud_path());
  // The two accepted calls leave one delete record each, in the order of the calls. The refused
  // ones, including the repeated a1.jpg, leave none.
  EXPECT_EQ(deletes, (std::vector<std::u16string>{u"a1.jpg", u"d3.gif"}));
}

TEST_F(OpenPreview, FilesOpenedFromTheCacheAtTheLastRun) {
  SyncDatabaseRef::Acquire();
  fs::create_directories(dir.path() / "user");
  ASSERT_TRUE(SyncDatabase::instance()->open_folder(u(dir.path() / "user")));
  const fs::path cache = dir.path() / "cache";
  fs::create_directories(cache);
  struct row {
    const char* name;
    bool edited;
    bool held_open;
    bool exists;
    bool uploaded;
    bool stays;
  };
  // Two questions decide each outcome. A changed file is uploaded whether or not it is still open,
  // and an open file stays on record whether or not it was changed. A missing file is dropped
  // without an upload, even though its stored time differs.
  const row rows[] = {
      {"edited.txt", true, false, true, true, false},
      {"unedited.txt", false, false, true, false, false},
      {"open.txt", false, true, true, false, true},
      {"open_edited.txt", true, true, true, true, true},
      {"missing.txt", true, false, false, false, false},
  };
  std::vector<int> fds;
  ASSERT_TRUE(SyncDatabase::instance()->use_store([&](file_record& s) {
    for (const row& r : rows) {
      const fs::path local = cache / r.name;
      int64_t size = 0;
      uint64_t time = 0;
      if (r.exists) {
        std::ofstream(local) << "content";
        EXPECT_TRUE(get_file_size_and_time(u(local), size, time));
      }
      // The descriptor stays open until CheckOpenedFiles has returned. Closing it earlier would
      // make the file look no longer in use, and the two "open" rows would fail.
      if (r.held_open) fds.push_back(::open(local.c_str(), O_RDONLY));
      // A stored time that differs from the file's own marks an edit, so an edited row is saved
      // one unit too low. For missing.txt the time is 0 and the stored value -1.
      const int64_t stored = static_cast<int64_t>(time) - (r.edited ? 1 : 0);
      if (!s.save_opened_file(platform::utf8_to_utf16(r.name), u(local), 7, stored)) return false;
    }
    return true;
  }));
  // Emptied first, so that the names found afterwards come from this check alone.
  wnd->m_openedCacheFiles.clear();
  wnd->CheckOpenedFiles();
  for (int fd : fds) ::close(fd);

  std::vector<opened_file_row> left;
  // The rows are read back from the store after the check, so the test sees what would be found at
  // the next start.
  ASSERT_TRUE(SyncDatabase::instance()->use_store([&](file_record& s) { return s.load_opened_files(&left); }));
  for (const row& r : rows) {
    const std::u16string cloud = platform::utf8_to_utf16(r.name);
    const auto& uploads = wnd->records()->List(LIST_UPLOADS);
    // The upload must be waiting and must pair the cloud path with the file in the cache folder.
    const bool uploaded = std::any_of(uploads.begin(), uploads.end(), [&](const TaskRecord* t) {
      return t->kind == TASK_UPLOAD && t->cloud_path() == cloud && t->local_path() == u(cache / r.name) &&
             t->status() == TASK_WAITING;
    });
    EXPECT_EQ(uploaded, r.uploaded) << r.name;
    const bool stays = std::any_of(left.begin(), left.end(), [&](const opened_file_row& o) { return o.cloud_path == cloud; });
    EXPECT_EQ(stays, r.stays) << r.name;
    // The window's list in memory must agree with the stored rows: a name is in both or in
    // neither.
    const bool listed = std::find(wnd->m_openedCacheFiles.begin(), wnd->m_openedCacheFiles.end(), cloud) !=
                        wnd->m_openedCacheFiles.end();
    EXPECT_EQ(listed, r.stays) << r.name;
  }
}

TEST_F(OpenPreview, TheOpenCommandShowsThePictureInTheViewerAndRightStepsOn) {
  // The large thumbnail's file is named after the picture's hash, here forty times "a", with the
  // ending ".xl".
  const std::u16string large = wnd->file_cache_folder() + sha(u'a') + u".xl";
  std::vector<std::u16string> shown;
  bool large_drawn = false;
  bool ended = false;
  // The open command returns only when the viewer closes, so whatever happens to the open viewer
  // has to be queued beforehand and run from a timer.
  std::vector<std::function<void()>> steps;
  steps.push_back([&] {
    ASSERT_TRUE(wnd->preview());
    shown.push_back(wnd->preview()->shown_path());
    // The large thumbnail of the shown picture arrives as a file.
    fs::create_directories(fs::path(n(large)).parent_path());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 200);
    cairo_surface_write_to_png(s, n(large).c_str());
    cairo_surface_destroy(s);
    auto* msg = new ThumbnailReadyMsg{1, u"a1.jpg", large, 1};
    // The message is posted, so it is handled after this step has returned. That is why the next
    // step, not this one, looks for the large image.
    ui::post_message(wnd->hwnd(), WM_THUMBNAIL_READY, reinterpret_cast<ui::WPARAM>(msg), 0);
  });
  steps.push_back([&] {
    // Read before the key press, because the viewer then moves on to c2.png, for which no large
    // file was made.
    large_drawn = wnd->preview() && wnd->preview()->large_image() != nullptr;
    ui::headless::press_key(ui::VK_RIGHT);
  });
  // Three empty steps leave time for the key press to be handled before the shown path is read
  // again.
  for (int i = 0; i < 3; ++i) steps.push_back([] {});
  steps.push_back([&] {
    if (wnd->preview()) shown.push_back(wnd->preview()->shown_path());
    ui::headless::press_key(ui::VK_RETURN);
  });
  // If the viewer is still open after the planned steps, these keep pressing Return, so a failing
  // test ends instead of waiting in the open command. Once ended is set they do nothing.
  for (int i = 0; i < 200; ++i)
    steps.push_back([&] {
      if (!ended && wnd->preview() && wnd->preview()->hwnd()) ui::headless::press_key(ui::VK_RETURN);
    });
  // The steps capture this test's local variables by reference, so none of them may run after the
  // test has returned.
  ui_test::run_steps_from_timer(std::move(steps), 20);
  ui::MSG quit;
  // A quit message left in the queue would end the viewer's message loop as soon as it started.
  while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
  }
  wnd->list().GetSelection().Clear();
  wnd->list().GetSelection().Insert(at(u"a1.jpg"));
  wnd->OnMenuCommand(IDM_OPEN);
  ended = true;
  ui_test::run_steps_from_timer({}, 5);

  // Right leads from a1.jpg to c2.png because b.txt between them is no picture.
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"a1.jpg", u"c2.png"}));
  EXPECT_TRUE(large_drawn);
  EXPECT_FALSE(wnd->preview());
  EXPECT_TRUE(host_called("GetThumbnail ")) << "the viewer asked for large thumbnails";
  bool asked_large = false;
  // One call must name the hash-based file followed by " 3"; a thumbnail request for another file
  // or with another number there doesn't count.
  for (const std::string& c : host->calls())
    asked_large = asked_large || (c.rfind("GetThumbnail ", 0) == 0 && c.find(n(large) + " 3") != std::string::npos);
  EXPECT_TRUE(asked_large);
  EXPECT_TRUE(host_called("CancelTask ")) << "what is still on its way is cancelled when the viewer closes";
}

}  // namespace
