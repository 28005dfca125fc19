// The main window on the headless screen, with the fake host staged as the
// program's "kdm.so" (its settings give "ListViewStyle"), its folders under
// a temp home: size from the work area, folders and their fallbacks, the
// view mode, the avatar fallback, layout, hit testing, the status bar, the
// total progress, request ids, item insertion and lookups.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/mainwnd/main_wnd.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_box.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "client/mainwnd/tests/main_wnd_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

using main_wnd_test::u;
using main_wnd_test::scoped_env;

// The window is not made in SetUp. Each test calls make() itself, after it has set the registry
// values, folders, environment or host settings that the window reads while it is created.
class MainWnd : public main_wnd_test::main_wnd_fixture {};

TEST(MainWndSize, FromTheWorkArea) {
  struct row {
    int w, h, want_w, want_h;
  };
  // The sides are worked out separately. A work area larger than 870 or 620 gives that full size,
  // but an exact fit already loses 50: 870 gives 820 and 871 gives 870. A height of 600 gives 550.
  // Very small areas are not followed down: 280 by 280 still gives 820 by 570, not 230 by 230.
  const row rows[] = {{1024, 600, 870, 550}, {1920, 1080, 870, 620}, {870, 620, 820, 570},
                      {280, 280, 820, 570},  {299, 900, 820, 620},   {871, 621, 870, 620}};
  for (const row& r : rows) {
    const ui::SIZE s = InitialWindowSize(ui::make_rect(0, 0, r.w, r.h));
    EXPECT_EQ(s.cx, r.want_w) << r.w << "x" << r.h;
    EXPECT_EQ(s.cy, r.want_h) << r.w << "x" << r.h;
  }
}

TEST(MainWndHitTest, BordersCaptionAndTheCaptionButtons) {
  const int W = 870, H = 620;
  struct row {
    int x, y;
    bool maximized;
    ui::LRESULT want;
  };
  // The bottom left corner is five pixels wide: x 4 belongs to it and x 5 is plain bottom. When
  // maximised, the top edge turns into caption, or client over the buttons, while the side edges
  // keep their codes. At y 20 the caption ends where the buttons begin, and by y 36 it is over.
  const row rows[] = {
      {2, 2, false, ui::HTTOPLEFT},          {W - 2, 2, false, ui::HTTOPRIGHT},
      {400, 2, false, ui::HTTOP},            {400, 2, true, ui::HTCAPTION},
      {W - 100, 2, true, ui::HTCLIENT},      {4, H - 2, false, ui::HTBOTTOMLEFT},
      {5, H - 2, false, ui::HTBOTTOM},       {W - 2, H - 2, true, ui::HTBOTTOMRIGHT},
      {2, 300, true, ui::HTLEFT},            {W - 2, 300, true, ui::HTRIGHT},
      {W - 200, 20, false, ui::HTCAPTION},   {W - 100, 20, false, ui::HTNOWHERE},
      {400, 36, false, ui::HTNOWHERE},       {400, 300, false, ui::HTNOWHERE},
  };
  for (const row& r : rows) EXPECT_EQ(MainHitTest(ui::POINT{r.x, r.y}, W, H, r.maximized), r.want) << r.x << "," << r.y;
}

TEST(MainWndProgress, PercentOfTheTotals) {
  const uint64_t ten_gb = 10ull * 1024 * 1024 * 1024;
  struct row {
    uint64_t done, to_do;
    int want;
  };
  // No total and a finished total both give -1, for nothing to show. One byte of ten gigabytes is
  // rounded up to 1, yet one byte short of the end stays at 99. In the last row done times 100
  // would overflow 64 bits, so the percentage cannot come from that plain product.
  const row rows[] = {{0, 0, -1}, {1, ten_gb, 1}, {5, 10, 50}, {10, 10, -1}, {0, 10, 0},
                      {ten_gb - 1, ten_gb, 99}, {UINT64_MAX - 1, UINT64_MAX, 99}};
  for (const row& r : rows) EXPECT_EQ(TotalProgressPercent(r.done, r.to_do), r.want) << r.done << "/" << r.to_do;
}

