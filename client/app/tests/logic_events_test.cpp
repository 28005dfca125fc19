// The logic's events as the client's sink turns them into posted payloads:
// each event to its payload, the progress throttle, the sign-in result
// posted (never sent) while the user-interface thread waits for the frame
// thread, payloads without a window, listings feeding the reply-wait table,
// the start-up notice kept for the main window, and the restart through a
// recording spawner. Events come from a thread of their own, as the logic's
// frame thread calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "client/app/account_file.h"
#include "client/app/logic_events.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "platform/sync.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

using namespace client;
using client_test::payload_window;
using strings = std::vector<std::string>;

// A text into a fixed record field, terminated.
template <size_t N>
void set_field(char16_t (&field)[N], std::u16string_view text) {
  // One place is kept back for the terminator, so a text longer than N - 1 characters is cut
  // rather than overrunning the field.
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = 0;
}

ListingEntry entry(const std::u16string& path, int32_t is_dir = 0, int64_t bytes = 0) {
  // Value initialisation zeroes the record, so fields not set here compare as zero or empty later
  // on.
  ListingEntry e{};
  set_field(e.path, path);
  set_field(e.modified, u"2013-11-20 10:29");
  e.is_dir = is_dir;
  e.bytes = bytes;
  return e;
}

// The values differ from one another, so a swapped field would show in the payload text, as in
// "detail 100 2 3 m5 s1".
TaskDetail detail() {
  TaskDetail d{};
  d.is_dir = 1;
  d.bytes = 100;
  d.rev = 2;
  d.revision = 3;
  set_field(d.md5, u"m5");
  set_field(d.sha1, u"s1");
  d.thumb_exists = 1;
  set_field(d.modified, u"2013-11-20 10:29");
  return d;
}

// Owns one BSTR for the length of a call. As a temporary argument it is freed as soon as the
// sink's method returns, so whatever a payload shows later must have been copied by the sink
// during the event.
struct bstr {
  explicit bstr(const std::u16string& s) : b(bstr_from(s)) {}
  ~bstr() { SysFreeString(b); }
  operator BSTR() const { return b; }
  BSTR b;
};

// Runs `f` on a thread of its own and waits for it, as the frame thread.
void on_frame_thread(const std::function<void()>& f) { std::thread(f).join(); }

class ClientLogicEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink reads its time from `tick` instead of the system clock, so tests set the time
    // themselves. The function captures the fixture, which must therefore outlive the sink's use
    // of it.
    sink = NimboLogicEvents::CreateInstance([this] { return tick.load(); });
    set_main_window(main.hwnd());
  }
  void TearDown() override {
    // The window registrations and the reply table are shared by the whole process. Clearing them
    // keeps a later test from posting to a window that is gone or finding old entries.
    set_main_window(nullptr);
    set_sign_in_window(nullptr);
    set_net_check_window(nullptr);
    sink->Release();
    reply_table_clear();
  }

  // Atomic because the sink may read it on the frame thread while the test's own thread owns the
  // fixture.
  std::atomic<uint32_t> tick{1000};
  NimboLogicEvents* sink = nullptr;
  payload_window main;
};

