// The transfer pane inside the main window: hidden at first, the
// transfer-list button shows it beside a narrower file list and hides it
// again; records the hub queues appear as its running rows; a row's cancel
// button ends a download against the service in one click.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/mainwnd/tests/main_wnd_fixture.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"

namespace {

using namespace client;

class TransferPaneWiring : public main_wnd_test::main_wnd_fixture {};

TEST_F(TransferPaneWiring, TheButtonShowsThePaneAndQueuedRecordsBecomeRows) {
  CMainWnd& w = make();
  ASSERT_TRUE(w.transfer_pane());
  ASSERT_TRUE(w.records());
  EXPECT_FALSE(w.transfer_pane()->shown());
  const int full_right = w.list_rect().right;

  ui::send_message(w.hwnd(), ui::WM_COMMAND, ID_TRANSFER_LIST, 0);
  EXPECT_TRUE(w.transfer_pane()->shown());
  ui::RECT c;
  ui::get_client_rect(w.hwnd(), &c);
  EXPECT_EQ(w.list_rect().right, c.right - 325);
  EXPECT_LT(w.list_rect().right, full_right);

  bool not_added = false;
  ASSERT_TRUE(CTaskFactory::Instance().AddUpload(u"a.txt", u"/tmp/a.txt", 3, 7, &not_added));
  ASSERT_TRUE(ui_test::pump_until([&] { return w.transfer_pane()->running().GetItemCount() == 1; }));
  EXPECT_EQ(w.transfer_pane()->RecordAt(0)->task_id, 7);

  ui::send_message(w.hwnd(), ui::WM_COMMAND, ID_TRANSFER_LIST, 0);
  EXPECT_FALSE(w.transfer_pane()->shown());
  EXPECT_EQ(w.list_rect().right, full_right);
}

}  // namespace

namespace {

using namespace client;
namespace fs = std::filesystem;

// A download of a listed file against the service, cancelled with one click
// of its row's cancel button, running or after a pause.
class PaneCancel : public main_wnd_test::cloud_main_wnd_fixture {
 protected:
  void Seed() override { cloud.put_file("/big.bin", logic_test::random_bytes(3'000'000, 7)); }
};

TEST_F(PaneCancel, OneClickTakesTheRowAndTheFilesAndLeavesTheItemIdle) {
  cloud.set_throttle(200'000);
  const fs::path target = dir.path() / "downloads";
  fs::create_directories(target);
  const std::string temp = (target / "big.bin.nimbo_tmp").string();
  const std::string cfg = (target / "big.bin.cfg").string();
  CRightPartWnd& pane = *wnd->transfer_pane();
  auto item_state = [&] {
    const FileItemData* d = wnd->ItemData(wnd->FindItemByName(u"big.bin", -1));
    return d ? d->state : -1;
  };
  ASSERT_EQ(item_state(), ITEM_IDLE);
  ClipEntries clip;
  clip.vstrPath = {u"big.bin"};
  clip.vFolderFlag = {0};
  clip.vSize = {3'000'000};
  for (const bool pause : {false, true}) {
    ASSERT_EQ(wnd->DownloadSelection(main_wnd_test::u(target), clip), 1);
    ASSERT_TRUE(ui_test::pump_until(
        [&] { return pane.running().GetItemCount() == 1 && fs::exists(cfg) && fs::file_size(temp) > 0; }, 30000))
        << pause;
    EXPECT_EQ(item_state(), ITEM_DOWNLOADING);
    if (pause) {
      pane.OnItemButtonClick(kRunningListId, 0, 0);
      EXPECT_EQ(item_state(), ITEM_PAUSED);
      ui_test::pump_until([] { return false; }, 500);
      EXPECT_TRUE(fs::exists(temp) && fs::exists(cfg)) << "a pause keeps what arrived";
    }
    pane.OnItemButtonClick(kRunningListId, 1, 0);
    EXPECT_EQ(pane.running().GetItemCount(), 0) << pause;
    EXPECT_EQ(item_state(), ITEM_IDLE) << pause << ": the file is on the service";
    EXPECT_TRUE(wnd->records()->List(LIST_DOWNLOADS).empty()) << pause;
    EXPECT_TRUE(ui_test::pump_until([&] { return !fs::exists(temp) && !fs::exists(cfg); }, 10000)) << pause;
    EXPECT_FALSE(fs::exists(target / "big.bin")) << pause;
    // Whatever the first click left is gone before the next round.
    for (int i = 0; i < 3 && pane.running().GetItemCount() > 0; ++i) pane.OnItemButtonClick(kRunningListId, 1, 0);
  }
}

}  // namespace