TEST_F(MainWnd, StartsSizedToTheWorkAreaWithItsFoldersAndThumbnails) {
  CMainWnd& w = make();
  ui::RECT r;
  ui::get_window_rect(w.hwnd(), &r);
  // The headless screen is 1024 by 600, so the height is 600 less 50. The list then leaves one
  // pixel at each side and 32 below: 870 - 1 = 869 and 550 - 32 = 518.
  EXPECT_EQ(r.width(), 870);
  EXPECT_EQ(r.height(), 550);
  EXPECT_EQ(w.list_rect(), (ui::RECT{1, 72, 869, 518}));
  EXPECT_FALSE(w.list().IsDetailsMode());
  EXPECT_EQ(w.list().GetHeaderColumnCount(), 5);
  EXPECT_EQ(ui::get_window_text(w.hwnd()), u"云帆Oru");
  EXPECT_EQ(w.state_text(0), u"上传中...");
  EXPECT_EQ(w.state_text(5), u"删除中...");
  // No avatar file: the skin's head picture.
  EXPECT_FALSE(w.avatar_loaded());
  // Asserted rather than expected, because the next line dereferences the picture.
  ASSERT_TRUE(CMainWnd::SkinImages()[13]);
  EXPECT_NE(CMainWnd::SkinImages()[13]->path().find(u"HeadLogo.png"), std::u16string::npos);
  for (const auto& image : CMainWnd::SkinImages()) EXPECT_TRUE(image && image->GetWidth() > 0);

  // No user-dirs.dirs: downloads go to ~/Downloads; the cache lies among
  // the user's cached data, not in the program folder.
  EXPECT_EQ(w.download_folder(), u(home / "home" / "Downloads"));
  // The window's cache folder ends in a slash, while the registry value checked below is stored
  // without one.
  EXPECT_EQ(w.cache_folder(), u(home / "cache" / "NimboOruCache") + u"/");
  EXPECT_TRUE(fs::is_directory(home / "home" / "Downloads"));
  EXPECT_TRUE(fs::is_directory(home / "cache" / "NimboOruCache" / "ThumnCacho"));
  EXPECT_TRUE(fs::is_directory(home / "cache" / "NimboOruCache" / "FileCacho"));
  EXPECT_FALSE(fs::exists(home / "program" / "NimboOruCache"));
  EXPECT_EQ(reg("DownloadPath"), (home / "home" / "Downloads").string());
  EXPECT_EQ(reg("CachePath"), (home / "cache" / "NimboOruCache").string());
  EXPECT_TRUE(boxes.empty());

  // Type icons: one small icon per distinct picture, a folder's among them.
  EXPECT_NE(w.folder_icon_index(), -1);
  EXPECT_EQ(w.small_icons().count(w.folder_icon_index()), 1u);
  // Counted before either .txt name is looked up, so the equal size afterwards shows that the
  // lookups added no picture, besides giving both names the same index.
  const size_t icons = w.small_icons().size();
  EXPECT_EQ(w.GetIconIndex(u"other.txt", false), w.GetIconIndex(u"a.txt", false));
  EXPECT_EQ(w.small_icons().size(), icons);
}

TEST_F(MainWnd, ListViewStyle2ShowsDetails) {
  // Has to come before make(), as the view mode is taken from the host's settings while the window
  // is created.
  host->set_config(u"ListViewStyle", u"2");
  EXPECT_TRUE(make().list().IsDetailsMode());
}

