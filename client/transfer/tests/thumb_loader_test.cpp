// The thumbnail loader on the headless window layer with its real decoder
// thread and real picture files in a temp folder. The list and the main
// window are a scripted owner: items with paths and content hashes, and a
// log of what the loader asks of the logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/transfer/thumb_loader.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/dc.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;

std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// Pads n + 1 with zeros to 40 hex digits, so the text has the length and digits IsSha1Text asks
// for and differs for each n: n = 9 gives 39 zeros and an "a". The buffer holds those 40 digits
// and the terminating zero.
std::u16string sha1_of(int n) {
  char buf[41];
  std::snprintf(buf, sizeof buf, "%040x", n + 1);
  return w(buf);
}

// Plays both the list and the logic. It only records what the loader asks and never answers by
// itself, so a test decides when a download ends by calling OnThumbnailReady.
class scripted_owner : public thumb_owner {
 public:
  struct item {
    std::u16string path;  // empty: not a picture
    std::u16string hash;
  };
  std::vector<item> items;
  int first_visible = 0;
  std::vector<std::string> gets;     // "get ID path"
  std::vector<int64_t> cancels;
  std::vector<std::u16string> list_requests;
  std::vector<std::u16string> redraws;

  int ItemCount() override { return static_cast<int>(items.size()); }
  int FirstVisibleIndex() override { return first_visible; }
  // at() throws on a bad index, so a window computed past either end of the list fails the test.
  std::u16string PicturePath(int index) override { return items.at(static_cast<size_t>(index)).path; }
  // The loader looks a hash up once, when a path first enters its table. A test that wants an
  // unknown hash must therefore clear it before AddEntry or Request.
  std::u16string ContentHash(const std::u16string& path) override {
    for (const item& i : items)
      if (i.path == path) return i.hash;
    return {};
  }
  // Only logs. A real owner would go on to call Request; here the pending queue does not grow from
  // LoadVisible, so its size can be checked by itself.
  void RequestListThumbnail(const std::u16string& path) override { list_requests.push_back(path); }
  // The kind must be LIST_SIZE_KIND. The log keeps the id and the path, so tests can check which
  // of several requests was sent and in what order.
  bool GetThumbnail(int64_t id, const std::u16string& path, const std::u16string&, int32_t kind) override {
    EXPECT_EQ(kind, 1);
    gets.push_back("get " + std::to_string(id) + " " + platform::utf16_to_utf8(path));
    return true;
  }
  void CancelTask(int64_t id) override { cancels.push_back(id); }
  void RedrawItem(const std::u16string& path) override { redraws.push_back(path); }
};

class ThumbLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    ui::window_class cls;
    cls.name = u"ThumbLoaderTestHost";
    ASSERT_TRUE(ui::register_class(cls));
    host = ui::create_window_ex(0, cls.name, u"", ui::WS_POPUP, 0, 0, 100, 100, nullptr);
    ASSERT_TRUE(host);
    // The loader keeps a plain pointer to the owner. The owner is declared before it in the
    // fixture and so is also destroyed after it.
    loader = std::make_unique<CThumbLoader>(&owner);
    ASSERT_TRUE(loader->Create(host));
    ASSERT_TRUE(loader->StartDecoder());
    good = png("good.png", 100, 75);
  }
  // The loader goes first, while the host of its window still exists: its destructor stops the
  // decoder and frees the redraw notices still queued. The pump then clears what the host left
  // behind.
  void TearDown() override {
    loader.reset();
    ui::destroy_window(host);
    ui_test::pump_pending();
  }

  // Writes a real PNG for the decoder and returns its full path. The pixels only need to be valid;
  // tests check the size.
  std::u16string png(const std::string& name, int width, int height) {
    ui::bitmap b(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) b.set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 2) << 8);
    EXPECT_TRUE(b.write_png((dir / name).string()));
    return w((dir / name).string());
  }

  // With same_content all items share one hash, so one answer serves them all; otherwise each item
  // is its own content.
  void add_pictures(int count, bool same_content) {
    for (int i = 0; i < count; ++i)
      owner.items.push_back({u"pics\\p" + w(std::to_string(i)) + u".jpg", sha1_of(same_content ? 0 : i)});
  }
  std::u16string path(int i) const { return owner.items.at(static_cast<size_t>(i)).path; }
  // Runs the send pass directly instead of waiting for the 30 ms timer, so a test controls how
  // many passes have happened.
  void send_ticks(int n) {
    for (int i = 0; i < n; ++i) loader->OnTimer(CThumbLoader::TIMER_SEND);
  }

  nimbo_test::temp_dir dir;
  ui::HWND host = nullptr;
  scripted_owner owner;
  std::unique_ptr<CThumbLoader> loader;
  std::u16string good;
};

