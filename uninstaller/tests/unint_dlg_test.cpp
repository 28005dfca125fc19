// The uninstaller's dialog on the headless window layer, driven by real
// (injected) clicks and keys over a temp installation: the reasons table, the
// progress animation, the running client, the pages of a whole run, closing,
// and a second start bringing the first to the front.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/kit/tests/skin_table_check.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"
#include "uninstaller/tests/uninstall_fixture.h"
#include "uninstaller/unint_app.h"
#include "uninstaller/unint_dlg.h"

using namespace uninstaller;
using uninstall_test::installation;
using uninstall_test::listing;
namespace fs = std::filesystem;

namespace {

ui::POINT centre(const ui::RECT& r) { return ui::POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

std::set<UINT> visible_ids(const CnimboCloudUnintDlg& d) {
  std::set<UINT> ids;
  for (int i = 0; i < d.buttons().GetCount(); ++i)
    if (d.buttons().GetAt(i)->visible()) ids.insert(d.buttons().GetAt(i)->command_id);
  return ids;
}

const ui::RECT& button_rect(const CnimboCloudUnintDlg& d, UINT id) { return d.buttons().FindButton(id)->rect; }

// The boxes the dialog asks, answered in turn by `answers` (IDOK when used up).
struct boxes {
  boxes() {
    ui::set_headless_message_box([this](const std::u16string& text, const std::u16string& caption, UINT flags) {
      texts.push_back(text);
      captions.push_back(caption);
      if (on_box) on_box();
      if (answers.empty()) return ui::IDOK;
      const int a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
  }
  ~boxes() { ui::set_headless_message_box(nullptr); }
  std::vector<std::u16string> texts;
  std::vector<std::u16string> captions;
  std::vector<int> answers;
  std::function<void()> on_box;
};

class uninstall_dialog : public ::testing::Test {
 protected:
  void SetUp() override { ui::init_headless(ui::SIZE{1280, 1024}); }
  void TearDown() override { ui_test::pump_pending(); }

  dialog_options options(uint32_t finish_delay_ms = 0) {
    dialog_options o;
    o.uninstall.finish_delay_ms = finish_delay_ms;
    o.client_running = [this] { return client_running; };
    o.own_folder = inst.install.string();
    return o;
  }
  // Where the dialog shows its point `p` on the screen.
  static ui::POINT on_screen(const CnimboCloudUnintDlg& d, ui::POINT p) {
    ui::RECT at;
    ui::get_window_rect(d.hwnd(), &at);
    return ui::POINT{at.left + p.x, at.top + p.y};
  }
  // A click where the dialog shows the point, then what it posted.
  static void click(const CnimboCloudUnintDlg& d, ui::POINT p) {
    ui::headless::click(on_screen(d, p));
    ui_test::pump_pending();
  }

  installation inst;
  bool client_running = false;
};

TEST_F(uninstall_dialog, TheReasonsTable) {
  CnimboCloudUnintDlg d(options());
  ASSERT_TRUE(d.Create());
  ui::show_window(d.hwnd(), ui::SW_SHOW);
  ui::RECT at;
  ui::get_window_rect(d.hwnd(), &at);
  // Centred on the screen's work area.
  const ui::RECT area = ui::get_work_area();
  EXPECT_EQ(at, ui::make_rect(area.left + (area.width() - 674) / 2, area.top + (area.height() - 444) / 2, 674, 444));
  EXPECT_GT(at.left, area.left);
  EXPECT_GT(at.top, area.top);
  EXPECT_EQ(ui::get_window_text(d.hwnd()), u"云帆Oru卸载");
  // Reason 0 at the start: "直接卸载" and "继续使用" are not offered.
  EXPECT_EQ(d.reason(), 0);
  EXPECT_EQ(visible_ids(d), (std::set<UINT>{ID_CANCEL, ID_MINIMIZE, ID_REASON_SPEED, ID_REASON_OTHER, ID_FEEDBACK}));

  struct row {
    UINT click;  // the reason button pressed
    int reason;
    std::set<UINT> shown;
    ui::RECT speed, other, other_button;
  };
  const std::set<UINT> always{ID_CANCEL, ID_MINIMIZE};
  const row rows[] = {
      {ID_REASON_SPEED, 1, {ID_REASON_SPACE, ID_REASON_OTHER, ID_UNINSTALL, ID_KEEP_USING},
       {56, 156, 380, 240}, {56, 257, 380, 301}, {56, 257, 380, 301}},
      {ID_REASON_OTHER, 2, {ID_REASON_SPACE, ID_REASON_SPEED, ID_UNINSTALL, ID_KEEP_USING},
       {56, 156, 380, 200}, {56, 216, 380, 300}, {56, 216, 380, 260}},
      {ID_REASON_SPACE, 0, {ID_REASON_SPEED, ID_REASON_OTHER, ID_FEEDBACK},
       {56, 156, 380, 200}, {56, 216, 380, 260}, {56, 216, 380, 260}},
      {ID_REASON_OTHER, 2, {ID_REASON_SPACE, ID_REASON_SPEED, ID_UNINSTALL, ID_KEEP_USING},
       {56, 156, 380, 200}, {56, 216, 380, 300}, {56, 216, 380, 260}},
      {ID_REASON_SPEED, 1, {ID_REASON_SPACE, ID_REASON_OTHER, ID_UNINSTALL, ID_KEEP_USING},
       {56, 156, 380, 240}, {56, 257, 380, 301}, {56, 257, 380, 301}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.click);
    click(d, centre(button_rect(d, r.click)));
    EXPECT_EQ(d.reason(), r.reason);
    std::set<UINT> shown = r.shown;
    shown.insert(always.begin(), always.end());
    EXPECT_EQ(visible_ids(d), shown);
    EXPECT_EQ(d.reason_rect(0), (ui::RECT{56, 96, 380, 140}));
    EXPECT_EQ(d.reason_rect(1), r.speed);
    EXPECT_EQ(d.reason_rect(2), r.other);
    EXPECT_EQ(button_rect(d, ID_REASON_OTHER), r.other_button);
    EXPECT_EQ(d.state(), 0);
  }
  // A press that starts on one reason and ends on another chooses nothing.
  const ui::POINT from = on_screen(d, centre(button_rect(d, ID_REASON_SPACE)));
  const ui::POINT to = on_screen(d, centre(button_rect(d, ID_REASON_OTHER)));
  ui::headless::mouse_button(from, 0, true);
  ui::headless::mouse_move(to);
  ui::headless::mouse_button(to, 0, false);
  ui_test::pump_pending();
  EXPECT_EQ(d.reason(), 1);
}

TEST_F(uninstall_dialog, APressOutsideThePagesButtonsDragsTheWindow) {
  CnimboCloudUnintDlg d(options(500));
  ASSERT_TRUE(d.Create());
  ui::show_window(d.hwnd(), ui::SW_SHOW);
  const auto drag = [&](ui::POINT from) {
    ui::RECT before;
    ui::get_window_rect(d.hwnd(), &before);
    const ui::POINT screen{before.left + from.x, before.top + from.y};
    const ui::POINT to{screen.x + 30, screen.y + 20};
    // Step by step, so the moves reach the move loop the press starts.
    ui_test::run_steps_from_timer({[=] { ui::headless::mouse_button(screen, 0, true); },
                                   [=] { ui::headless::mouse_move(to); },
                                   [=] { ui::headless::mouse_button(to, 0, false); }});
    EXPECT_TRUE(ui_test::pump_until([] { return ui_test::steps_left() == 0; }));
    ui_test::pump_pending();
    ui::RECT after;
    ui::get_window_rect(d.hwnd(), &after);
    return ui::POINT{after.left - before.left, after.top - before.top};
  };
  // Page 0: every button's place is a button, hidden or not.
  EXPECT_EQ(drag(ui::POINT{300, 20}), (ui::POINT{30, 20}));
  EXPECT_EQ(drag(centre(button_rect(d, ID_KEEP_USING))), (ui::POINT{0, 0}));
  click(d, centre(button_rect(d, ID_REASON_SPEED)));
  ui::RECT at;
  ui::get_window_rect(d.hwnd(), &at);
  ui::headless::click(ui::POINT{at.left + 534, at.top + 361});
  ui_test::pump_pending();
  ASSERT_EQ(d.state(), 1);
  // Page 1: only the close button's place is not for dragging.
  EXPECT_EQ(drag(centre(button_rect(d, ID_REASON_SPACE))), (ui::POINT{30, 20}));
  EXPECT_EQ(drag(centre(button_rect(d, ID_CANCEL))), (ui::POINT{0, 0}));
  ASSERT_TRUE(ui_test::pump_until([&] { return d.state() == 2; }, 20000));
}

TEST(UninstallProgress, TheBarCatchesUpByATenthThenByThirds) {
  // From 0 towards 1: 0.1 per tick while the gap exceeds 0.3, then a third.
  std::vector<float> shown{0.0f};
  for (int i = 0; i < 10; ++i) shown.push_back(NextShownProgress(shown.back(), 1.0f));
  const float expected[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.86667f, 0.91111f};
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i], expected[i], 1e-4) << i;
  float s = 0.0f;
  for (int i = 0; i < 200; ++i) {
    s = NextShownProgress(s, 0.36f);
    ASSERT_LE(s, 0.36f);
  }
  EXPECT_NEAR(s, 0.36f, 1e-4);
  // A real progress behind the shown one moves nothing.
  EXPECT_EQ(NextShownProgress(0.5f, 0.4f), 0.5f);
}

TEST_F(uninstall_dialog, AWholeRunThroughTheThreePages) {
  // The steps wait at their first progress until the close attempts are
  // made: the run is still going whatever the machine's speed.
  auto go = std::make_shared<platform::event>(true, false);
  dialog_options o = options(300);
  o.uninstall.on_progress = [go](float) { go->wait(20000); };
  CnimboCloudUnintDlg d(std::move(o));
  ASSERT_TRUE(d.Create());
  ui::show_window(d.hwnd(), ui::SW_SHOW);
  click(d, centre(button_rect(d, ID_REASON_OTHER)));
  click(d, centre(button_rect(d, ID_UNINSTALL)));
  EXPECT_EQ(d.state(), 1);
  EXPECT_EQ(visible_ids(d), (std::set<UINT>{ID_CANCEL, ID_MINIMIZE}));

  // Closing is ignored while it runs: the close button, the window
  // manager's request, Esc and Alt+F4 alike.
  click(d, centre(button_rect(d, ID_CANCEL)));
  ui::post_message(d.hwnd(), ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
  ui::headless::press_key(ui::VK_ESCAPE);
  ui::headless::key(ui::VK_MENU, true);
  ui::headless::press_key(0x73);  // F4
  ui::headless::key(ui::VK_MENU, false);
  ui_test::pump_pending();
  EXPECT_FALSE(d.ended());
  EXPECT_TRUE(ui::is_window(d.hwnd()));
  go->set();

  // The bar moves on the timer, never past the real progress.
  float last = 0.0f;
  ASSERT_TRUE(ui_test::pump_until(
      [&] {
        if (d.state() == 2) return true;
        EXPECT_LE(d.shown_progress(), g_realProgress.load() + 1e-6f);
        EXPECT_GE(d.shown_progress(), last);
        last = d.shown_progress();
        return false;
      },
      20000));
  EXPECT_GT(last, 0.0f);
  EXPECT_EQ(d.state(), 2);
  EXPECT_FLOAT_EQ(d.shown_progress(), 1.01f);
  EXPECT_EQ(visible_ids(d), (std::set<UINT>{ID_CANCEL, ID_MINIMIZE, ID_FINISH}));
  EXPECT_FALSE(inst.suite_key());
  EXPECT_EQ(listing(inst.install), "unsetup ");
  EXPECT_TRUE(fs::exists(inst.desktop / DesktopEntryFileName("云帆Oru.lnk")));

  click(d, centre(button_rect(d, ID_FINISH)));
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.result(), ui::IDOK);
  EXPECT_FALSE(fs::exists(inst.install));
  EXPECT_FALSE(fs::exists(inst.desktop / DesktopEntryFileName("云帆Oru.lnk")));
  EXPECT_TRUE(inst.neighbours_intact());
}

TEST_F(uninstall_dialog, ARunningClientRemovesNothing) {
  // At the start: Retry asks again while the client runs, and the dialog
  // goes on once it has ended.
  boxes b;
  b.answers = {ui::IDRETRY, ui::IDRETRY};
  b.on_box = [&] { client_running = b.texts.size() < 2; };
  client_running = true;
  bool real_test = false;
  dialog_options o = options();
  o.client_running = [&] { return client_running || (real_test && IsClientRunning()); };
  CnimboCloudUnintDlg d(o);
  ASSERT_TRUE(d.Create());
  ASSERT_EQ(b.texts.size(), 2u);
  EXPECT_EQ(b.texts[0], CLIENT_RUNNING_AT_START);
  EXPECT_EQ(b.captions[0], u"云帆Oru");
  ui::show_window(d.hwnd(), ui::SW_SHOW);
  click(d, centre(button_rect(d, ID_REASON_SPEED)));

  // At the uninstallation, a real process of the client's name: an
  // information box, and nothing else happens.
  const fs::path program = inst.root / "bin" / "Nimbo_Oru";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  auto client = platform::child_process::spawn({program.string(), "30"});
  ASSERT_TRUE(client);
  ASSERT_TRUE(ui_test::pump_until([] { return IsClientRunning(); }));
  real_test = true;
  b.texts.clear();
  click(d, centre(button_rect(d, ID_UNINSTALL)));
  ASSERT_EQ(b.texts.size(), 1u);
  EXPECT_EQ(b.texts[0], CLIENT_RUNNING_AT_UNINSTALL);
  EXPECT_EQ(d.state(), 0);
  ui_test::pump_pending();
  EXPECT_TRUE(inst.suite_key());
  EXPECT_TRUE(inst.run_value());
  EXPECT_TRUE(fs::exists(inst.install / "Nimbo_Oru"));
  EXPECT_TRUE(fs::exists(inst.data_root / ACCOUNT_FILE));
  platform::terminate_process(client->pid());
  client->wait(5000);
}

TEST_F(uninstall_dialog, CancelAtTheStartAndClosingOnPageZeroRemoveNothing) {
  {
    boxes b;
    b.answers = {ui::IDCANCEL};
    client_running = true;
    CnimboCloudUnintDlg d(options());
    EXPECT_EQ(d.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(b.texts.size(), 1u);
    client_running = false;
  }
  CnimboCloudUnintDlg d(options());
  ASSERT_TRUE(d.Create());
  ui::show_window(d.hwnd(), ui::SW_SHOW);
  // Keys never close it; the window manager's close request does.
  ui::headless::press_key(ui::VK_ESCAPE);
  ui::headless::press_key(ui::VK_RETURN);
  ui_test::pump_pending();
  EXPECT_FALSE(d.ended());
  ui::post_message(d.hwnd(), ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
  ui_test::pump_pending();
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.result(), ui::IDCANCEL);
  EXPECT_TRUE(inst.suite_key());
  EXPECT_NE(listing(inst.install), "unsetup ");
}

TEST_F(uninstall_dialog, ASecondStartBringsTheFirstToTheFrontAndLeaves) {
  boxes b;
  CnimboCloudUnintApp first(options());
  ASSERT_TRUE(first.TakeInstance());
  CnimboCloudUnintDlg d(options());
  ASSERT_TRUE(d.Create());
  ui::show_window(d.hwnd(), ui::SW_SHOW);
  EXPECT_TRUE(d.watching());
  ui::show_window(d.hwnd(), ui::SW_MINIMIZE);
  ASSERT_TRUE(ui::is_iconic(d.hwnd()));

  CnimboCloudUnintApp second(options());
  EXPECT_FALSE(second.InitInstance());
  EXPECT_EQ(second.result(), -1);  // no dialog of its own
  ASSERT_EQ(b.texts.size(), 1u);
  EXPECT_EQ(b.texts[0], ANOTHER_INSTANCE_TEXT);
  EXPECT_TRUE(ui_test::pump_until([&] { return !ui::is_iconic(d.hwnd()) && ui::get_foreground_window() == d.hwnd(); }));
  // Closed, it watches no more.
  ui::post_message(d.hwnd(), ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
  ui_test::pump_pending();
  EXPECT_FALSE(d.watching());
}

TEST(UninstallResources, PicturesAndIconAreEmbeddedAtTheirSizes) {
  ui::init_headless(ui::SIZE{1280, 1024});
  auto rows = skin_check::read_table(NIMBO_SKIN_TABLE);
  EXPECT_EQ(skin_check::expect_manifest_embedded(rows, NIMBO_UNINSTALLER_MANIFEST), 42);
}

}  // namespace