TEST_F(MainWnd, FoldersFallBackToTheFirstMountWhereTheyCanBeMade) {
  // The stored download folder lies below a file: it cannot be made.
  std::ofstream(home / "blocker") << "x";
  platform::reg_set_string(platform::registry_hive::current_user, "Software\\NimboOru", "DownloadPath",
                           (home / "blocker" / "gone").string());
  // A plain file cannot hold a folder, so the first mount fails and the search must go on to the
  // second.
  std::ofstream(home / "mount1") << "not a folder";
  fs::create_directories(home / "mount2");
  main_folder_sources sources;
  sources.local_mounts = [&] { return std::vector<std::u16string>{u(home / "mount1"), u(home / "mount2")}; };
  // The cache home cannot hold the cache either.
  scoped_env cache{"XDG_CACHE_HOME", (home / "blocker").string()};
  CMainWnd& w = make(sources);
  EXPECT_EQ(w.download_folder(), u(home / "mount2" / "NimboOruDownload"));
  EXPECT_EQ(reg("DownloadPath"), (home / "mount2" / "NimboOruDownload").string());
  // With the cache home unusable, the cache goes below the data root, which make() filled in
  // because these sources leave it empty. The mounts serve the download folder here.
  EXPECT_EQ(w.cache_folder(), u(home / "data" / "NimboOruCache") + u"/");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWnd, TheDownloadFolderOfUserDirsIsTheDefault) {
  fs::create_directories(home / "config");
  // Lies in the test's XDG_CONFIG_HOME. The desktop line has to be passed over, $HOME expands to
  // the temp home, and the accented name must survive the way from the file to the created folder
  // and the registry.
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                       "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n";
  CMainWnd& w = make();
  const fs::path chosen = home / "home" / "T\u00e9l\u00e9chargements";
  EXPECT_EQ(w.download_folder(), u(chosen));
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(reg("DownloadPath"), chosen.string());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWnd, StoredFoldersStay) {
  fs::create_directories(home / "mine");
  fs::create_directories(home / "mycache");
  platform::reg_set_string(platform::registry_hive::current_user, "Software\\NimboOru", "DownloadPath",
                           (home / "mine").string());
  platform::reg_set_string(platform::registry_hive::current_user, "Software\\NimboOru", "CachePath",
                           (home / "mycache").string());
  CMainWnd& w = make();
  EXPECT_EQ(w.download_folder(), u(home / "mine"));
  EXPECT_EQ(w.cache_folder(), u(home / "mycache") + u"/");
  EXPECT_EQ(reg("DownloadPath"), (home / "mine").string());
  EXPECT_EQ(reg("CachePath"), (home / "mycache").string());
  // With stored folders that exist, the default ones are not even created on the side.
  EXPECT_FALSE(fs::exists(home / "home" / "Downloads"));
  EXPECT_FALSE(fs::exists(home / "cache" / "NimboOruCache"));
}

TEST_F(MainWnd, NoFolderAnywhereClearsTheValueAndCloses) {
  std::ofstream(home / "blocker") << "x";
  platform::reg_set_string(platform::registry_hive::current_user, "Software\\NimboOru", "DownloadPath",
                           (home / "blocker" / "gone").string());
  CMainWnd& w = make();
  // reg() gives "-" for a missing value, so the empty string means that the value is still there
  // but blank. make() supplies no mounts, and the usual Downloads folder is not tried in place of
  // a stored one that fails.
  EXPECT_EQ(reg("DownloadPath"), "");
  EXPECT_EQ(boxes, std::vector<std::string>{"获取缓存路径失败！"});
  // Creation itself succeeds and the window closes afterwards, so the queue is pumped until the
  // handle is gone.
  ASSERT_TRUE(ui_test::pump_until([&] { return w.hwnd() == nullptr; }));
}

