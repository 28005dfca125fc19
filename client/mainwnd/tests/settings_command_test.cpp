// The settings command on the headless screen with the fake host: the
// values the dialog is opened with, the limits stored and applied, and a
// new cache folder (thumbnails asked again, copies still needed moved, the
// old cache gone, a folder inside the old cache refused).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/mainwnd/main_wnd.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "client/transfer/setting_dlg.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/tests/support/ui_test_support.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

std::u16string u(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

ui::HWND open_box() {
  for (ui::HWND h : ui::top_level_windows())
    if (ui::get_class_name(h) == ui::dialog_class() && ui::is_window_visible(h)) return h;
  return nullptr;
}

TEST(SettingsCacheText, TheRootIsShownWhole) {
  struct row {
    const char16_t* stored;
    const char16_t* shown;
  };
  for (const row& r : std::vector<row>{{u"/", u"/"}, {u"/data/cache/", u"/data/cache"}, {u"/c/", u"/c"}}) {
    EXPECT_EQ(SettingsCacheText(r.stored), r.shown);
  }
}

class Settings : public main_window_fixture {
 protected:
  std::vector<std::string> calls(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& c : host->calls())
      if (c.rfind(name + " ", 0) == 0 || c == name) out.push_back(c);
    return out;
  }
  // OnSettings with the dialog answering OK after `edit`.
  void run(std::function<void(SettingValues&)> edit) {
    wnd->m_runSettingsDialog = [this, edit](SettingValues& v, const std::set<std::string>& spared) {
      opened_with = v;
      spared_seen = spared;
      edit(v);
      return ui::IDOK;
    };
    wnd->OnSettings();
  }
  static std::string reg(const char* name) {
    return platform::reg_get_string(platform::registry_hive::current_user, "Software\\NimboOru", name).value_or("-");
  }
  // Answers every message box that opens from now on with Enter, counting
  // them in `boxes`.
  void answer_boxes() {
    // A quit left by an earlier test's window would end the box's loop.
    ui::MSG quit;
    while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
    }
    std::vector<std::function<void()>> steps;
    for (int i = 0; i < 200; ++i)
      steps.push_back([this] {
        if (open_box()) {
          ++boxes;
          ui::headless::press_key(ui::VK_RETURN);
        }
      });
    ui_test::run_steps_from_timer(std::move(steps), 5);
  }
  SettingValues opened_with;
  std::set<std::string> spared_seen;
  int boxes = 0;
};

TEST_F(Settings, LimitsAreStoredAndAppliedInBytesPerSecond) {
  host->clear_calls();
  run([](SettingValues& v) {
    v.upload_limit = u"100";
    v.download_limit = u"";
  });
  EXPECT_EQ(opened_with.cache_folder, SettingsCacheText(wnd->cache_folder()));
  EXPECT_EQ(opened_with.download_folder, wnd->download_folder());
  EXPECT_EQ(calls("SetConfigValue"), (std::vector<std::string>{"SetConfigValue LimitUploadSpeed 100"}));
  EXPECT_EQ(calls("SetSpeedLimits"), (std::vector<std::string>{"SetSpeedLimits 0 102400"}));

  // Nothing changed: nothing stored, nothing applied.
  host->clear_calls();
  run([](SettingValues&) {});
  EXPECT_TRUE(calls("SetSpeedLimits").empty());
  EXPECT_TRUE(calls("SetConfigValue").empty());
}

TEST_F(Settings, ANewDownloadFolderIsMadeAndStored) {
  const fs::path down = dir.path() / "elsewhere/down";
  run([&](SettingValues& v) { v.download_folder = u(down); });
  EXPECT_TRUE(fs::is_directory(down));
  EXPECT_EQ(wnd->download_folder(), u(down));
  EXPECT_EQ(reg("DownloadPath"), down.string());
}