TEST(ThumbnailFileName, OnlyASha1NamesAFile) {
  const std::u16string folder = u"/cache/ThumnCacho/";
  const std::u16string sha1 = u"0123456789abcdefABCDEF0123456789abcdef01";
  EXPECT_EQ(ThumbnailFileName(folder, sha1, u".m"), folder + sha1 + u".m");
  // The bad names are empty, 39 digits, 41 digits, 40 characters with a "g", 32 digits, and two of
  // 40 characters that contain path characters. The last two and the "g" show that the length
  // alone is not enough.
  for (const std::u16string& bad : {std::u16string(), sha1.substr(1), sha1 + u"0", u"g" + sha1.substr(1),
                                   std::u16string(u"d41d8cd98f00b204e9800998ecf8427e"), u"../" + sha1.substr(3),
                                   sha1.substr(0, 20) + u"\\" + sha1.substr(21)})
    EXPECT_EQ(ThumbnailFileName(folder, bad, u".m"), u"") << platform::utf16_to_utf8(bad);
}

TEST_F(ThumbLoader, FiftyCopiesOfOnePictureMakeOneDownloadAndAllGetTheImage) {
  add_pictures(50, true);
  for (int i = 0; i < 50; ++i) {
    loader->AddEntry(path(i));
    EXPECT_TRUE(loader->Request(100 + i, path(i), good));
  }
  EXPECT_TRUE(loader->fast_sending());
  // A pass looks at six requests: it keeps the first and drops five twins. The 49 twins are gone
  // after ten passes, so twenty leave only the one that was sent.
  send_ticks(20);
  ASSERT_EQ(owner.gets, (std::vector<std::string>{"get 100 pics\\p0.jpg"}));
  // One answer for the first path must reach the other 49 through the shared hash, although their
  // own requests were dropped.
  loader->OnThumbnailReady(path(0), good);
  EXPECT_TRUE(loader->pending().empty());
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->DecodedCount() == 50 && owner.redraws.size() == 50; }));
  for (int i = 0; i < 50; ++i) {
    CGdiObj* image = loader->GetImage(path(i));
    ASSERT_TRUE(image) << i;
    EXPECT_EQ(image->GetWidth(), 100);
    EXPECT_EQ(image->GetHeight(), 75);
    EXPECT_EQ(loader->table().at(path(i)).file, good);
  }
  // Nothing is asked again: every entry is ready.
  EXPECT_FALSE(loader->Request(200, path(7), good));
  // The first pass finds the queue empty and falls back to the slow timer, which clears
  // fast_sending.
  send_ticks(3);
  EXPECT_EQ(owner.gets.size(), 1u);
  EXPECT_FALSE(loader->fast_sending());
}

TEST_F(ThumbLoader, AtMostSixDownloadsAreOutstanding) {
  add_pictures(10, false);
  for (int i = 0; i < 10; ++i) loader->Request(i + 1, path(i), good);
  // Sent requests stay at the front of the queue and use up the six places a pass looks at, so
  // passes two to five send nothing.
  send_ticks(5);
  EXPECT_EQ(owner.gets.size(), 6u);
  // The answer frees one place. The next pass sees five sent requests and then p6, whose id is 7.
  loader->OnThumbnailReady(path(2), good);
  send_ticks(1);
  EXPECT_EQ(owner.gets.size(), 7u);
  EXPECT_EQ(owner.gets.back(), "get 7 pics\\p6.jpg");
}

