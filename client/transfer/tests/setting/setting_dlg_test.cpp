// The settings dialog on the headless screen with the staged skin: the
// limit a slider position gives, the folder rules, the cache counted and
// cleaned on the worker (64-bit sums, the indicator above 50 MiB), and OK
// applying the shell switches against a private registry store.
#include "client/transfer/setting_dlg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/app/autostart.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/shell_entry.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace client;

std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

// A file of `bytes` apparent bytes; sparse, so gigabytes cost nothing.
void make_file(const fs::path& p, uint64_t bytes) {
  // The parents are made first, so callers can name files in sub-folders that do not exist yet.
  fs::create_directories(p.parent_path());
  // With O_TRUNC a file left from an earlier call starts again from zero, and ftruncate then
  // extends it to the wanted size without writing data.
  const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

TEST(SettingLimits, SliderPositionsAndStoredLimits) {
  struct row {
    int pos;
    const char16_t* text;
  };
  // A step is worth about 20: position 1 gives 69, 2 gives 89 and 50 gives 1049. The top end
  // leaves that line: from 98 to 99 the limit jumps by 40, from 2008 to 2048, and 100 gives the
  // empty text for no limit.
  for (const row& r : std::vector<row>{{1, u"69"}, {2, u"89"}, {50, u"1049"}, {98, u"2008"}, {99, u"2048"}, {100, u""}}) {
    SCOPED_TRACE(r.pos);
    EXPECT_EQ(SpeedLimitText(r.pos), r.text);
  }
  struct opening {
    const char16_t* limit;
    int pos;
  };
  // The way back is not an exact inverse: position 98 gives 2008, but a stored 2008 opens at 97. A
  // limit below the lowest one, such as 10, is held at position 1.
  for (const opening& o : std::vector<opening>{{u"1048", 49}, {u"", 100}, {u"69", 1}, {u"2008", 97} /* truncated, as stored limits open */, {u"10", 1}}) {
    SCOPED_TRACE(platform::utf16_to_utf8(o.limit));
    EXPECT_EQ(SliderPosFromLimit(o.limit), o.pos);
  }
}

TEST(SettingFolders, ChoiceRules) {
  nimbo_test::temp_dir dir;
  fs::create_directories(dir / "down");
  fs::create_directories(dir / "Cache");
  fs::create_directories(dir / "new");
  make_file(dir / "plain.txt", 1);
  // Joining an empty name adds the trailing separator, so the x's that follow form a folder name
  // of their own inside the temp folder, bringing the whole path to 101 characters.
  std::string long_name = (dir / "").string();
  while (long_name.size() < 101) long_name += "x";
  // The folder has to exist, or the verdict would be the one for a missing folder, 1101, instead
  // of the one for length.
  fs::create_directories(long_name);
  const std::u16string down = u(dir / "down"), cache = u(dir / "Cache");
  struct row {
    const char* what;
    std::u16string chosen, current, other;
    int verdict;
  };
  // 0 accepts the choice and -1 means it is the current folder. The two rows that differ in case
  // show the order of the checks: a chosen "cache" that is not on the disk gives 1101 although it
  // matches the other folder, while an existing "Cache" gives 1105.
  const std::vector<row> rows = {
      {"a new folder", u(dir / "new"), cache, down, 0},
      {"unchanged", cache, cache, down, -1},
      {"the download folder as cache", down, cache, down, 1105},
      {"the cache folder as download, other case", platform::utf8_to_utf16((dir / "cache").string()), down, cache,
       1101},  // no such folder on a case-sensitive disk
      {"same as the other ignoring case", cache, down, platform::utf8_to_utf16((dir / "cache").string()), 1105},
      {"101 characters", platform::utf8_to_utf16(long_name), cache, down, 1117},
      {"missing", u(dir / "none"), cache, down, 1101},
      {"a file", u(dir / "plain.txt"), cache, down, 1101},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(CheckFolderChoice(r.chosen, r.current, r.other), r.verdict);
  }
}

TEST(SettingCache, CountsTopLevelFilesIn64Bits) {
  nimbo_test::temp_dir dir;
  const fs::path files = dir / "FileCacho";
  // 3 GiB and 2 GiB make 5368709120 bytes, more than 32 bits can hold.
  make_file(files / "a.iso", 3ull << 30);
  make_file(files / "b.iso", 2ull << 30);
  make_file(files / "sub/deeper.bin", 7);  // sub-folders are not counted
  // A link is not counted either; followed, it would make three files and 8 GiB.
  fs::create_symlink(files / "a.iso", files / "link");
  const cache_totals t = CountCacheFiles(u(files));
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.bytes, 5ull << 30);
  EXPECT_EQ(FileCacheOf(u(dir.path())), u(files));
  // A trailing slash on the cache folder must not lead to a doubled separator in the result.
  EXPECT_EQ(FileCacheOf(u(dir.path()) + u"/"), u(files));
}