TEST_F(ClientLogicEvents, EachEventBecomesItsPostedPayload) {
  const TaskDetail d = detail();
  transfer_stat_record stat;
  stat.head[2] = "10.0.0.7";
  stat.values[0] = "v1";
  std::vector<ListingEntry> found = {entry(u"docs\\a.txt")}, none;
  const std::vector<ListingEntry> children = {entry(u"docs\\a.txt"), entry(u"docs\\sub", 1)};
  const ListingEntry folder = entry(u"docs", 1);
  on_frame_thread([&] {
    // The detail is passed here but is absent from the expected payload, and the same goes for the
    // copy below. Only successful uploads and moves carry it, and only the move keeps the modified
    // time; the upload shows "[]".
    sink->OnCreateFolderResult(1, 0, bstr(u"a"), &d);
    sink->OnUploadResult(2, 0, bstr(u"/l"), &d);
    sink->OnUploadResult(3, 1001, bstr(u"/l"), &d);
    sink->OnDownloadResult(4, 8006, bstr(u"/l"));
    sink->OnDeleteResult(5, 0, bstr(u"a"));
    sink->OnCopyResult(6, 0, bstr(u"a"), bstr(u"b"), &d);
    sink->OnMoveResult(7, 0, bstr(u"a"), bstr(u"b"), &d);
    sink->OnMoveResult(8, 40302, bstr(u"a"), bstr(u"b"), &d);
    sink->OnThumbnailResult(9, 0, bstr(u"p.jpg"), bstr(u"/t/p.jpg"));
    sink->OnThumbnailResult(10, 404, bstr(u"q.jpg"), bstr(u"/t/q.jpg"));
    sink->OnShareResult(11, 0, bstr(u"x"), 1, bstr(u"http://s/1"));
    sink->OnTransferStat(&stat);
    // A null record posts nothing: the expected list holds a single "stat" line.
    sink->OnTransferStat(nullptr);
    sink->OnSearchResult(12, 0, bstr(u"."), &found);
    sink->OnSearchResult(13, 0, bstr(u"."), &none);
    // A failed search is told apart from one that found nothing: this becomes "search 2" with no
    // list, while the empty result above becomes "search 0 [ ]".
    sink->OnSearchResult(14, 2, bstr(u"."), nullptr);
    sink->OnListFolderResult(15, 0, bstr(u"docs"), &children, &folder);
    // A failed listing posts no payload, and neither does the restore list below.
    sink->OnListFolderResult(16, 40403, bstr(u"docs"), nullptr, &folder);
    sink->OnRestoreList(nullptr, nullptr);
    sink->OnAccountInfo(17, 0, 1000, -5, bstr(u"u1"), bstr(u"10001"), bstr(u"http://a"), bstr(u""));
  });
  // Payloads come out in the order of the events. The 20 calls give 17 lines, since the null
  // record, the failed listing and the restore list leave none.
  EXPECT_EQ(main.take(), (strings{
                             "state 1 kind 5 error 0 failed 0",
                             "state 2 kind 2 error 0 failed 0 detail 100 2 3 m5 s1 [] 00",
                             "state 3 kind 2 error 1001 failed 1",
                             "state 4 kind 3 error 8006 failed 1",
                             "state 5 kind 9 error 0 failed 0",
                             "state 6 kind 8 error 0 failed 0",
                             "state 7 kind 7 error 0 failed 0 detail 100 2 3 m5 s1 [2013-11-20 10:29] 00",
                             "state 8 kind 7 error 40302 failed 1",
                             "thumbnail 9 p.jpg /t/p.jpg ok 1",
                             "thumbnail 10 q.jpg /t/q.jpg ok 0",
                             "share 11 0 x 1 http://s/1",
                             "stat 10.0.0.7 v1 -",
                             "search 0 [ docs\\a.txt ]",
                             "search 0 [ ]",
                             "search 2",
                             "listing docs docs\\a.txt docs\\sub",
                             "account 0",
                         }));
  // The posted payload says only "account 0"; the values themselves are read from the shared
  // account state that the event has filled.
  const account_values account = current_account_values();
  EXPECT_EQ(account.used, 0);  // a negative used value
  EXPECT_EQ(account.screen_name, u"10001");  // an empty name is the account id
  EXPECT_EQ(account.account_id, u"10001");
}

// Time is measured from the last progress let through, not from the last one offered: 1009 is
// refused, yet 1010 passes because it is 10 after 1000. Unsigned subtraction carries this over the
// wrap, as 3 - 0xFFFFFFFA is 9 and 4 - 0xFFFFFFFA is 10.
TEST_F(ClientLogicEvents, ProgressIsThinnedToOnePerTenMillisecondsAcrossTheTickWrap) {
  struct step {
    uint32_t tick;
    HRESULT expected;
  };
  // The sink's clock starts at 1000.
  const std::vector<step> steps = {{1009, S_FALSE}, {1010, S_OK},       {1019, S_FALSE},
                                   {1020, S_OK},    {0xFFFFFFFA, S_OK}, {3, S_FALSE},  // 9 ms across the wrap
                                   {4, S_OK},       {4, S_FALSE}};
  int64_t id = 0;
  strings expected;
  on_frame_thread([&] {
    for (const step& s : steps) {
      tick = s.tick;
      ++id;
      EXPECT_EQ(sink->OnProgress(id, id * 10, 1000), s.expected) << "tick " << s.tick;
      // Only accepted steps are expected in the window, so a refused one must be dropped for good,
      // not posted later.
      if (s.expected == S_OK)
        expected.push_back("progress " + std::to_string(id) + " " + std::to_string(id * 10) + "/1000");
    }
  });
  EXPECT_EQ(main.take(), expected);
}

