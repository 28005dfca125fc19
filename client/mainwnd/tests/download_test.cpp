// Downloads through the real record hub and the real job threads: local
// names, search mode, refused service names, the selection limit, the
// folder walks with their batches, the five-job pool and stopping it; two
// folders of one name downloaded from the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "client/mainwnd/download_jobs.h"
#include "client/mainwnd/tests/main_wnd_fixture.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "client/views/tishi.h"
#include "platform/ui/dialog_units.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

// Cloud and local paths are UTF-16 in the client while fs::path is UTF-8 text here, so the two
// helpers convert in both directions; n() also makes names readable in failure messages.
std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }
std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// Creates the parent folders first, because an ofstream does not make them and would fail without
// a word.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Finds the first visible top-level window of the dialog class, null when there is none.
// answering() polls it to learn whether a message box is up.
ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows())
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  return nullptr;
}

// Gives each test a window that already shows a root folder with five files and the folder "docs",
// plus an empty local target folder. Tests then start downloads and play the service themselves by
// delivering listings through the reply table.
class Download : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    std::ofstream(fs::path(host.module_path()).parent_path() / "nimbo_install.ini")
        << "[install]\noauth_host=127.0.0.1:9\napp_key=k\nredirect_uri=http://127.0.0.1:9/cb\n";
    // The probe is answered in place, so no test depends on a real name lookup.
    wnd->m_probeResolver = [](const std::string&) { return true; };
    // The byte totals outlive a window, so they are cleared here and again in TearDown; otherwise
    // one test's bytes would count in the next.
    TransferByteTotals() = transfer_byte_totals{};
    // The new window has asked for the root listing by now. Answering that request fills the list,
    // which state_of() and the selection tests rely on.
    const auto root = asked(".");
    ASSERT_TRUE(root);
    const std::vector<ListingEntry> children = {entry(u"a.txt", false, 5), entry(u"b", false, 1),
                                                entry(u".bashrc", false, 2), entry(u"c.tar.gz", false, 3),
                                                entry(u"d.txt", false, 4), entry(u"docs", true)};
    deliver(*root, 0, u".", &children);
    ASSERT_TRUE(wnd->records());
    // Drops the calls of the start-up, so that a test looks at its own requests.
    host->clear_calls();
    target = dir.path() / "target";
    fs::create_directories(target);
  }
  // The jobs hold a pointer to the window, so the walks must have ended before the base fixture
  // takes it down. StopAll(true) waits for that.
  void TearDown() override {
    CFolderDownloadJobs::Instance().StopAll(true);
    TransferByteTotals() = transfer_byte_totals{};
    main_window_fixture::TearDown();
  }

  std::vector<TaskRecord*> downloads() { return wnd->records()->List(LIST_DOWNLOADS); }
  // Compares the whole cloud path, case included, and gives null while nothing is queued for it.
  // The walk tests poll it until a batch has arrived; the pointer belongs to the hub.
  const TaskRecord* download_of(const std::u16string& cloud) {
    for (TaskRecord* r : downloads())
      if (r->cloud_path() == cloud) return r;
    return nullptr;
  }
  // Gives the item's state, or -1 when the list has no data for that name, a value the tests can
  // tell from the states they expect.
  int state_of(const std::u16string& name) {
    const FileItemData* d = wnd->ItemData(wnd->FindItemByName(name, -1));
    return d ? d->state : -1;
  }

  // Runs `f` while message boxes are answered with Enter; how many opened.
  int answering(const std::function<void()>& f) {
    // A quit an earlier window of the process left would end the box's loop at once.
    ui::MSG quit;
    while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
    }
    int boxes = 0;
    std::vector<std::function<void()>> steps;
    // A message box runs its own loop inside f(), so nothing after the call could close it. Up to
    // 400 timed polls do it instead, and a poll that finds no box does nothing.
    for (int i = 0; i < 400; ++i)
      steps.push_back([&boxes] {
        if (open_box()) {
          ++boxes;
          ui::headless::press_key(ui::VK_RETURN);
        }
      });
    ui_test::run_steps_from_timer(std::move(steps), 5);
    f();
    // An empty list is handed over before returning, since steps still waiting would hold a
    // reference to the local counter.
    ui_test::run_steps_from_timer({}, 5);
    return boxes;
  }

  // The id of the walk's listing of `folder`, once asked (0 when never).
  int64_t walk_listing(const std::string& folder) {
    std::optional<int64_t> id;
    // Waits for both the request and its entry in the reply table, so that a delivery made right
    // afterwards finds the walk waiting. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    EXPECT_TRUE(ui_test::pump_until([&] { return (id = asked(folder)).has_value() && reply_table_has(*id); }))
        << folder;
    return id.value_or(0);
  }

  // Builds the selection as parallel arrays: paths[i] goes with folders[i], so both need the same
  // length. Sizes are filled in as 1, and a search value of 1 marks the items as search results.
  static ClipEntries clip(std::vector<std::u16string> paths, std::vector<uint8_t> folders, int search = 0) {
    ClipEntries c;
    c.vstrPath = std::move(paths);
    c.vFolderFlag = std::move(folders);
    c.vSize.assign(c.vstrPath.size(), 1);
    c.bFromSearch = search;
    return c;
  }

  fs::path target;
};