TEST(SettingCache, CleaningSparesNamedAndOpenCopiesAndFollowsNoLink) {
  nimbo_test::temp_dir dir;
  const fs::path files = dir / "FileCacho";
  make_file(files / "a.txt", 10);
  make_file(files / "sub/b.txt", 20);
  make_file(files / "sub/edited.doc", 30);
  make_file(files / "open.txt", 40);
  make_file(dir / "outside/keep.txt", 50);
  fs::create_symlink(dir / "outside", files / "linked");
  // The descriptor stays open across the cleaning, which is what makes this copy count as in use;
  // it is closed only afterwards.
  const int held = ::open((files / "open.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The folder is passed as UTF-16, but the copies to spare are full paths in narrow strings.
  const cache_totals left = CleanCacheFolder(u(files), {(files / "sub/edited.doc").string()});
  ::close(held);
  // What is left is the named copy of 30 bytes and the open one of 40, together 70. The named one
  // lies in a sub-folder, so these totals reach deeper than those of CountCacheFiles.
  EXPECT_EQ(left.count, 2);
  EXPECT_EQ(left.bytes, 70u);
  EXPECT_FALSE(fs::exists(files / "a.txt"));
  EXPECT_FALSE(fs::exists(files / "sub/b.txt"));
  EXPECT_TRUE(fs::exists(files / "sub/edited.doc"));
  EXPECT_TRUE(fs::exists(files / "open.txt"));
  // The link itself is removed, while the file in the folder it points to remains.
  EXPECT_FALSE(fs::is_symlink(files / "linked"));
  EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
}

// Paths are compared by whole components: /a/bc starts with the text /a/b but is not inside it. A
// trailing slash makes no difference, a parent is not inside its child, and the root holds
// everything below it.
TEST(SettingCache, InsideRule) {
  EXPECT_TRUE(IsSameOrInside(u"/a/b", u"/a/b/"));
  EXPECT_TRUE(IsSameOrInside(u"/a/b/FileCacho/x", u"/a/b"));
  EXPECT_FALSE(IsSameOrInside(u"/a/bc", u"/a/b"));
  EXPECT_FALSE(IsSameOrInside(u"/a", u"/a/b"));
  EXPECT_TRUE(IsSameOrInside(u"/x", u"/"));
}

// Each test gets its own temp folder, stored values and dialog. A test changes `values` and lays
// out cache files before it calls open(), because the dialog is built from those values and counts
// the cache as it opens.
class setting_dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1280, 1024});
    InitExeDir(platform::utf8_to_utf16(NIMBO_BIN_DIR));
    g_uiFaceName = ui_test::fixed_face();
    g_uiFont = nullptr;
    // Must come before a dialog is opened, so that the switches applied by OK land in the private
    // user folders and not in those of the person running the tests.
    nimbo_test::use_private_user_folders(dir.path() / "user");
    fs::create_directories(dir / "down");
    fs::create_directories(dir / "cache/FileCacho");
    values.cache_folder = u(dir / "cache");
    values.download_folder = u(dir / "down");
    values.upload_limit = u"1048";
  }
  void TearDown() override {
    // The dialog goes first, while the globals it was created under are still set.
    dlg.reset();
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  // Returns a dialog that is shown and has finished counting. The checks are EXPECTs because an
  // ASSERT cannot be used in a function that returns a value. A test that opens a second dialog
  // resets `dlg` first, since the new one is constructed before the assignment frees the old one.
  CSettingDlg& open() {
    dlg = std::make_unique<CSettingDlg>(values);
    EXPECT_TRUE(dlg->Create(nullptr));
    ui::show_window(dlg->hwnd(), ui::SW_SHOW);
    // The counting posts its statistics once.
    EXPECT_TRUE(ui_test::pump_until([&] { return !dlg->counting(); }));
    // Handles what is still queued once the counting has ended, so that status_text() is up to
    // date for the caller.
    ui_test::pump_pending();
    return *dlg;
  }

  nimbo_test::temp_dir dir;
  SettingValues values;
  std::unique_ptr<CSettingDlg> dlg;
};