TEST_F(ClientLogicEvents, WithoutAWindowEveryPayloadIsFreedAndNothingIsPosted) {
  set_main_window(nullptr);
  const TaskDetail d = detail();
  std::vector<ListingEntry> found = {entry(u"a")};
  transfer_stat_record stat;
  // The same set of events runs twice: first with no window registered, then with handles of a
  // window already destroyed.
  auto all_events = [&] {
    sink->OnUploadResult(1, 0, bstr(u"/l"), &d);
    sink->OnMoveResult(2, 0, bstr(u"a"), bstr(u"b"), &d);
    // Moves the clock past the throttle, so that the progress event gets as far as looking for a
    // window instead of being refused earlier.
    tick += 10;
    sink->OnProgress(3, 1, 2);
    sink->OnThumbnailResult(4, 0, bstr(u"p"), bstr(u"/t"));
    sink->OnShareResult(5, 0, bstr(u"x"), 0, bstr(u""));
    sink->OnTransferStat(&stat);
    sink->OnSearchResult(6, 0, bstr(u"."), &found);
    sink->OnListFolderResult(7, 0, bstr(u"."), &found, &found[0]);
    sink->OnNetCheckReport(bstr(u"r"));
    sink->OnLoginResult(0, bstr(u"t"), bstr(u"1"), bstr(u"9"));
  };
  on_frame_thread(all_events);
  // A window that is gone by the time of the post: the same.
  {
    // The window is destroyed at the end of this block while its handle stays registered for all
    // three roles.
    payload_window gone;
    set_main_window(gone.hwnd());
    set_sign_in_window(gone.hwnd());
    set_net_check_window(gone.hwnd());
  }
  on_frame_thread(all_events);
  // `main` still exists but is no longer registered, so a payload sent to it by mistake would show
  // up here.
  EXPECT_EQ(main.take(), strings{});
}

TEST_F(ClientLogicEvents, TheSignInResultIsPostedWhileTheDialogThreadWaitsForTheFrameThread) {
  payload_window dialog;
  set_sign_in_window(dialog.hwnd());
  // The dialog's thread blocks on the frame thread without servicing
  // anything: a sent result would never return.
  platform::event delivered(true, false);
  // The thread is started by hand because on_frame_thread would join it at once; here the test
  // must block on the event while the sink is still at work.
  std::thread frame([&] {
    sink->OnLoginResult(0, bstr(u"tok"), bstr(u"10001"), bstr(u"3600"));
    sink->OnLoginResult(40004, bstr(u"ignored"), bstr(u"1"), bstr(u"2"));
    delivered.set();
  });
  // The limit turns a sink that blocks into a recorded failure. The window's messages are read
  // only after the join.
  EXPECT_EQ(delivered.wait(5000), platform::WAIT_OBJECT_0);
  frame.join();
  // The failed result came with a token, an id and a lifetime, but its payload shows "[||]": they
  // are passed on only on success.
  EXPECT_EQ(dialog.take(), (strings{"signin ok 0 [tok|10001|3600]", "signin failed 40004 [||]"}));
  // A token renewal with no dialog open changes nothing.
  set_sign_in_window(nullptr);
  on_frame_thread([&] { sink->OnLoginResult(0, bstr(u"t2"), bstr(u"1"), bstr(u"2")); });
  EXPECT_EQ(dialog.take(), strings{});
  EXPECT_EQ(main.take(), strings{});
}

