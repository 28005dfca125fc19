// The picture viewer on the headless screen with the staged skin and a fake
// clock for its timers. The main window is a scripted set of services over
// a folder of three pictures; large thumbnails are real files.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/preview_dlg.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;

std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// A picture file of one colour, loaded as the kit loads pictures.
std::unique_ptr<CGdiObj> solid_image(int width, int height, uint32_t argb, const std::u16string& file) {
  ui::bitmap b(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) b.set_pixel(x, y, argb);
  EXPECT_TRUE(b.write_png(platform::utf16_to_utf8(file)));
  auto image = std::make_unique<CGdiObj>();
  image->LoadFromFile(file.c_str());
  return image;
}

TEST(PreviewGeometry, PictureBoxForTheWindowSize) {
  struct row {
    int w, h;
    ui::RECT box;
  };
  const row rows[] = {
      {1280, 1024, ui::RECT{240, 207, 1040, 807}},  // room for 800 x 600
      {1024, 768, ui::RECT{112, 79, 912, 679}},
      {800, 600, ui::RECT{92, 64, 708, 526}},       // narrowed both ways, full width
      {1280, 600, ui::RECT{316, 52, 964, 538}},     // low: full height, 4:3 wide
      {891, 711, ui::RECT{92, 85, 799, 615}},       // area 711 x 601: only the width narrowed
  };
  for (const row& r : rows) EXPECT_EQ(PreviewPictureBox(r.w, r.h), r.box) << r.w << " x " << r.h;
}

TEST(PreviewGeometry, ImagesScaleIntoTheBoxCentredInTheWindow) {
  const ui::RECT box{240, 207, 1040, 807};
  const ui::RECT client{0, 0, 1280, 1024};
  struct row {
    int w, h;
    bool small;
    ui::RECT want;
  };
  const row rows[] = {
      {100, 75, true, ui::make_rect(240, 212, 800, 600)},    // list thumbnail scaled up to the box width
      {75, 100, true, ui::make_rect(415, 212, 450, 600)},    // to the box height
      {100, 75, false, ui::make_rect(590, 474, 100, 75)},    // a large image keeps its size
      {1600, 900, false, ui::make_rect(240, 287, 800, 450)}, // scaled down, proportions kept
      {100, 100, true, ui::make_rect(590, 462, 100, 100)},   // neither rule: as it is
  };
  for (const row& r : rows)
    EXPECT_EQ(PreviewImageRect(box, client, r.w, r.h, r.small), r.want) << r.w << " x " << r.h << " " << r.small;
}

class PreviewDlg : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1280, 1024});
    InitExeDir(w(NIMBO_BIN_DIR));
    g_uiFaceName = ui_test::fixed_face();
    g_uiFont = nullptr;
    clock = std::make_unique<ui::fake_clock>(1000);
    // The twin has b's content.
    for (const char* name : {"a", "b", "c", "twin"}) {
      const std::string p = std::string("p\\") + name + ".jpg";
      pictures.push_back(w(p));
      hashes[w(p)] = std::string(name) == "twin" ? u"hash-b" : u"hash-" + w(name);
    }
    list_image = solid_image(100, 75, 0xFF20A040, w((dir.path() / "list.png").string()));
    services.get_large_thumbnail = [this](const std::u16string& path, bool request) {
      if (request) requests.push_back(path);
      large_thumbnail lt;
      lt.list_image = list_image.get();
      lt.hash = hashes[path];
      lt.file = w((dir.path() / platform::utf16_to_utf8(lt.hash + u".xl")).string());
      return lt;
    };
    services.next_image = [this](const std::u16string& path) { return step(path, 1); };
    services.prev_image = [this](const std::u16string& path) { return step(path, -1); };
    services.download = [this](const std::u16string& path) { downloads.push_back(path); };
    services.confirm_delete = [this](const std::u16string& name) {
      questions.push_back(name);
      return true;
    };
    services.delete_file = [this](const std::u16string& path) {
      deletes.push_back(path);
      return true;
    };
  }
  void TearDown() override {
    dlg.reset();
    ui_test::pump_pending();
    clock.reset();
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  std::u16string step(const std::u16string& path, int dir) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i] != path) continue;
      const long j = static_cast<long>(i) + dir;
      return j < 0 || j >= static_cast<long>(pictures.size()) ? u"" : pictures[static_cast<size_t>(j)];
    }
    return u"";
  }
  void open(const std::u16string& path) {
    dlg = std::make_unique<CPreViewDlg>(path, list_image.get(), nullptr, services);
    ASSERT_TRUE(dlg->Create());
    ui::show_window(dlg->hwnd(), ui::SW_SHOW);
    tick(60);
  }
  void tick(uint64_t ms) {
    clock->advance(ms);
    ui_test::pump_pending();
  }
  void key(int vk) { ui::send_message(dlg->hwnd(), ui::WM_KEYDOWN, static_cast<ui::WPARAM>(vk), 0); }
  std::u16string large_file(const std::u16string& hash) {
    return w((dir.path() / platform::utf16_to_utf8(hash + u".xl")).string());
  }

  nimbo_test::temp_dir dir;
  std::unique_ptr<ui::fake_clock> clock;
  std::vector<std::u16string> pictures;
  std::map<std::u16string, std::u16string> hashes;
  std::unique_ptr<CGdiObj> list_image;
  preview_services services;
  std::vector<std::u16string> requests, downloads, questions, deletes;
  std::unique_ptr<CPreViewDlg> dlg;
};

