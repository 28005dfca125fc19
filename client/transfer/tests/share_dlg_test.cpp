// The share dialog on the headless screen with the fake host staged as
// "kdm.so" (its Share calls recorded): the all-links text, requests, results
// and the clipboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/share_dlg.h"
#include "client/views/tool_tip.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/tests/support/ui_test_support.h"

namespace {

using namespace client;

// UTF-8 lets the expectations use plain literals and makes a failed comparison print readable
// text.
std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// Every path sits in the pics folder, while the expected texts show the bare name, so the tests
// also cover dropping the folder part.
FileEntry file(const std::u16string& name, const std::u16string& time, const std::u16string& url, bool folder = false) {
  FileEntry e;
  e.path = u"pics\\" + name;
  e.modify_time = time;
  e.share_url = url;
  e.is_folder = folder ? 1 : 0;
  return e;
}

const std::string kHeader =
    "该文件是云帆公开分享自动生成文件\r\n\r\n目录：pics（分享的链接不包括子目录）\r\n\r\npics\thttp://s/f\r\n";

TEST(ShareLinksText, NameAndTimeOrder) {
  // The input follows neither order. c.txt is last by name but first by time, so the two modes
  // cannot pass for each other, and the folder entry must be left out of both lists.
  const std::vector<FileEntry> entries = {
      file(u"b.txt", u"2013-06-02 08:00", u"http://s/b"), file(u"sub", u"2013-06-01 08:00", u"", true),
      file(u"c.txt", u"2013-06-01 23:00", u"http://s/c"), file(u"a.txt", u"2013-06-02 07:00", u"http://s/a")};
  struct row {
    int mode;
    std::string files;
  };
  // Time mode puts a heading before each day and sorts by the hour within it: a.txt at 07:00 comes
  // before b.txt at 08:00. The last row has no line end.
  const std::vector<row> rows = {
      {SHARE_SORT_NAME, "a.txt\thttp://s/a\r\nb.txt\thttp://s/b\r\nc.txt\thttp://s/c"},
      {SHARE_SORT_TIME,
       "---2013-06-01---\r\nc.txt\thttp://s/c\r\n---2013-06-02---\r\na.txt\thttp://s/a\r\nb.txt\thttp://s/b"},
  };
  for (const row& r : rows) EXPECT_EQ(n(ShareLinksText(u"pics", u"http://s/f", entries, r.mode)), kHeader + r.files);
  // With no entries the result is empty, not a header on its own.
  EXPECT_EQ(ShareLinksText(u"pics", u"http://s/f", {}, SHARE_SORT_TIME), u"");
}

class ShareDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
    g_uiFaceName = ui_test::fixed_face();
    g_uiFont = nullptr;
    AcquireHostBinding();
  }
  void TearDown() override {
    // The dialog goes first, while the host binding and the font settings it was created under are
    // still in place.
    dlg.reset();
    while (HostBindingCount() > 0) ReleaseHostBinding();
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  // Replaces the dialog of an earlier call, so a reference from that call must not be used again.
  // The host's log is cleared after creation and holds what the test's own commands cause.
  CShareDlg& open(const std::u16string& link, bool folder, bool public_folder = false) {
    share_services s;
    s.next_request_id = [this] { return next_id++; };
    // Reads listing and list_ok when it is called, so a test may change both after the dialog is
    // open.
    s.list_folder = [this](const std::u16string& folder_path, std::vector<FileEntry>& out) {
      listed.push_back(n(folder_path));
      out = listing;
      return list_ok;
    };
    dlg = std::make_unique<CShareDlg>(link, folder, folder ? u"pics" : u"pics\\a.txt", public_folder && !link.empty(),
                                      true, public_folder, nullptr, s);
    EXPECT_TRUE(dlg->Create());
    host->clear_calls();
    return *dlg;
  }
  // rfind with position 0 matches at the start of the string, which makes it a prefix test.
  std::vector<std::string> share_calls() {
    std::vector<std::string> out;
    for (const std::string& c : host->calls())
      if (c.rfind("Share ", 0) == 0) out.push_back(c);
    return out;
  }
  static ShareResultMsg result(int64_t id, int32_t error, bool cancel, const std::u16string& url) {
    ShareResultMsg m;
    m.request_id = id;
    m.error = error;
    m.cancelled = cancel ? 1 : 0;
    m.url = url;
    return m;
  }

  // Constructed before SetUp runs, so the fake is staged by the time the binding is acquired.
  client_test::staged_fake_host host;
  std::unique_ptr<CShareDlg> dlg;
  // Not reset by open(): ids keep counting when one test opens several dialogs.
  uint64_t next_id = 70;
  std::vector<FileEntry> listing;
  bool list_ok = true;
  std::vector<std::string> listed;
};

