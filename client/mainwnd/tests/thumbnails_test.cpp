// The main window's list thumbnails on the headless screen with the fake
// host staged as "kdm.so": a listing of pictures asks the logic once per
// content, a picture without a SHA-1 gets nothing, and a thumbnail file that
// is already there is answered without a download and drawn.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/reply_table.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/mainwnd/main_wnd.h"
#include "client/mainwnd/tests/window_fixture.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

const std::u16string kSame = u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::u16string kThere = u"BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

class ListThumbnails : public main_window_fixture {
 protected:
  void SetUp() override {
    main_window_fixture::SetUp();
    // Notes which answers arrived; the window's own handler still runs.
    hook = ui::add_pretranslate_hook([this](ui::MSG& m) {
      if (m.message == WM_THUMBNAIL_READY && m.wParam)
        ready.push_back(reinterpret_cast<ThumbnailReadyMsg*>(m.wParam)->cloud_path);
      return false;
    });
  }
  void TearDown() override {
    ui::remove_pretranslate_hook(hook);
    main_window_fixture::TearDown();
  }

  std::vector<std::string> thumbnail_calls() {
    std::vector<std::string> out;
    for (const std::string& call : host->calls())
      if (call.rfind("GetThumbnail ", 0) == 0) out.push_back(call);
    return out;
  }

  static ListingEntry picture_entry(const std::u16string& path, bool dir, const std::u16string& sha1 = u"",
                              const std::u16string& revision = u"") {
    ListingEntry e = entry(path, dir, 10, revision);
    std::memcpy(e.sha1, sha1.c_str(), (sha1.size() + 1) * 2);
    return e;
  }
  int index_of(const std::u16string& name) {
    for (int i = 0; i < wnd->list().GetItemCount(); ++i)
      if (wnd->list().GetItemText(i) == name) return i;
    return -1;
  }

  int hook = 0;
  std::vector<std::u16string> ready;
};

TEST_F(ListThumbnails, OneDownloadPerContentNoneWithoutAHashAndNoneForAFileThatIsThere) {
  ASSERT_TRUE(wnd->thumb_loader());
  EXPECT_TRUE(wnd->thumb_loader()->DecoderRunning());
  const std::vector<ListingEntry> children = {picture_entry(u"a.png", false, kSame), picture_entry(u"b.png", false, kSame),
                                              picture_entry(u"c.png", false, u"d41d8cd98f00b204e9800998ecf8427e"),
                                              picture_entry(u"d.png", false, kThere), picture_entry(u"e.txt", false, kThere)};
  // The tree learns the hashes from the listing event.
  auto* event = new std::vector<ListingEntry>{picture_entry(u".", true, u"", u"rev1")};
  event->insert(event->end(), children.begin(), children.end());
  wnd->OnFolderListing(event);
  // d.png's thumbnail is in the cache already.
  const fs::path there = platform::utf16_to_utf8(wnd->thumb_cache_folder() + kThere + u".m");
  ui::bitmap picture(100, 75);
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 100; ++x) picture.set_pixel(x, y, 0xFF3060C0u);
  ASSERT_TRUE(picture.write_png(there.string()));

  const auto root = asked(".");
  ASSERT_TRUE(root);
  host->clear_calls();
  reply_table_deliver(*root, 0, u".", &children);
  ASSERT_TRUE(ui_test::pump_until([&] { return !wnd->m_loading && ready.size() == 1; }));
  ASSERT_EQ(wnd->list().GetItemCount(), 5);
  EXPECT_EQ(ready, std::vector<std::u16string>{u"d.png"});

  // a.png and b.png share one request; c.png has no SHA-1, so no file name.
  ASSERT_TRUE(ui_test::pump_until([&] { return thumbnail_calls().size() == 1; }));
  const std::string a_file = platform::utf16_to_utf8(wnd->thumb_cache_folder() + kSame + u".m");
  EXPECT_NE(thumbnail_calls()[0].find(" a.png " + a_file + " 1"), std::string::npos) << thumbnail_calls()[0];
  EXPECT_FALSE(wnd->thumb_loader()->HasRequest(u"c.png"));
  EXPECT_EQ(wnd->thumb_loader()->table().count(u"e.txt"), 0u);

  // The file that was there is drawn without a download.
  const int d = index_of(u"d.png");
  ASSERT_GE(d, 0);
  ASSERT_TRUE(ui_test::pump_until([&] { return wnd->GetItemThumbnail(d) != nullptr; }));
  EXPECT_EQ(wnd->GetItemThumbnail(d)->GetWidth(), 100);
  EXPECT_EQ(wnd->GetItemThumbnail(index_of(u"c.png")), nullptr);
  for (const std::string& call : thumbnail_calls()) EXPECT_EQ(call.find("d.png"), std::string::npos) << call;

  // The download's answer feeds both copies.
  ASSERT_TRUE(picture.write_png(a_file));
  auto msg = std::make_unique<ThumbnailReadyMsg>();
  msg->cloud_path = u"a.png";
  msg->local_file = platform::utf8_to_utf16(a_file);
  msg->ok = 1;
  post_payload(wnd->hwnd(), WM_THUMBNAIL_READY, std::move(msg), true);
  ASSERT_TRUE(ui_test::pump_until([&] {
    return wnd->GetItemThumbnail(index_of(u"a.png")) && wnd->GetItemThumbnail(index_of(u"b.png"));
  }));
  EXPECT_EQ(thumbnail_calls().size(), 1u);
}

}  // namespace