// The tray icon brings it back.
TEST_F(MainWnd, TheCaptionsCloseButtonHidesTheWindow) {
  CMainWnd& w = make();
  // Shown first, or the wait for a hidden window below could be met without the click having done
  // anything.
  ui::show_window(w.hwnd(), ui::SW_SHOW);
  ui::RECT r;
  ASSERT_TRUE(ui::get_window_rect(w.hwnd(), &r));
  // The rightmost caption button, one 31 x 26 cell at the top right.
  const ui::POINT close{r.right - 15, r.top + 13};
  ui::headless::mouse_move(close);
  ui::headless::mouse_button(close, 0, true);
  ui::headless::mouse_button(close, 0, false);
  ASSERT_TRUE(ui_test::pump_until([&] { return !ui::is_window_visible(w.hwnd()); }));
  // The handle is still valid: the window was hidden, not destroyed.
  EXPECT_TRUE(w.hwnd());
}

TEST_F(MainWnd, ItemsCarryTheirRecordsAndAreFound) {
  CMainWnd& w = make();
  const int folder = w.InsertFolderItem(u"Docs", u"2013-05-01 10:00", u"", 0, true, ITEM_IDLE, 1, false);
  const int picture = w.InsertFileItem(u"PHOTO.JPEG", u"2013-05-02 10:00", 2048, u"", 0, true, 0, 0, 1, false);
  const int text = w.InsertFileItem(u"photo.jpeg.txt", u"2013-05-03 10:00", 5, u"", 0, true, 0, 0, 1, false);
  // Goes in at the front and shifts the three items before it by one, which is why their returned
  // indexes are used with + 1 from here on.
  const int front = w.InsertFileItem(u"first.bin", u"t", 1, u"", 0, false, ITEM_UPLOADING, 7, 0, true);
  EXPECT_EQ(front, 0);
  ASSERT_EQ(w.list().GetItemCount(), 4);
  // The kind follows the last extension whatever its case: PHOTO.JPEG is a picture, while
  // photo.jpeg.txt is a plain file.
  EXPECT_EQ(w.ItemData(folder + 1)->kind, KIND_FOLDER);
  EXPECT_EQ(w.ItemData(picture + 1)->kind, KIND_PICTURE);
  EXPECT_EQ(w.ItemData(text + 1)->kind, KIND_FILE);
  EXPECT_EQ(w.ItemData(0)->state, ITEM_UPLOADING);
  EXPECT_EQ(w.ItemData(0)->percent, 7);
  // A folder shows no size; a file its formatted size and date.
  const CListItem* docs = w.list().GetItem(1);
  EXPECT_TRUE(docs->m_columns.empty() || docs->m_columns[0].empty());
  EXPECT_EQ(w.list().GetItem(2)->m_columns.at(1), u"2013-05-02 10:00");
  EXPECT_FALSE(w.list().GetItem(2)->m_columns.at(0).empty());

  EXPECT_EQ(w.FindItemByName(u"photo.JPEG", -1), 2);
  EXPECT_EQ(w.FindItemByName(u"photo.jpeg", 2), -1) << "the excluded index is never the answer";
  w.address().SetPath(u"a\\b");
  EXPECT_EQ(w.ItemPath(1), u"a\\b\\Docs");
  // Finds the folder item that a deeper path runs through, looking from the given index on: from
  // 2, item 1 is already passed. The name must end at a separator, so Docsx does not match Docs.
  EXPECT_EQ(w.FindFolderItemAt(0, u"a\\b\\Docs\\x\\y.txt"), 1);
  EXPECT_EQ(w.FindFolderItemAt(2, u"a\\b\\Docs\\x"), -1);
  EXPECT_EQ(w.FindFolderItemAt(0, u"a\\b\\Docsx\\y"), -1);
  // A cloud path of its own takes precedence over the folder in the address bar, both for finding
  // the item and for building its path.
  w.ItemData(3)->cloud_path = u"elsewhere\\photo.jpeg.txt";
  EXPECT_EQ(w.FindItemByPath(u"ELSEWHERE\\photo.jpeg.txt"), 3);
  EXPECT_EQ(w.ItemPath(3), u"elsewhere\\photo.jpeg.txt");
  // The root is written as ".", but it does not become part of an item's path.
  w.address().SetPath(u".");
  EXPECT_EQ(w.ItemPath(1), u"Docs");
}