TEST_F(Download, FreeLocalNamesBesideWhatIsThere) {
  touch(target / "a.txt");
  touch(target / "a(1).txt");
  touch(target / "b");
  touch(target / ".bashrc");
  fs::create_symlink(target / "nowhere", target / "d.txt");  // a dangling link counts as taken
  // The result tells whether something was started, not how much: five files also give 1.
  EXPECT_EQ(wnd->DownloadSelection(u(target), clip({u"a.txt", u"b", u".bashrc", u"c.tar.gz", u"d.txt"},
                                                    {0, 0, 0, 0, 0})),
            1);
  struct want {
    std::u16string cloud;
    fs::path local;
  };
  const want wants[] = {{u"a.txt", target / "a(2).txt"}, {u"b", target / "b(1)"},
                        {u".bashrc", target / "(1).bashrc"}, {u"c.tar.gz", target / "c.tar.gz"},
                        {u"d.txt", target / "d(1).txt"}};
  // The size is checked first, so an extra record fails the test as well as a missing one.
  ASSERT_EQ(downloads().size(), std::size(wants));
  for (const want& w : wants) {
    const TaskRecord* r = download_of(w.cloud);
    ASSERT_TRUE(r) << n(w.cloud);
    EXPECT_EQ(r->local_path(), u(w.local)) << n(w.cloud);
    EXPECT_EQ(r->kind, TASK_DOWNLOAD);
    EXPECT_EQ(state_of(w.cloud), ITEM_DOWNLOADING) << "items of the shown folder show the download";
  }
  // Ids grow in selection order.
  EXPECT_LT(download_of(u"a.txt")->task_id, download_of(u"d.txt")->task_id);
  // The link is neither replaced nor written through; the download went to d(1).txt beside it.
  EXPECT_EQ(fs::read_symlink(target / "d.txt"), target / "nowhere");
}

// Items of different cloud folders land side by side in the target, so their last name parts can
// collide with each other and with downloads queued earlier.
TEST_F(Download, SearchResultsOfOneNameGetDistinctNames) {
  bool not_added = false;
  // Queues a download of q.txt without creating the file. The name is then taken in the queue but
  // free on disk, which shows that both places are looked at.
  ASSERT_GE(CTaskFactory::Instance().AddDownload(u"z\\q.txt", u(target / "q.txt"), 1, false, &not_added), 0);
  EXPECT_EQ(wnd->DownloadSelection(u(target), clip({u"x\\a.txt", u"y\\a.txt", u"w\\q.txt"}, {0, 0, 0}, 1)), 1);
  EXPECT_EQ(download_of(u"x\\a.txt")->local_path(), u(target / "a.txt"));
  EXPECT_EQ(download_of(u"y\\a.txt")->local_path(), u(target / "a(1).txt"));
  EXPECT_EQ(download_of(u"w\\q.txt")->local_path(), u(target / "q(1).txt")) << "a queued download's target is taken";
  // The queue holds q.txt and q(1).txt by now, so the next free number is 2. The caller's own
  // spelling is kept in the result.
  EXPECT_EQ(MakeUniqueAgainstQueue({}, u(target / "Q.TXT"), wnd.get()), u(target / "Q(2).TXT")) << "ignoring case";
}