TEST_F(Settings, ANewCacheAsksThumbnailsAgainAndMovesTheCopiesStillNeeded) {
  // 300 pictures listed.
  const auto root = asked(".");
  ASSERT_TRUE(root);
  std::vector<ListingEntry> pictures;
  for (int i = 0; i < 300; ++i) {
    char name[32], sha1[48];
    std::snprintf(name, sizeof name, "p%03d.jpg", i);
    std::snprintf(sha1, sizeof sha1, "%040d", i);
    ListingEntry e = entry(platform::utf8_to_utf16(name), false, 10);
    const std::u16string hash = platform::utf8_to_utf16(sha1);
    std::memcpy(e.sha1, hash.c_str(), (hash.size() + 1) * 2);
    pictures.push_back(e);
  }
  // The tree learns the hashes from the listing event.
  auto* event = new std::vector<ListingEntry>{entry(u".", true, 0, u"rev1")};
  event->insert(event->end(), pictures.begin(), pictures.end());
  wnd->OnFolderListing(event);
  deliver(*root, 0, u".", &pictures);
  ASSERT_EQ(wnd->list().GetItemCount(), 300);

  // The old file cache: a copy opened for editing, one another program holds
  // open, and one nobody needs.
  const fs::path old_files = platform::utf16_to_utf8(wnd->file_cache_folder());
  const fs::path old_thumbs = platform::utf16_to_utf8(wnd->thumb_cache_folder());
  wnd->m_openedCacheFiles.push_back(u"docs\\report.doc");
  const fs::path edited = platform::utf16_to_utf8(wnd->CachedCopyPath(u"docs\\report.doc"));
  fs::create_directories(edited.parent_path());
  std::ofstream(edited) << "edited, not uploaded";
  std::ofstream(old_files / "open.txt") << "held";
  std::ofstream(old_files / "junk.bin") << "junk";
  std::ofstream(old_thumbs / "t.m") << "thumb";
  const int held = ::open((old_files / "open.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  host->clear_calls();
  const fs::path fresh = dir.path() / "fresh cache";
  run([&](SettingValues& v) { v.cache_folder = u(fresh); });
  ::close(held);
  EXPECT_TRUE(spared_seen.count(edited.string()));

  EXPECT_EQ(wnd->cache_folder(), u(fresh) + u"/");
  EXPECT_EQ(wnd->file_cache_folder(), u(fresh) + u"/FileCacho/");
  EXPECT_EQ(reg("CachePath"), fresh.string() + "/");
  // A reset loader: every picture registered, the first 201 asked for.
  ASSERT_TRUE(wnd->thumb_loader());
  EXPECT_EQ(wnd->thumb_loader()->table().size(), 300u);
  EXPECT_EQ(wnd->thumb_loader()->pending().size(), 201u);
  for (const auto& p : wnd->thumb_loader()->pending())
    EXPECT_EQ(p.file.rfind(u(fresh) + u"/ThumnCacho/", 0), 0u) << platform::utf16_to_utf8(p.file);
  EXPECT_EQ(nimbo_test::read_file(fresh / "FileCacho/docs/report.doc"), "edited, not uploaded");
  EXPECT_EQ(nimbo_test::read_file(fresh / "FileCacho/open.txt"), "held");
  EXPECT_FALSE(fs::exists(fresh / "FileCacho/junk.bin"));
  EXPECT_FALSE(fs::exists(old_files));
  EXPECT_EQ(nimbo_test::read_file(fresh / "ThumnCacho/t.m"), "thumb");
  EXPECT_FALSE(fs::exists(old_thumbs));
}

TEST_F(Settings, ACacheInsideTheOldOneIsRefused) {
  const std::u16string old_cache = wnd->cache_folder();
  const fs::path inside = fs::path(platform::utf16_to_utf8(old_cache)) / "FileCacho/new";
  answer_boxes();
  run([&](SettingValues& v) {
    v.cache_folder = u(inside);
    v.download_folder = u(dir.path() / "not applied");
  });
  ui_test::run_steps_from_timer({}, 5);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(wnd->cache_folder(), old_cache);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_NE(wnd->download_folder(), u(dir.path() / "not applied"));
}

// The real dialog takes a new cache folder and closes with OK; the main
// window then cannot make its "FileCacho" (a dangling link is in the way)
// and refuses it: the old cache keeps every file.
TEST_F(Settings, ARefusedCacheFolderLeavesTheOldCacheWhole) {
  const std::u16string old_cache = wnd->cache_folder();
  const fs::path old_files = platform::utf16_to_utf8(wnd->file_cache_folder());
  std::ofstream(old_files / "junk.bin") << "junk";
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directories(blocked);
  fs::create_symlink(dir.path() / "nowhere", blocked / "FileCacho");
  answer_boxes();
  wnd->m_runSettingsDialog = [&](SettingValues& v, const std::set<std::string>& spared) {
    CSettingDlg d(v);
    d.SetSparedCopies(spared);
    EXPECT_TRUE(d.Create(wnd->hwnd()));
    d.m_browse = [&](const std::u16string&) { return u(blocked); };
    d.ShowTab(3);
    d.OnChooseFolder();
    d.OnOK();
    v = d.values();
    return ui::IDOK;
  };
  wnd->OnSettings();
  ui_test::run_steps_from_timer({}, 5);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(wnd->cache_folder(), old_cache);
  EXPECT_EQ(nimbo_test::read_file(old_files / "junk.bin"), "junk");
}

// The real dialog from the command: the pointer drags the upload slider to
// its left end and presses OK; the limit is stored and applied.
TEST_F(Settings, CommandOpensTheDialogAndOkStoresTheLimits) {
  ui::MSG quit;
  while (ui::peek_message(&quit, nullptr, ui::WM_QUIT, ui::WM_QUIT, ui::PM_REMOVE)) {
  }
  host->clear_calls();
  ui::HWND dlg = nullptr;
  auto at = [&](int x, int y) {
    ui::POINT p{x, y};
    ui::client_to_screen(dlg, &p);
    return p;
  };
  std::vector<std::function<void()>> steps = {
      [&] { dlg = open_box(); },
      [&] {
        ASSERT_TRUE(dlg);
        ui::headless::click(at(155, 52));  // the network tab
      },
      [&] {
        // The upload thumb sits at the right end (no limit yet).
        ui::headless::mouse_move(at(411, 142));
        ui::headless::mouse_button(at(411, 142), 0, true);
      },
      [&] { ui::headless::mouse_move(at(300, 142)); },
      [&] { ui::headless::mouse_move(at(60, 142)); },
      [&] { ui::headless::mouse_button(at(60, 142), 0, false); },
      [&] { ui::headless::click(at(275 + 40, 280 + 15)); },  // OK
  };
  for (int i = 0; i < 100; ++i)
    steps.push_back([&] {
      if (open_box()) ui::headless::press_key(ui::VK_ESCAPE);  // never left open
    });
  ui_test::run_steps_from_timer(std::move(steps), 20);
  ui::send_message(wnd->hwnd(), ui::WM_COMMAND, 32857, 0);
  ui_test::run_steps_from_timer({}, 5);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(calls("SetConfigValue"), (std::vector<std::string>{"SetConfigValue LimitUploadSpeed 69"}));
  EXPECT_EQ(calls("SetSpeedLimits"), (std::vector<std::string>{"SetSpeedLimits 0 70656"}));
}

}  // namespace