TEST_F(ClientLogicEvents, ListingsFeedOnlyTheDirectChildrenOfTheirFolderAndAFailureStillWakes) {
  const std::vector<ListingEntry> root = {entry(u"a.txt"), entry(u"docs", 1), entry(u"docs\\deep.txt")};
  // For the folder a\b the first two are direct children. The third lies one level deeper, and
  // a\bc.txt shares only the leading letters, so a plain prefix test without the separator would
  // wrongly let it in.
  const std::vector<ListingEntry> nested = {entry(u"a\\b\\c.txt"), entry(u"a\\b\\d", 1), entry(u"a\\b\\d\\e.txt"),
                                            entry(u"a\\bc.txt")};
  const ListingEntry self = entry(u".", 1);
  // The ids are registered before any event arrives, since an answer is gathered only for an id
  // that has an entry.
  for (int64_t id : {1, 2, 3}) reply_table_register(id);
  uint32_t woke = 99;
  // Starts out holding an empty list, and `woke` starts at 99, so the checks below can pass only
  // if the wait really changed both.
  std::optional<std::vector<FileEntry>> failed_answer = std::vector<FileEntry>{};
  std::thread waiter([&] { failed_answer = reply_table_wait(3, 5000, &woke); });
  on_frame_thread([&] {
    sink->OnListFolderResult(1, 0, bstr(u"."), &root, &self);
    sink->OnListFolderResult(2, 0, bstr(u"a\\b"), &nested, &self);
    sink->OnListFolderResult(3, 40403, bstr(u"x"), nullptr, &self);
  });
  waiter.join();
  auto paths = [](const std::vector<FileEntry>& list) {
    strings out;
    for (const FileEntry& f : list) out.push_back(client_test::narrow(f.path));
    return out;
  };
  // A limit of 0 is enough, because the events were delivered before on_frame_thread returned.
  const std::vector<FileEntry> of_root = reply_table_wait(1, 0).value_or(std::vector<FileEntry>{});
  const std::vector<FileEntry> of_nested = reply_table_wait(2, 0).value_or(std::vector<FileEntry>{});
  EXPECT_EQ(paths(of_root), (strings{"a.txt", "docs"}));
  EXPECT_EQ(paths(of_nested), (strings{"a\\b\\c.txt", "a\\b\\d"}));
  // The failure reached its waiter with the error, and posted no listing.
  EXPECT_EQ(woke, REPLY_WAIT_SIGNALLED);
  EXPECT_FALSE(failed_answer.has_value());
  // The error code can still be read after the wait has ended, which lets a caller learn why it
  // got no list.
  EXPECT_EQ(reply_table_status(3), 40403);
  // The window gets the listings unfiltered, deeper entries included; only the table narrows them
  // to direct children. Both are headed "." although the second was for a\b, so the heading comes
  // from the folder's own entry and not from the path argument.
  EXPECT_EQ(main.take(), (strings{"listing . a.txt docs docs\\deep.txt",
                                  "listing . a\\b\\c.txt a\\b\\d a\\b\\d\\e.txt a\\bc.txt"}));
  // The entry's fields come over whole.
  ASSERT_EQ(of_nested.size(), 2u);
  EXPECT_EQ(of_nested[1], (FileEntry{1, u"a\\b\\d", u"", 0, u"2013-11-20 10:29", 0, u"", 0}));
}

TEST_F(ClientLogicEvents, TheStartUpNoticeWaitsForTheMainWindowAndTheNetCheckReportIsPostedOnce) {
  set_main_window(nullptr);
  // With no window to post to, the notice is remembered; registering the main window below is what
  // posts it.
  on_frame_thread([&] { sink->OnStartupDone(0); });
  EXPECT_EQ(main.take(), strings{});
  set_main_window(main.hwnd());
  EXPECT_EQ(main.take(), strings{"startup done"});
  on_frame_thread([&] { sink->OnStartupDone(0); });
  // Exactly one notice: the remembered one was used up when it was posted and does not come back
  // with the second event.
  EXPECT_EQ(main.take(), strings{"startup done"});

  payload_window check;
  // Unlike the start-up notice, a report without a window is not kept: it never shows up in the
  // window registered next.
  on_frame_thread([&] { sink->OnNetCheckReport(bstr(u"dropped: nobody waits")); });
  set_net_check_window(check.hwnd());
  on_frame_thread([&] {
    sink->OnNetCheckReport(bstr(u"first"));
    sink->OnNetCheckReport(bstr(u"second"));
  });
  EXPECT_EQ(check.take(), strings{"netcheck first"});
  // Posting the first report also clears the registration, which is why the second one had nowhere
  // to go.
  EXPECT_EQ(net_check_window(), nullptr);
}

TEST_F(ClientLogicEvents, ARestartRequestDropsTheAccountFileStartsTheProgramAgainAndEndsTheLoop) {
  nimbo_test::temp_dir dir;
  // Must come before the account file is written, so that the file lands in the temporary folder
  // and not in the user's own.
  nimbo_test::use_private_user_folders(dir.path());
  ASSERT_TRUE(write_account_ini(u"10001"));
  // Makes sure that the file is there first; otherwise its absence after the event would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(account_file_path()));
  std::vector<strings> started;
  sink->set_restart(
      [&](const strings& argv) {
        // Records the command line instead of starting a process, and reports success so that the
        // sink carries on to end the loop.
        started.push_back(argv);
        return true;
      },
      0);
  on_frame_thread([&] { sink->OnRestartRequired(1000); });
  EXPECT_FALSE(std::filesystem::exists(account_file_path()));
  // One start only, with the program's own path first and the restart switch as its sole argument.
  EXPECT_EQ(started, (std::vector<strings>{{platform::program_path(), "-restart_by_yourself"}}));
  EXPECT_EQ(main.take(), strings{"quit"});
}

}  // namespace