// A name from the service must not lead out of the chosen folder. LocalPathUnder turns a relative
// cloud path into a local one or refuses it whole; it does not repair it.
TEST_F(Download, ServiceNamesBecomePlainLocalNamesOrNothing) {
  struct row {
    std::u16string relative;
    bool accepted;
    std::u16string local;
  };
  // Refused are empty parts, "." and "..", a slash inside a part and an embedded NUL, whose row
  // needs the explicit length 3 because the literal would otherwise end after "a". Three dots are
  // an ordinary name.
  const row rows[] = {
      {u"a\\b.txt", true, u"/t/a/b.txt"}, {u"..\\x", false, u""},     {u"a\\..\\..\\b", false, u""},
      {u"..", false, u""},                {u".", false, u""},         {u"", false, u""},
      {u"a\\\\b", false, u""},            {u"a/b", false, u""},       {std::u16string(u"a\0b", 3), false, u""},
      {u"a\\", false, u""},               {u"...", true, u"/t/..."},
  };
  for (const row& r : rows) {
    const auto got = LocalPathUnder(u"/t", r.relative);
    EXPECT_EQ(got.has_value(), r.accepted) << n(r.relative);
    if (got) {
      EXPECT_EQ(*got, r.local);
    }
  }
  // PartBelow strips the folder ignoring case, but just at a separator: "docsx" is not below
  // "docs", and a folder is not below itself.
  EXPECT_EQ(PartBelow(u"Docs\\a", u"docs").value_or(u"-"), u"a");
  EXPECT_FALSE(PartBelow(u"docsx\\a", u"docs"));
  EXPECT_FALSE(PartBelow(u"docs", u"docs"));

  // Through the routine: items are named below the first item's folder.
  EXPECT_EQ(wnd->DownloadSelection(u(target), clip({u"docs\\ok.txt", u"docs\\..\\x", u"docs\\a\\..\\..\\b",
                                                    u"elsewhere\\c.txt"},
                                                   {0, 0, 0, 0})),
            1);
  // One of the four is left: two contain "..", and the last does not lie below "docs", the folder
  // of the first item. The refused ones do not stop the accepted one.
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0]->local_path(), u(target / "ok.txt"));
}

TEST_F(Download, TheCommandRefusesMoreThan5001SelectedItems) {
  const int listed = wnd->list().GetItemCount();
  // Fills up from what SetUp listed to 5002 items, one more than the command takes.
  for (int i = listed; i < 5002; ++i)
    wnd->InsertFileItem(u"f" + platform::utf8_to_utf16(std::to_string(i)), u"2013-06-01 12:00", 0, u"", 0, true,
                        ITEM_IDLE, 0, 0, false);
  // With a download folder already set, the one box counted below is the refusal of the selection.
  ASSERT_FALSE(wnd->download_folder().empty());
  wnd->list().SelectAll();
  ASSERT_EQ(wnd->list().GetSelectedItems().size(), 5002u);
  EXPECT_EQ(answering([&] { wnd->OnDownload(); }), 1);
  EXPECT_TRUE(downloads().empty());
  // The refusal leaves the selection as it was, so the user can reduce it.
  EXPECT_EQ(wnd->list().GetSelectedItems().size(), 5002u);

  // 5001: everything but the folder.
  const int docs = wnd->FindItemByName(u"docs", -1);
  wnd->list().GetSelection().Clear();
  for (int i = 0; i < 5002; ++i)
    if (i != docs) wnd->list().GetSelection().Insert(i);
  ASSERT_EQ(wnd->list().GetSelectedItems().size(), 5001u);
  EXPECT_EQ(answering([&] { wnd->OnDownload(); }), 0);
  EXPECT_EQ(downloads().size(), 5001u);
}

