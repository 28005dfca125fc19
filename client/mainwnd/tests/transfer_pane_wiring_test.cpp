// The transfer pane inside the main window: hidden at first, the
// transfer-list button shows it beside a narrower file list and hides it
// again; records the hub queues appear as its running rows.
#include <gtest/gtest.h>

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