TEST_F(setting_dialog, OpensWithStoredValuesAndTabsShowTheirControls) {
  // 1536 and 512 bytes add up to 2048, which the status line shows as 2 KB.
  make_file(dir / "cache/FileCacho/a.jpg", 1536);
  make_file(dir / "cache/FileCacho/b.jpg", 512);
  CSettingDlg& d = open();
  ui::RECT r;
  ui::get_window_rect(d.hwnd(), &r);
  EXPECT_EQ(r.width(), 519);
  EXPECT_EQ(r.height(), 334);
  // The stored upload limit "1048" opens at 49, and the empty download limit at 100.
  EXPECT_EQ(d.SliderPos(0), 49);
  EXPECT_EQ(d.SliderPos(1), 100);
  EXPECT_EQ(d.status_text(), u"当前可清理的缓存文件 2 个，大小为 2 KB ");
  struct row {
    int tab;
    bool checks, change, clean, download_edit, cache_edit;
  };
  for (const row& t : std::vector<row>{{0, true, false, false, false, false},
                                       {1, false, false, false, false, false},
                                       {2, false, true, false, true, false},
                                       {3, false, true, true, false, true}}) {
    SCOPED_TRACE(t.tab);
    // send_message returns after the command has been handled, so the tab can be checked at once
    // without pumping.
    ui::send_message(d.hwnd(), ui::WM_COMMAND, CSettingDlg::ID_FIRST_TAB + static_cast<UINT>(t.tab), 0);
    EXPECT_EQ(d.current_tab(), t.tab);
    EXPECT_EQ(d.buttons().FindButton(CSettingDlg::ID_AUTOSTART)->visible(), t.checks);
    EXPECT_EQ(d.buttons().FindButton(CSettingDlg::ID_EXPLORER_ENTRY)->visible(), t.checks);
    EXPECT_EQ(d.buttons().FindButton(CSettingDlg::ID_CHANGE_FOLDER)->visible(), t.change);
    EXPECT_EQ(d.buttons().FindButton(CSettingDlg::ID_CLEAN)->visible(), t.clean);
    EXPECT_EQ(ui::is_window_visible(ui::get_dlg_item(d.hwnd(), CSettingDlg::ID_DOWNLOAD_EDIT)), t.download_edit);
    EXPECT_EQ(ui::is_window_visible(ui::get_dlg_item(d.hwnd(), CSettingDlg::ID_CACHE_EDIT)), t.cache_edit);
  }
  EXPECT_EQ(ui::get_window_text(ui::get_dlg_item(d.hwnd(), CSettingDlg::ID_CACHE_EDIT)), values.cache_folder);
}

TEST_F(setting_dialog, DraggingTheThumbSetsTheLimit) {
  CSettingDlg& d = open();
  ui::send_message(d.hwnd(), ui::WM_COMMAND, CSettingDlg::ID_FIRST_TAB + 1, 0);
  CSliderBar* s = d.slider(1);
  // Three pixels inside the thumb's corner: a drag starts only with a press within the thumb.
  const ui::POINT start{s->thumb.left + 3, s->thumb.top + 3};
  // Packs the point as mouse messages carry it, with x in the low word and y in the high word.
  auto at = [](ui::POINT p) { return static_cast<ui::LPARAM>(ui::MAKELPARAM(p.x, p.y)); };
  ui::send_message(d.hwnd(), ui::WM_LBUTTONDOWN, 0, at(start));
  // To the far left: the slowest limit.
  ui::send_message(d.hwnd(), ui::WM_MOUSEMOVE, 0, at({start.x - 400, start.y}));
  // The release ends the drag, so the move sent further down has to leave the limit alone.
  ui::send_message(d.hwnd(), ui::WM_LBUTTONUP, 0, at({start.x - 400, start.y}));
  EXPECT_EQ(d.SliderPos(1), 1);
  EXPECT_EQ(d.values().download_limit, u"69");
  // Moves without a press in the thumb change nothing.
  ui::send_message(d.hwnd(), ui::WM_MOUSEMOVE, 0, at({start.x + 200, start.y}));
  EXPECT_EQ(d.values().download_limit, u"69");
  // A position set from code reaches the values as well: the upload limit goes from "1048" to
  // empty.
  d.SetSliderPos(0, 100);
  EXPECT_EQ(d.values().upload_limit, u"");
}