// Plays a walk step by step: the job asks for a folder, the test delivers the listing, and the
// files come back as queued records. The local folder is chosen when files arrive, not when the
// job is added, so a folder made in between counts as taken.
TEST_F(Download, AFolderIsWalkedIntoBatchesAndATakenFolderIsRedirected) {
  EXPECT_EQ(wnd->DownloadSelection(u(target), clip({u"docs"}, {1})), 1);
  EXPECT_EQ(state_of(u"docs"), ITEM_DOWNLOADING);
  EXPECT_EQ(CFolderDownloadJobs::Instance().JobCount(), 1u);
  const int64_t docs = walk_listing("docs");
  // Meanwhile something made the folder: the job's files go to "docs(1)".
  fs::create_directories(target / "docs");
  touch(target / "docs" / "keep.txt");
  // A walk under way keeps its folder and everything below it from a second job.
  EXPECT_EQ(wnd->DownloadSelection(u(target), clip({u"docs\\sub\\x.txt"}, {0}, 1)), 0);
  EXPECT_TRUE(downloads().empty());

  // One usable file and one usable sub-folder, next to a ".." folder and a file name holding a
  // slash, which must both be dropped without ending the walk.
  const std::vector<ListingEntry> first = {entry(u"docs\\a.txt", false, 3), entry(u"docs\\sub", true),
                                           entry(u"docs\\..", true), entry(u"docs\\b/c.txt", false, 1)};
  reply_table_deliver(docs, 0, u"docs", &first);
  // The walk runs on its own thread, so the record shows up some time after the delivery and has
  // to be pumped for.
  ASSERT_TRUE(ui_test::pump_until([&] { return download_of(u"docs\\a.txt") != nullptr; }));
  EXPECT_EQ(download_of(u"docs\\a.txt")->local_path(), u(target / "docs(1)" / "a.txt"));
  EXPECT_TRUE(fs::is_directory(target / "docs(1)"));
  EXPECT_FALSE(download_of(u"docs\\b/c.txt")) << "a name with a separator is no file of the folder";
  // The item keeps its state after the first batch because the sub-folder is still to be walked.
  EXPECT_EQ(state_of(u"docs"), ITEM_DOWNLOADING);

  const int64_t sub = walk_listing("docs\\sub");
  EXPECT_FALSE(asked("docs\\..")) << "\"..\" is not walked";
  const std::vector<ListingEntry> second = {entry(u"docs\\sub\\c.txt", false, 2)};
  reply_table_deliver(sub, 0, u"docs\\sub", &second);
  ASSERT_TRUE(ui_test::pump_until([&] { return download_of(u"docs\\sub\\c.txt") != nullptr; }));
  EXPECT_EQ(download_of(u"docs\\sub\\c.txt")->local_path(), u(target / "docs(1)" / "sub" / "c.txt"))
      << "sub-folders follow the redirected folder";
  EXPECT_TRUE(fs::is_directory(target / "docs(1)" / "sub"));
  EXPECT_FALSE(fs::exists(target / "docs" / "sub"));
  ASSERT_TRUE(ui_test::pump_until([] { return !CFolderDownloadJobs::Instance().Busy(); }));
  // Exactly the two good files, docs\a.txt and docs\sub\c.txt, were queued.
  EXPECT_EQ(downloads().size(), 2u);
}

TEST_F(Download, TwoFoldersOfOneNameKeepTheirOwnFilesApart) {
  // Two search results named "docs", downloaded together, each with sub\c.txt.
  EXPECT_EQ(wnd->DownloadSelection(u(target), clip({u"x\\docs", u"y\\docs"}, {1, 1}, 1)), 1);
  EXPECT_EQ(CFolderDownloadJobs::Instance().JobCount(), 2u);
  const int64_t x = walk_listing("x\\docs");
  const int64_t y = walk_listing("y\\docs");
  const std::vector<ListingEntry> x_top = {entry(u"x\\docs\\a.txt", false, 1), entry(u"x\\docs\\sub", true)};
  const std::vector<ListingEntry> y_top = {entry(u"y\\docs\\b.txt", false, 1), entry(u"y\\docs\\sub", true)};
  // The first walk is answered and its record awaited before the second gets its listing. So
  // x\docs takes "docs" and y\docs finds it taken and gets "docs(1)"; delivering both at once
  // would leave that open.
  reply_table_deliver(x, 0, u"x\\docs", &x_top);
  ASSERT_TRUE(ui_test::pump_until([&] { return download_of(u"x\\docs\\a.txt") != nullptr; }));
  reply_table_deliver(y, 0, u"y\\docs", &y_top);
  ASSERT_TRUE(ui_test::pump_until([&] { return download_of(u"y\\docs\\b.txt") != nullptr; }));
  // The second walk's sub-folder answers first: neither follows the other's folder.
  const int64_t y_sub = walk_listing("y\\docs\\sub");
  const int64_t x_sub = walk_listing("x\\docs\\sub");
  const std::vector<ListingEntry> y_files = {entry(u"y\\docs\\sub\\c.txt", false, 2)};
  const std::vector<ListingEntry> x_files = {entry(u"x\\docs\\sub\\c.txt", false, 2)};
  // Both sub-folders are called "sub" and hold a c.txt, so a redirection remembered by name alone
  // would send one walk's file into the other's folder.
  reply_table_deliver(y_sub, 0, u"y\\docs\\sub", &y_files);
  ASSERT_TRUE(ui_test::pump_until([&] { return download_of(u"y\\docs\\sub\\c.txt") != nullptr; }));
  reply_table_deliver(x_sub, 0, u"x\\docs\\sub", &x_files);
  ASSERT_TRUE(ui_test::pump_until([&] { return download_of(u"x\\docs\\sub\\c.txt") != nullptr; }));

  struct want {
    std::u16string cloud;
    fs::path local;
  };
  const want wants[] = {{u"x\\docs\\a.txt", target / "docs" / "a.txt"},
                        {u"x\\docs\\sub\\c.txt", target / "docs" / "sub" / "c.txt"},
                        {u"y\\docs\\b.txt", target / "docs(1)" / "b.txt"},
                        {u"y\\docs\\sub\\c.txt", target / "docs(1)" / "sub" / "c.txt"}};
  for (const want& w : wants) EXPECT_EQ(n(download_of(w.cloud)->local_path()), w.local.string()) << n(w.cloud);
  // A later batch stays in the folder its walk already has; choosing anew per batch would have
  // made a third one.
  EXPECT_FALSE(fs::exists(target / "docs(2)"));
  ASSERT_TRUE(ui_test::pump_until([] { return !CFolderDownloadJobs::Instance().Busy(); }));
}