TEST_F(PreviewDlg, OpensWithTheListImageScaledUpAndAsksForTheLargeOnesAhead) {
  open(pictures[0]);
  EXPECT_EQ(dlg->picture_box(), (ui::RECT{240, 207, 1040, 807}));
  EXPECT_EQ(dlg->small_image(), list_image.get());
  EXPECT_EQ(dlg->ImageRect(), ui::make_rect(240, 212, 800, 600));
  // The shown picture and the next two.
  EXPECT_EQ(requests, (std::vector<std::u16string>{pictures[0], pictures[1], pictures[2]}));
  std::unique_ptr<ui::bitmap> shot = ui::window_content(dlg->hwnd());
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixel(640, 512) & 0xFFFFFFu, 0x20A040u);
  EXPECT_EQ(shot->pixel(245, 220) & 0xFFFFFFu, 0x20A040u);
  EXPECT_EQ(shot->pixel(640, 1000) & 0xFFFFFFu, 0x050302u) << "the bottom bar";
  shot->write_png(::testing::TempDir() + "preview_headless.png");
}

TEST_F(PreviewDlg, TheLastPicturesTipShowsThreeSecondsAndTheViewerStays) {
  open(pictures[3]);
  key(ui::VK_RIGHT);
  EXPECT_EQ(dlg->shown_path(), pictures[3]);
  EXPECT_EQ(dlg->tip(), u"没有图片可预览了哦~~");
  tick(2900);
  EXPECT_FALSE(dlg->tip().empty());
  tick(200);
  EXPECT_TRUE(dlg->tip().empty());
  // Stepping back works; the wheel forward goes back too.
  key(ui::VK_LEFT);
  EXPECT_EQ(dlg->shown_path(), pictures[2]);
  ui::send_message(dlg->hwnd(), ui::WM_MOUSEWHEEL, ui::MAKEWPARAM(0, ui::WHEEL_DELTA), 0);
  EXPECT_EQ(dlg->shown_path(), pictures[1]);
}

TEST_F(PreviewDlg, DeleteTwiceAsksOnceAndTheLastDeletionEmptiesTheViewer) {
  pictures = {pictures[0]};
  open(pictures[0]);
  key(ui::VK_DELETE);
  key(ui::VK_DELETE);
  dlg->OnCommand(CPreViewDlg::ID_DELETE);
  EXPECT_EQ(questions, std::vector<std::u16string>{u"a.jpg"});
  EXPECT_EQ(deletes, std::vector<std::u16string>{pictures[0]});
  // The delete finished: nothing is left to show.
  pictures.clear();
  dlg->OnFileDeleted(u"P\\A.jpg");
  EXPECT_TRUE(dlg->no_more_pictures());
  EXPECT_TRUE(dlg->tip().empty());
  EXPECT_TRUE(dlg->buttons().FindButton(CPreViewDlg::ID_DOWNLOAD)->disabled());
  EXPECT_TRUE(dlg->buttons().FindButton(CPreViewDlg::ID_DELETE)->disabled());
  dlg->OnCommand(CPreViewDlg::ID_DOWNLOAD);
  EXPECT_TRUE(downloads.empty());
}

TEST_F(PreviewDlg, ALateLargeThumbnailOfOtherContentIsDropped) {
  open(pictures[0]);
  key(ui::VK_RIGHT);
  tick(60);  // the pending tick: b is shown with the list image
  EXPECT_EQ(dlg->shown_path(), pictures[1]);
  EXPECT_FALSE(dlg->large_image());

  // a's large thumbnail arrives late: other content, dropped.
  auto* path = new std::u16string(pictures[0]);
  auto* image = solid_image(400, 300, 0xFFC03020, large_file(u"hash-a")).release();
  ui::send_message(dlg->hwnd(), WM_PREVIEW_IMAGE, reinterpret_cast<ui::WPARAM>(path), reinterpret_cast<ui::LPARAM>(image));
  EXPECT_FALSE(dlg->large_image());
  EXPECT_EQ(dlg->large_table().at(pictures[0]).first, large_file(u"hash-a"));

  // The twin's has b's content (the viewer learnt its hash when it asked
  // ahead for it): shown.
  EXPECT_EQ(requests.back(), pictures[3]);
  dlg->OnPreviewImage(pictures[3], solid_image(400, 300, 0xFF3050D0, large_file(u"hash-b")));
  ASSERT_TRUE(dlg->large_image());
  EXPECT_EQ(dlg->large_image()->path(), large_file(u"hash-b"));
  EXPECT_EQ(dlg->ImageRect(), ui::make_rect(440, 362, 400, 300));

  // Back to a: its large file is on disk now and is loaded at once.
  key(ui::VK_LEFT);
  tick(60);
  ASSERT_TRUE(dlg->large_image());
  EXPECT_EQ(dlg->large_image()->path(), large_file(u"hash-a"));
}

TEST_F(PreviewDlg, ArrowsFollowThePointerAndClicksStep) {
  open(pictures[1]);
  ui::send_message(dlg->hwnd(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(100, 400));
  EXPECT_TRUE(dlg->left_hover());
  ui::send_message(dlg->hwnd(), ui::WM_MOUSEMOVE, 0, ui::MAKELPARAM(1000, 400));
  EXPECT_FALSE(dlg->left_hover());
  ui::send_message(dlg->hwnd(), ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MAKELPARAM(1000, 400));
  EXPECT_EQ(dlg->shown_path(), pictures[2]);
  ui::send_message(dlg->hwnd(), ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MAKELPARAM(100, 400));
  EXPECT_EQ(dlg->shown_path(), pictures[1]);
  // Not in the top band.
  ui::send_message(dlg->hwnd(), ui::WM_LBUTTONDOWN, ui::MK_LBUTTON, ui::MAKELPARAM(100, 20));
  EXPECT_EQ(dlg->shown_path(), pictures[1]);
}

}  // namespace