TEST_F(setting_dialog, CleaningShowsTheIndicatorOnlyAbove50MiB) {
  struct row {
    uint64_t bytes;
    bool indicator;
  };
  // One size on each side of the limit of 52428800 bytes: 10 MiB is 10485760 and 60 MiB is
  // 62914560.
  for (const row& r : std::vector<row>{{10ull << 20, false}, {60ull << 20, true}}) {
    SCOPED_TRACE(r.bytes);
    // The two files together come to exactly r.bytes.
    make_file(dir / "cache/FileCacho/big.bin", r.bytes - 1000);
    make_file(dir / "cache/FileCacho/sub/small.bin", 1000);  // cleaned, though not counted
    CSettingDlg& d = open();
    ui::send_message(d.hwnd(), ui::WM_COMMAND, CSettingDlg::ID_FIRST_TAB + 3, 0);
    ASSERT_TRUE(d.buttons().FindButton(CSettingDlg::ID_CLEAN)->visible());
    d.OnClean();
    // Read before any message is pumped, so the end of the cleaning cannot have been handled yet
    // and the indicator, if started, is still running.
    EXPECT_EQ(d.indicator_running(), r.indicator);
    // Waits for the final text as well as for both flags, so the checks below see the dialog after
    // the result has been shown.
    ASSERT_TRUE(ui_test::pump_until([&] { return !d.indicator_running() && !d.cleaning() &&
                                                 d.status_text() == ui::load_string(1093); }));
    EXPECT_FALSE(d.buttons().FindButton(CSettingDlg::ID_CLEAN)->visible());
    EXPECT_FALSE(fs::exists(dir / "cache/FileCacho/big.bin"));
    EXPECT_FALSE(fs::exists(dir / "cache/FileCacho/sub/small.bin"));
    // The next round lays out new files and needs a new dialog to count them.
    dlg.reset();
  }
}

TEST_F(setting_dialog, ACacheAbove4GiBIsCountedRight) {
  make_file(dir / "cache/FileCacho/a.iso", 3ull << 30);
  // 3 GiB and 3.5 GiB make 6.5 GiB; a 32-bit sum would wrap round to 2.5 GiB.
  make_file(dir / "cache/FileCacho/b.iso", (3ull << 30) + (512ull << 20));
  CSettingDlg& d = open();
  EXPECT_EQ(d.status_text(), u"当前可清理的缓存文件 2 个，大小为 6.50 GB ");
}

// OK leaves the old cache alone: the main window may still refuse the new
// folder, and cleans the old one only once it has taken it.
TEST_F(setting_dialog, OkAppliesTheShellSwitchesAndLeavesTheOldCache) {
  make_file(dir / "cache/FileCacho/old.txt", 5);
  fs::create_directories(dir / "cache2");
  CSettingDlg& d = open();
  EXPECT_FALSE(d.autostart_checked());
  EXPECT_FALSE(d.explorer_checked());
  d.SetCheck(CSettingDlg::ID_AUTOSTART, true);
  d.SetCheck(CSettingDlg::ID_EXPLORER_ENTRY, true);
  // Stands in for the folder picker: it ignores the folder it is given and answers with cache2, so
  // OnChooseFolder() runs without a second window.
  d.m_browse = [&](const std::u16string&) { return u(dir / "cache2"); };
  ui::send_message(d.hwnd(), ui::WM_COMMAND, CSettingDlg::ID_FIRST_TAB + 3, 0);
  d.OnChooseFolder();
  // The new folder is in the values as soon as it is chosen, before OK.
  EXPECT_EQ(d.values().cache_folder, u(dir / "cache2"));
  d.OnOK();
  EXPECT_TRUE(IsAutoStartEnabled());
  EXPECT_TRUE(HasExplorerEntry());
  EXPECT_TRUE(fs::exists(dir / "cache/FileCacho/old.txt"));
  dlg.reset();

  // Opened again: both boxes ticked; clearing them undoes both.
  values.cache_folder = u(dir / "cache2");
  // `values` carries folders and limits but not the two switches, so the ticks seen here must come
  // from what the first OK stored.
  CSettingDlg& again = open();
  EXPECT_TRUE(again.autostart_checked());
  EXPECT_TRUE(again.explorer_checked());
  again.SetCheck(CSettingDlg::ID_AUTOSTART, false);
  again.SetCheck(CSettingDlg::ID_EXPLORER_ENTRY, false);
  again.OnOK();
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_FALSE(HasExplorerEntry());
}

}  // namespace