TEST_F(Download, AFailedWalkResetsItsFolderAndAStoppedOneEndsQuietly) {
  ASSERT_EQ(wnd->DownloadSelection(u(target), clip({u"docs"}, {1})), 1);
  // A status other than 0 and no listing: the walk fails on its very first folder.
  reply_table_deliver(walk_listing("docs"), 2, u"docs", nullptr);
  ASSERT_TRUE(ui_test::pump_until([&] { return state_of(u"docs") == ITEM_IDLE; }));
  ASSERT_TRUE(ui_test::pump_until([] { return !CFolderDownloadJobs::Instance().Busy(); }));
  ASSERT_TRUE(CurrentTiShiTip());
  // The tip reads "1 file failed to transfer": the folder counts as one failure. It is closed
  // next, so that the check for no tip further down speaks of the stopped walk.
  EXPECT_EQ(n(CurrentTiShiTip()->text), "共 1 个文件传输失败");
  ui::destroy_window(CurrentTiShiTip()->hwnd());

  // The item's cancel button stops the job while it waits for its listing.
  host->clear_calls();
  ASSERT_EQ(wnd->DownloadSelection(u(target), clip({u"docs"}, {1})), 1);
  walk_listing("docs");
  wnd->OnItemButtonClick(kMainListId, 0, wnd->FindItemByName(u"docs", -1));
  EXPECT_EQ(state_of(u"docs"), ITEM_IDLE);
  ASSERT_TRUE(ui_test::pump_until([] { return !CFolderDownloadJobs::Instance().Busy(); }));
  // Handles what the ended job may still have posted; a tip on its way would otherwise be missed.
  ui_test::pump_pending();
  EXPECT_FALSE(CurrentTiShiTip()) << "a stopped walk counts no failure";
  // Neither walk received a file, so no local folder was made.
  EXPECT_FALSE(fs::exists(target / "docs"));
}