TEST_F(MainWnd, RequestIdsCountUpFromTheirBases) {
  // Built without make(), as the ids need no window. The two counters run apart from each other,
  // each from its own base.
  CMainWnd w;
  EXPECT_EQ(w.NextRequestId(), 0xF000000000000000ull);
  EXPECT_EQ(w.NextRequestId(), 0xF000000000000001ull);
  EXPECT_EQ(w.NextUiRequestId(), 0x8000000000000000ull);
  EXPECT_EQ(w.NextUiRequestId(), 0x8000000000000001ull);
}

// Pixels of the status bar's text area that are not its background.
long status_ink(CMainWnd& w) {
  ui::RECT c;
  ui::get_client_rect(w.hwnd(), &c);
  ui::memory_dc d(c.width(), c.height());
  // Filled with the same grey that is compared below, 242 being 0xF2, so that pixels the bar
  // leaves alone do not count. The mask drops the top byte, which is not part of the colour.
  d.fill_rect(c, ui::RGB(242, 242, 242));
  w.DrawStatusBar(&d);
  long ink = 0;
  for (int y = c.bottom - 30; y < c.bottom - 2; ++y)
    for (int x = 10; x < 700; ++x) ink += (d.bitmap().pixel(x, y) & 0xFFFFFF) != 0xF2F2F2u;
  return ink;
}

TEST_F(MainWnd, TheStatusBarShowsTheItemOfAHashIndex) {
  CMainWnd& w = make();
  for (const char16_t* n : {u"a.txt", u"b.txt", u"c.txt"}) w.InsertFileItem(n, u"t", 1, u"", 0, true, 0, 0, 1, false);
  w.InsertFileItem(u"fourth.txt", u"2013-01-01 00:00", 1234, u"", 0, true, 0, 0, 1, true);
  // A hash and a number stand for the item at that index. There are four items, so 9 is out of
  // range and draws nothing, 3 draws the last one, and "#x" holds no number. After a failed
  // listing even a valid index draws nothing.
  w.m_statusText = u"#9";
  EXPECT_EQ(status_ink(w), 0);
  w.m_statusText = u"#3";
  const long item = status_ink(w);
  EXPECT_GT(item, 0);
  w.m_statusText = u"#x";
  EXPECT_EQ(status_ink(w), 0);
  w.m_statusText = u"3 items";
  EXPECT_GT(status_ink(w), 0) << "other texts are drawn as they are";
  w.m_failed = true;
  w.m_statusText = u"#3";
  EXPECT_EQ(status_ink(w), 0);
}

TEST_F(MainWnd, ResizingRelaysOutAboveThreeHundredPixelsOnly) {
  CMainWnd& w = make();
  ui::move_window(w.hwnd(), 0, 0, 1000, 560);
  ui_test::pump_pending();
  // Follows the new size by the same margins as at the start: 1000 - 1 = 999 and 560 - 32 = 528.
  // The transfer button keeps its distance from the right edge.
  EXPECT_EQ(w.list_rect(), (ui::RECT{1, 72, 999, 528}));
  EXPECT_EQ(w.buttons().FindButton(ID_TRANSFER_LIST)->rect, (ui::RECT{1000 - 35, 42, 1000 - 9, 68}));
  // At 250 pixels high the layout is left alone, so the list keeps the rectangle worked out for
  // 560.
  ui::move_window(w.hwnd(), 0, 0, 1000, 250);
  ui_test::pump_pending();
  EXPECT_EQ(w.list_rect(), (ui::RECT{1, 72, 999, 528}));
  // Minimising hides the window.
  ui::send_message(w.hwnd(), ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  EXPECT_FALSE(ui::is_window_visible(w.hwnd()));
}

}  // namespace
