// The share commands of the main window with the fake host: which item they
// take, the blocked item's notice, the dialog's results and the refresh of a
// vanished item, the synchronous folder listing and the avatar's failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/app/logic_events.h"
#include "client/app/reply_table.h"
#include "client/mainwnd/context_menu.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/share_dlg.h"
#include "client/views/tishi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/message_box.h"

namespace {

using namespace client;

std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// The folder shown holds one item of each kind the share commands tell apart: a.txt is private,
// b.txt is shared with a link, blocked.txt may not be shared. What opens during a test is noted in
// `seen`, in order.
class ShareCommands : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    // An earlier test's main window left its quit behind; it would end the
    // first modal loop here.
    ui::MSG quit;
    while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
    }
    // Plain message boxes are answered here with OK and open no window, so they are noted as "box
    // ..." while the program's own notice windows are found by run() and noted as "tishi ...".
    ui::set_headless_message_box([this](const std::u16string& text, const std::u16string&, UINT) {
      seen.push_back("box " + n(text));
      return ui::IDOK;
    });
    const auto root = asked(".");
    ASSERT_TRUE(root);
    std::vector<ListingEntry> children = {entry(u"docs", true), entry(u"a.txt", false, 1), entry(u"b.txt", false, 2),
                                          entry(u"blocked.txt", false, 3)};
    children[2].share_status = 1;
    // The link has 10 characters; with the terminator that is 11 units of two bytes, 22 bytes
    // copied.
    std::memcpy(children[2].share_link, u"http://s/b", 11 * 2);
    children[3].share_status = 2;
    deliver(*root, 0, u".", &children);
    // Drops the calls made while the window was set up, so that a test counts just its own.
    host->clear_calls();
  }
  void TearDown() override {
    // The hook captures this fixture, so it must not outlive it.
    ui::set_headless_message_box(nullptr);
    main_window_fixture::TearDown();
  }

  int index_of(const std::u16string& name) { return wnd->FindItemByName(name, -1); }
  // Replaces the whole selection. The index is inserted unchecked, so each name has to be in the
  // list.
  void select(const std::vector<std::u16string>& names) {
    wnd->list().GetSelection().Clear();
    for (const auto& name : names) wnd->list().GetSelection().Insert(index_of(name));
  }

  // Runs the command while a step notes each share dialog or message box
  // that opens and lets `on_dialog` act on the dialog (default: close it).
  void run(void (CMainWnd::*command)(), std::function<void(CShareDlg&)> on_dialog = nullptr) {
    // The command may sit in a modal loop until its dialog closes, so nothing after the call could
    // act on it. The same polling step is queued many times beforehand because the moment the
    // dialog appears is not known.
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 400; ++i)
      steps.push_back([this, on_dialog] {
        // The dialog can still be there at the next step, since its closing is only posted;
        // `handled` keeps it from being noted and acted on twice.
        if (CShareDlg* d = wnd->share_dialog(); d && d->hwnd() && !handled) {
          handled = true;
          // An item without a link gives "dialog " with the trailing blank, which is what the rows
          // for private items expect.
          seen.push_back("dialog " + n(d->link()));
          if (on_dialog) on_dialog(*d);
          // Posted, not sent, so the step returns before the dialog starts to close.
          ui::post_message(d->hwnd(), ui::WM_COMMAND, ui::IDCANCEL, 0);
          return;
        }
        for (ui::HWND h : ui::top_level_windows()) {
          auto* box = dynamic_cast<CTiShiMsgDlg*>(ui::get_window_handler(h));
          if (box && ui::is_window_visible(h) && !box->message.empty()) {
            seen.push_back("tishi " + n(box->message));
            // The emptied text marks the box as noted: a later step that still finds the window
            // skips it. Ending it with IDOK also answers yes to the question cancel share asks.
            box->message.clear();
            ui::end_dialog(h, ui::IDOK);
          }
        }
      });
    handled = false;
    ui_test::run_steps_from_timer(std::move(steps), 5);
    (wnd.get()->*command)();
    // An empty list in place of the remaining steps, so that they don't act on windows opened
    // later.
    ui_test::run_steps_from_timer({}, 5);
  }
  // Takes every waiting command off the queue, not just the refresh. The refresh is therefore
  // never carried out, a second call finds nothing, and the next row starts with an empty queue.
  bool refresh_posted() {
    ui::MSG m;
    bool found = false;
    while (ui::peek_message(&m, wnd->hwnd(), ui::WM_COMMAND, ui::WM_COMMAND, ui::PM_REMOVE))
      found = found || ui::LOWORD(m.wParam) == IDM_REFRESH;
    return found;
  }
  std::vector<std::string> share_calls() {
    std::vector<std::string> out;
    for (const std::string& c : host->calls())
      if (c.rfind("Share ", 0) == 0) out.push_back(c);
    return out;
  }

  std::vector<std::string> seen;
  bool handled = false;
};