// The first create makes the dialog busy until the result with its own id, 70, arrives. Until then
// a second create sends nothing.
TEST_F(ShareDialog, TwoQuickCreatesSendOneRequest) {
  CShareDlg& d = open(u"", false);
  EXPECT_EQ(d.page(), 0);
  d.OnCommand(ID_SHARE_CREATE);
  d.OnCommand(ID_SHARE_CREATE);
  EXPECT_EQ(share_calls(), std::vector<std::string>{"Share 70 pics\\a.txt 0"});
  EXPECT_TRUE(d.busy());
  // A result of another request changes nothing.
  d.OnShareResult(result(69, 0, false, u"http://s/x"));
  EXPECT_TRUE(d.busy());
  d.OnShareResult(result(70, 0, false, u"http://s/a"));
  EXPECT_FALSE(d.busy());
  EXPECT_EQ(d.page(), 1);
  ASSERT_TRUE(d.link_edit());
  EXPECT_EQ(n(ui::get_window_text(d.link_edit()->hwnd())), "http://s/a");
  EXPECT_TRUE(d.VisibleButton(ID_SHARE_CANCEL));
  EXPECT_FALSE(d.VisibleButton(ID_SHARE_WHY));
}

TEST_F(ShareDialog, ErrorsShowTheirTexts) {
  struct row {
    int32_t error;
    std::string status;
  };
  const std::vector<row> rows = {
      {40313, "分享文件个数过多，文件夹分享最多一次能分享 1000 个文件哦~~"},
      {2, "哎呀！网络不给力，文件夹分享失败啦..."},
      {40304, "该文件（夹）含有不当内容，不允许分享！"},
      {40403, "文件（夹）已不存在"},
      {12345, "诶呀！好像出问题了，文件（夹）分享失败啦..."},
  };
  for (const row& r : rows) {
    CShareDlg& d = open(u"", true);
    d.OnCommand(ID_SHARE_CREATE);
    // The latest id is next_id - 1. Each row uses two ids, one for the failed create and one for
    // the retry, so the first row answers 70 and the second 72.
    d.OnShareResult(result(next_id - 1, r.error, false, u""));
    EXPECT_EQ(n(d.status()), r.status);
    EXPECT_EQ(d.page(), 0);
    EXPECT_EQ(d.last_error(), r.error);
    // The create button is usable again.
    d.OnCommand(ID_SHARE_CREATE);
    // Counts the failed request and the retry of this row alone, as open() cleared the log.
    EXPECT_EQ(share_calls().size(), 2u);
  }
}

TEST_F(ShareDialog, InAPublicFolderTheCancelGivesWayToWhy) {
  // Opened without a link, so the share is made here and the button choice is checked after the
  // result arrives.
  CShareDlg& d = open(u"", false, true);
  d.OnCommand(ID_SHARE_CREATE);
  d.OnShareResult(result(70, 0, false, u"http://s/a"));
  EXPECT_FALSE(d.VisibleButton(ID_SHARE_CANCEL));
  ASSERT_TRUE(d.VisibleButton(ID_SHARE_WHY));
  EXPECT_EQ(n(d.VisibleButton(ID_SHARE_WHY)->text), "为什么？");
  d.OnCommand(ID_SHARE_WHY);
  ASSERT_TRUE(g_currentToolTip);
  EXPECT_EQ(n(g_currentToolTip->text), "该文件在公开分享文件夹内，移出文件夹后可取消分享");
  // The tooltip is held in a global, so it is destroyed and its messages are pumped before the
  // test ends.
  ui::destroy_window(g_currentToolTip->hwnd());
  ui_test::pump_pending();
}

TEST_F(ShareDialog, LinksGoToTheClipboardAsText) {
  CShareDlg& d = open(u"http://s/f", true);
  EXPECT_EQ(d.page(), 1);
  d.OnCommand(ID_SHARE_COPY);
  // The "-" fallback tells a clipboard without text from one holding an empty string.
  EXPECT_EQ(ui::get_clipboard_text().value_or(u"-"), u"http://s/f");
  EXPECT_EQ(n(d.status()), "已经复制到剪切板");

  // No links yet: the folder is listed, then copied in the chosen order.
  listing = {file(u"b.txt", u"2013-06-02 08:00", u"http://s/b"), file(u"a.txt", u"2013-06-01 08:00", u"http://s/a")};
  d.set_sort_mode(SHARE_SORT_TIME);
  d.OnCommand(ID_SHARE_COPY_ALL);
  EXPECT_EQ(listed, std::vector<std::string>{"pics"});
  EXPECT_EQ(n(ui::get_clipboard_text().value_or(u"-")),
            kHeader + "---2013-06-01---\r\na.txt\thttp://s/a\r\n---2013-06-02---\r\nb.txt\thttp://s/b");
  // Held now: no second listing.
  d.OnCommand(ID_SHARE_COPY_ALL);
  EXPECT_EQ(listed.size(), 1u);

  // Destroys the first dialog, and d with it. The new one holds no links, so it has to ask for the
  // folder again and meets the failure.
  CShareDlg& e = open(u"http://s/f", true);
  list_ok = false;
  e.OnCommand(ID_SHARE_COPY_ALL);
  EXPECT_EQ(n(e.status()), "获取分享信息失败！");
}

}  // namespace