TEST_F(ThumbLoader, ImagesStayOnlyAroundTheFirstVisibleItem) {
  add_pictures(3000, false);
  for (int i = 0; i < 3000; ++i) loader->AddEntry(path(i));
  EXPECT_TRUE(loader->long_polling());
  // The files of the first and the middle items are known; the first 201
  // results fill the map.
  for (int i = 0; i <= 200; ++i) loader->OnThumbnailReady(path(i), good);
  // The image map is already full with items 0 to 200, so these answers only leave their file
  // names in the table. LoadVisible picks them up from there.
  for (int i = 900; i <= 1100; ++i) loader->OnThumbnailReady(path(i), good);
  for (int i = 2799; i < 3000; ++i) loader->OnThumbnailReady(path(i), good);
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->DecodedCount() == 201; }));
  EXPECT_TRUE(loader->GetImage(path(0)));

  struct window_case {
    int first, lo, hi;
  };
  // The window is 201 items wide and is shifted, not cut, at the ends of the list: first 50 gives
  // 0 to 200 instead of -50 to 150, and 2950 gives 2799 to 2999.
  for (const window_case c : {window_case{1000, 900, 1100}, window_case{0, 0, 200}, window_case{50, 0, 200},
                              window_case{2950, 2799, 2999}, window_case{2999, 2799, 2999}}) {
    loader->LoadVisible(c.first);
    std::vector<std::u16string> expected;
    for (int i = c.lo; i <= c.hi; ++i) expected.push_back(path(i));
    // ImagePaths follows the map's string order, in which "p1000" comes before "p900", so the
    // expected list is sorted the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(loader->ImagePaths(), expected) << c.first;
    EXPECT_LE(loader->DecodedCount(), 201u);
    // Items new to the window are decoded later on the thread; those that were in the previous
    // window keep their image.
    ASSERT_TRUE(ui_test::pump_until([&] { return loader->DecodedCount() == expected.size(); })) << c.first;
    if (c.first == 1000) {
      // These lie outside 900 to 1100, two of them just one step beyond the edges, so their images
      // must be gone.
      for (int i : {0, 199, 899, 1101}) EXPECT_FALSE(loader->GetImage(path(i))) << i;
      EXPECT_TRUE(loader->GetImage(path(900)));
      EXPECT_TRUE(loader->GetImage(path(1100)));
    }
  }
  // Every file in those windows was known, so nothing was requested.
  EXPECT_TRUE(owner.list_requests.empty());
}

TEST_F(ThumbLoader, ScrollingAsksForThePicturesWithoutAFileAndDropsUnsentRequests) {
  add_pictures(400, false);
  owner.items[305].path.clear();  // not a picture
  for (int i = 0; i < 400; ++i) loader->AddEntry(path(i));
  for (int i = 0; i < 8; ++i) loader->Request(i + 1, path(i), good);
  send_ticks(1);  // six sent, two waiting
  // With 400 items, 300 + 100 passes the last index 399, so the window starts at 400 - 200 - 1 =
  // 199. The two unsent requests are dropped on the way.
  loader->LoadVisible(300);
  EXPECT_EQ(loader->pending().size(), 6u);
  // 199..399 but the one that is no picture; the six sent ones are ready.
  EXPECT_EQ(owner.list_requests.size(), 200u);
  // The pass starts at the first visible item and goes down before it turns to the items above, so
  // what the user sees is asked for first.
  EXPECT_EQ(owner.list_requests.front(), path(300));
  // The same first index with nothing new does nothing.
  owner.list_requests.clear();
  loader->LoadVisible(300);
  EXPECT_TRUE(owner.list_requests.empty());
}