TEST_F(ShareCommands, WhichItemTheCommandsTake) {
  struct row {
    const char* what;
    std::vector<std::u16string> selected;
    void (CMainWnd::*command)();
    std::vector<std::string> seen;
  };
  const std::u16string notice = u"该文件（夹）暂不支持公开分享";
  const std::vector<row> rows = {
      {"share, one item", {u"a.txt"}, &CMainWnd::OnShare, {"dialog "}},
      {"share of a shared item", {u"b.txt"}, &CMainWnd::OnShare, {"dialog http://s/b"}},
      {"share, two items", {u"a.txt", u"b.txt"}, &CMainWnd::OnShare, {}},
      {"share, blocked", {u"blocked.txt"}, &CMainWnd::OnShare, {"tishi " + n(notice)}},
      {"view share, two items: the first", {u"b.txt", u"blocked.txt"}, &CMainWnd::OnViewShare, {"dialog http://s/b"}},
      {"view share of a private item", {u"a.txt", u"b.txt"}, &CMainWnd::OnViewShare, {}},
      {"view share, blocked", {u"blocked.txt"}, &CMainWnd::OnViewShare, {"tishi " + n(notice)}},
  };
  for (const row& r : rows) {
    seen.clear();
    select(r.selected);
    run(r.command);
    EXPECT_EQ(seen, r.seen) << r.what;
    // By the time the command returns, the window must have let go of its dialog pointer.
    EXPECT_FALSE(wnd->share_dialog()) << r.what;
    EXPECT_FALSE(refresh_posted()) << r.what;
  }
  // Opening the dialog and closing it again asks the logic for nothing.
  EXPECT_TRUE(share_calls().empty());

  // Cancel share asks, then cancels the first selected item's share.
  select({u"b.txt", u"a.txt"});
  seen.clear();
  run(&CMainWnd::OnCancelShare);
  EXPECT_EQ(seen, std::vector<std::string>{"tishi 确定要取消分享吗？"});
  const auto calls = share_calls();
  ASSERT_EQ(calls.size(), 1u);
  // b.txt was put into the selection first, yet a.txt is the one cancelled: the order of insertion
  // does not count.
  EXPECT_NE(calls[0].find(" a.txt 1"), std::string::npos) << calls[0];
}

// The dialog gets the share results while it runs: a vanished item ends it
// with 40403 and the folder is listed again; no tip besides the dialog's text.
TEST_F(ShareCommands, AVanishedItemRefreshesTheFolder) {
  // The failure goes first because it expects a.txt still unshared; the success round leaves its
  // share at 1.
  for (const int32_t error : {SHARE_ITEM_GONE, 0}) {
    select({u"a.txt"});
    std::string status;
    run(&CMainWnd::OnShare, [&](CShareDlg& d) {
      d.OnCommand(ID_SHARE_CREATE);
      const auto calls = share_calls();
      ASSERT_EQ(calls.size(), 1u);
      // "Share " is six characters long and stoll stops after the digits, so "Share 12 ..." gives
      // 12. The result must carry this id to match the request.
      const int64_t id = std::stoll(calls[0].substr(6));
      auto* msg = new ShareResultMsg{id, error, u"a.txt", 0, error ? u"" : u"http://s/a"};
      // Sent, so the result has been handled when the next line reads the status; after this
      // callback the dialog is told to close.
      ui::send_message(wnd->hwnd(), WM_SHARE_RESULT, reinterpret_cast<ui::WPARAM>(msg), 0);
      status = n(d.status());
    });
    EXPECT_EQ(refresh_posted(), error == SHARE_ITEM_GONE) << error;
    EXPECT_EQ(status, error ? "文件（夹）已不存在" : "") << error;
    EXPECT_FALSE(CurrentTiShiTip()) << error;
    EXPECT_EQ(wnd->ItemData(index_of(u"a.txt"))->share, error ? 0 : 1) << error;
    // Without this the second round would find two share calls and fail its count of one.
    host->clear_calls();
  }
}

TEST_F(ShareCommands, ListFolderSyncAsksTheLogicAndWaits) {
  struct row {
    int32_t error;
    bool ok;
  };
  for (const row& r : {row{0, true}, row{404, false}}) {
    host->clear_calls();
    // ListFolderSync blocks the thread that calls it, so the answer has to come from another one.
    // The deadline ends the polling if the request never appears, and join() below can then still
    // return.
    std::thread service([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::optional<int64_t> id;
      while (!(id = asked("docs")) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!id) return;
      const std::vector<ListingEntry> children = {entry(u"docs\\x.txt", false, 1)};
      // The child is delivered even with error 404, so the false result comes from the error and
      // not from an empty listing.
      reply_table_deliver(*id, r.error, u"docs", &children);
    });
    std::vector<FileEntry> out;
    EXPECT_EQ(wnd->ListFolderSync(u"docs", out), r.ok) << r.error;
    service.join();
    if (r.ok) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].path, u"docs\\x.txt");
    }
  }
}

// The menu commands and the kit button open the feedback dialog, one at a time.
TEST_F(ShareCommands, FeedbackOpensOneDialog) {
  for (const UINT id : {32823u, 32816u, static_cast<UINT>(ID_FEEDBACK)}) {
    int opened = 0;
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 400; ++i)
      steps.push_back([&] {
        for (ui::HWND h : ui::top_level_windows()) {
          auto* dlg = dynamic_cast<CFanKuiDlg*>(ui::get_window_handler(h));
          if (!dlg || !ui::is_window_visible(h)) continue;
          ++opened;
          // A second command while it is open opens nothing more.
          wnd->OnFeedback();
          ui::post_message(h, ui::WM_COMMAND, ui::IDCANCEL, 0);
        }
      });
    ui_test::run_steps_from_timer(std::move(steps), 5);
    // The steps capture locals of this loop by reference, so they are replaced by an empty list
    // before the round ends.
    ui::send_message(wnd->hwnd(), ui::WM_COMMAND, id, 0);
    ui_test::run_steps_from_timer({}, 5);
    EXPECT_EQ(opened, 1) << id;
    EXPECT_FALSE(CFanKuiDlg::IsOpen()) << id;
  }
}

TEST_F(ShareCommands, AFailedAvatarDownloadIsTold) {
  // The last argument, 7, is the error code that has to reappear at the end of the message.
  ui::post_message(wnd->hwnd(), WM_AVATAR_DOWNLOADED, 0, 7);
  ui_test::pump_pending();
  EXPECT_EQ(seen, std::vector<std::string>{"box 获取图像信息失败 7"});
  EXPECT_FALSE(wnd->avatar_loaded());
}

}  // namespace