TEST_F(Download, AtMostFiveJobsWalkAndTheSixthWaits) {
  auto& jobs = CFolderDownloadJobs::Instance();
  for (int i = 1; i <= 6; ++i) {
    FileEntry e;
    e.is_folder = 1;
    // For a job the path is the cloud folder and the name is the full local target, not just its
    // last part.
    e.path = u"f" + platform::utf8_to_utf16(std::to_string(i));
    e.name = u(target / ("f" + std::to_string(i)));
    jobs.AddJob(e, wnd.get());
  }
  EXPECT_EQ(jobs.JobCount(), 6u);
  EXPECT_EQ(jobs.RunningCount(), 5u);
  for (int i = 1; i <= 5; ++i) walk_listing("f" + std::to_string(i));
  EXPECT_FALSE(asked("f6"));
  // Status 0 without entries is an empty folder: the walk of f3 ends at once and its place goes to
  // f6. Six jobs become five, and all five run.
  reply_table_deliver(*asked("f3"), 0, u"f3", nullptr);
  walk_listing("f6");
  EXPECT_EQ(jobs.JobCount(), 5u);
  EXPECT_EQ(jobs.RunningCount(), 5u);
  // Leaving: every walk is woken from its listing wait and has ended when
  // the stop returns.
  jobs.StopAll(true);
  EXPECT_EQ(jobs.JobCount(), 0u);
  // The pool takes jobs again for a later window.
  FileEntry e;
  e.is_folder = 1;
  e.path = u"later";
  e.name = u(target / "later");
  jobs.AddJob(e, wnd.get());
  EXPECT_EQ(jobs.JobCount(), 1u);
  jobs.StopAll(true);
}

TEST_F(Download, ThePanesStopDropsWaitingJobs) {
  auto& jobs = CFolderDownloadJobs::Instance();
  // Seven jobs: five walk and two wait for a place.
  for (int i = 1; i <= 7; ++i) {
    FileEntry e;
    e.is_folder = 1;
    e.path = u"g" + platform::utf8_to_utf16(std::to_string(i));
    e.name = u(target / ("g" + std::to_string(i)));
    jobs.AddJob(e, wnd.get());
  }
  wnd->StopFolderDownloads();
  // The call does not wait for the running walks, so up to five may still be there; fewer is fine
  // too, as some may have ended already. The pump below sees them out.
  EXPECT_LE(jobs.JobCount(), 5u) << "jobs that never started go at once";
  ASSERT_TRUE(ui_test::pump_until([&] { return jobs.JobCount() == 0; }));
  EXPECT_FALSE(wnd->FolderDownloadsBusy());
}

}  // namespace

namespace {

// Two search results named "docs" against the service: both land whole.
class DownloadFromTheService : public main_wnd_test::cloud_main_wnd_fixture {
 protected:
  // Both folders hold sub/c.txt with different contents, so a mixed-up or overwritten file shows
  // in the text and not just in the count.
  void Seed() override {
    cloud.put_file("/x/docs/a.txt", "x top");
    cloud.put_file("/x/docs/sub/c.txt", "from x");
    cloud.put_file("/y/docs/sub/c.txt", "from y, longer");
  }
};

TEST_F(DownloadFromTheService, TwoFoldersOfOneNameLandWholeInTwoFolders) {
  const fs::path target = dir.path() / "downloads";
  fs::create_directories(target);
  ClipEntries clip;
  clip.vstrPath = {u"x\\docs", u"y\\docs"};
  clip.vFolderFlag = {1, 1};
  clip.vSize = {0, 0};
  clip.bFromSearch = 1;
  ASSERT_EQ(wnd->DownloadSelection(main_wnd_test::u(target), clip), 1);
  // Gives a marker instead of an empty string for a file that is not there, so missing and empty
  // can be told apart.
  const auto text = [](const fs::path& p) {
    if (!fs::is_regular_file(p)) return std::string("<missing>");
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Which folder gets the "(1)" is the order the walks answer in.
  const auto landed = [&] {
    // Tries both ways of sharing out "docs" and "docs(1)"; the three files must fit one of them
    // completely, so a mixture of the two does not pass.
    for (const auto& [x, y] : {std::pair{"docs", "docs(1)"}, std::pair{"docs(1)", "docs"}})
      if (text(target / x / "a.txt") == "x top" && text(target / x / "sub" / "c.txt") == "from x" &&
          text(target / y / "sub" / "c.txt") == "from y, longer")
        return true;
    return false;
  };
  // Right contents alone are not enough: the walks must have ended and the download list must be
  // empty, or files could still be added after the count below.
  EXPECT_TRUE(ui_test::pump_until(
      [&] { return landed() && !CFolderDownloadJobs::Instance().Busy() && wnd->records()->List(LIST_DOWNLOADS).empty(); },
      30000));
  EXPECT_FALSE(fs::exists(target / "docs(2)"));
  // Counts through the whole tree, so a duplicate or a leftover partial file would raise the
  // number above the three seeded ones.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(target)) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u) << "nothing else lands";
}

}  // namespace