TEST_F(ThumbLoader, AResetLeavesNoOldRequestAndALateAnswerFeedsOnlyItsPath) {
  add_pictures(10, false);
  // Cleared before these paths enter the table, so both are recorded with an unknown hash. Two
  // unknown hashes must not count as the same content.
  owner.items[8].hash.clear();
  owner.items[9].hash.clear();
  for (int i = 0; i < 8; ++i) loader->Request(i + 1, path(i), good);
  send_ticks(1);
  ASSERT_EQ(owner.gets.size(), 6u);
  loader->Reset();
  // Only the six that were sent have a task to cancel. Requests 7 and 8 were still waiting and
  // simply vanish with the queue.
  EXPECT_EQ(owner.cancels, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(loader->pending().empty());
  EXPECT_TRUE(loader->table().empty());
  send_ticks(3);
  EXPECT_EQ(owner.gets.size(), 6u);

  // The new folder: two items of unknown content.
  loader->AddEntry(path(8));
  loader->AddEntry(path(9));
  // An answer of the old folder's that was already on its way.
  loader->OnThumbnailReady(path(8), good);
  EXPECT_EQ(loader->table().at(path(8)).file, good);
  EXPECT_EQ(loader->table().at(path(9)).file, u"");
  EXPECT_EQ(loader->table().at(path(9)).ready, 0);
}

TEST_F(ThumbLoader, AFailedDownloadIsNotAskedAgainUntilAReset) {
  add_pictures(3, true);
  for (int i = 0; i < 3; ++i) loader->AddEntry(path(i));
  loader->Request(1, path(0), good);
  send_ticks(1);
  // An empty file name reports a failure. It marks all three items ready without a file, because
  // they share the hash.
  loader->OnThumbnailReady(path(0), u"");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(loader->Request(10 + i, path(i), good)) << i;
  owner.first_visible = 0;
  loader->LoadVisible(0);
  EXPECT_TRUE(owner.list_requests.empty());
  loader->Reset();
  // The reset also forgets the last first index, so the same index 0 is worked through again and
  // finds an empty table.
  loader->LoadVisible(0);
  EXPECT_EQ(owner.list_requests.size(), 3u);
}

TEST_F(ThumbLoader, AFileThatDoesNotDecodeIsMarkedAndTriedAgainOnlyAfterAReset) {
  add_pictures(2, false);
  const std::u16string bad = w((dir / "bad.m").string());
  // The file begins like a PNG but holds no image, so it is the decoding that fails and not the
  // opening of a missing file.
  nimbo_test::write_file(dir / "bad.m", "\x89PNG\r\n\x1a\n but no picture");
  loader->OnThumbnailReady(path(0), bad);
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->IsUndecodable(bad); }));
  EXPECT_FALSE(loader->GetImage(path(0)));

  // The file becomes good; a pass that decodes another item leaves the
  // marked one alone.
  std::filesystem::copy_file(platform::utf16_to_utf8(good), dir / "bad.m",
                             std::filesystem::copy_options::overwrite_existing);
  // Once p1 has its image, a decoder pass has run after the bad file was replaced, which proves p0
  // was passed over and not merely still waiting.
  loader->OnThumbnailReady(path(1), good);
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->GetImage(path(1)) != nullptr; }));
  EXPECT_FALSE(loader->GetImage(path(0)));
  EXPECT_TRUE(loader->IsUndecodable(bad));

  loader->Reset();
  EXPECT_FALSE(loader->IsUndecodable(bad));
  // The reset emptied the table and the image map as well, so the file has to be reported again
  // before the decoder can see it.
  loader->OnThumbnailReady(path(0), bad);
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->GetImage(path(0)) != nullptr; }));
}

TEST_F(ThumbLoader, PicturesOverTheLimitsAreRefused) {
  add_pictures(1, false);
  // 3000 by 10 is only 30,000 pixels, far below the pixel limit; it is the 2048 limit on a side
  // that refuses it.
  const std::u16string huge = png("huge.png", 3000, 10);
  loader->OnThumbnailReady(path(0), huge);
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->IsUndecodable(huge); }));
  EXPECT_FALSE(loader->GetImage(path(0)));
}

TEST_F(ThumbLoader, ForgetAndRenameFollowTheItems) {
  add_pictures(3, false);
  for (int i = 0; i < 3; ++i) loader->Request(i + 1, path(i), good);
  send_ticks(1);
  loader->OnThumbnailReady(path(0), good);
  ASSERT_TRUE(ui_test::pump_until([&] { return loader->GetImage(path(0)) != nullptr; }));
  // The image moves with the entry, so the new path has it at once, without another decode.
  loader->Rename(path(0), u"pics\\renamed.jpg");
  EXPECT_FALSE(loader->GetImage(path(0)));
  EXPECT_TRUE(loader->GetImage(u"pics\\renamed.jpg"));
  EXPECT_EQ(loader->table().count(u"pics\\renamed.jpg"), 1u);
  // This request is already sent. Renaming it in the queue lets Forget find it under the new path
  // and cancel its id, 2.
  loader->Rename(path(1), u"pics\\other.jpg");
  EXPECT_TRUE(loader->HasRequest(u"pics\\other.jpg"));
  loader->Forget(u"pics\\other.jpg");
  EXPECT_EQ(owner.cancels, (std::vector<int64_t>{2}));
  EXPECT_FALSE(loader->HasRequest(u"pics\\other.jpg"));
  loader->Forget(u"pics\\renamed.jpg");
  EXPECT_FALSE(loader->GetImage(u"pics\\renamed.jpg"));
}

TEST_F(ThumbLoader, TheDecoderStopsWithinItsLimit) {
  // A stop hands the thread object away, so the loader counts as stopped and a new decoder can be
  // started on the same state.
  EXPECT_TRUE(loader->StopDecoder(2000));
  EXPECT_FALSE(loader->DecoderRunning());
  EXPECT_TRUE(loader->StartDecoder());
}

}  // namespace
