// The about, network-check and update-check popups opened by the main
// window's commands and the tip bar's message, on the headless screen with
// the recording logic of the fake host; the update check against the fake
// update service over HTTPS.
#include "client/views/about_popups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/update_check.h"
#include "client/mainwnd/tests/main_wnd_fixture.h"
#include "client/views/tishi.h"
#include "platform/bstr.h"
#include "platform/install_config.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "platform/ui/dc.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/fake_update.h"

// The tests open each popup with the message the program would use, find it by its title and then
// read its public fields and controls. Popups with a loop of their own are driven by steps on a
// timer, since the test can't act directly while that loop runs; results are therefore copied into
// locals and checked after the popup has gone. Calls into the logic are checked through the text
// lines the fake host records. The company and product given here are the texts the about box is
// expected to show.
NIMBO_PROGRAM_VERSION_TEXTS("Test Company", "Test Product");

namespace {

using namespace main_wnd_test;

// These numbers are sent as WM_COMMAND ids, so they have to stay equal to the ones the main window
// handles.
constexpr UINT kAbout = 32860;
constexpr UINT kNetCheck = 32862;
constexpr UINT kCheckUpdate = 32870;

// Gives the popup tests a program version of their own, lookups by window title and by recorded
// call, and the timer-driven way to work a modal popup.
class AboutPopups : public main_wnd_fixture {
 protected:
  void SetUp() override {
    main_wnd_fixture::SetUp();
    // An earlier test's main window left its quit message, which would end
    // the popups' own loops at once.
    ui::MSG m;
    while (ui::peek_message(&m)) {
    }
    platform::set_program_product_version(platform::product_version{1, 2, 3, 4});
  }
  void TearDown() override {
    // The version is a setting of the whole process, so it is put back for the tests that follow.
    platform::reset_program_product_version();
    main_wnd_fixture::TearDown();
  }

  template <class T>
  static T* popup(const std::u16string& title) {
    // Null means either that no window has this title or that its handler is of another type, so
    // callers assert before using the pointer.
    ui::HWND h = ui::find_window(nullptr, &title);
    return h ? dynamic_cast<T*>(ui::get_window_handler(h)) : nullptr;
  }
  // Compares the whole recorded line, arguments included; count_of is the one to use when only the
  // start is known.
  bool called(const std::string& line) {
    for (const std::string& c : host->calls())
      if (c == line) return true;
    return false;
  }
  int count_of(const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, so "UploadDetectReport"
    // counts "UploadDetectReport 7 text" but not a line that has the word further on.
    for (const std::string& c : host->calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }
  // Runs `steps` while the popup's own loop runs; true once its window is gone.
  static bool run_modal(ui::HWND popup_window, std::vector<std::function<void()>> steps) {
    steps.push_back([popup_window] {
      // A popup the steps left open must not hold the test in its loop.
      if (ui::is_window(popup_window)) ui::post_message(popup_window, ui::WM_CLOSE, 0, 0);
    });
    const ui::UINT_PTR timer = ui_test::run_steps_from_timer(std::move(steps), 30);
    // The limit has to exceed the time the steps take. The longest lists here have 500 polls at an
    // interval of 30, which is 15000, so the closing step still comes before 20000.
    const bool gone = ui_test::pump_until([popup_window] { return !ui::is_window(popup_window); }, 20000);
    // The popup may close before the steps are used up. The steps refer to locals of the calling
    // test, so the timer must not fire again after this returns.
    ui::kill_timer(nullptr, timer);
    return gone;
  }
  // Steps that try `act` on every tick (for at most `ticks`) until it answers true.
  static void add_polls(std::vector<std::function<void()>>& steps, std::function<bool()> act, int ticks) {
    // The flag is shared by all the steps added here, so once one of them succeeds the others do
    // nothing and `act` isn't run again on a closed popup.
    auto finished = std::make_shared<bool>(false);
    for (int i = 0; i < ticks; ++i)
      steps.push_back([finished, act] {
        if (!*finished) *finished = act();
      });
  }
  static void report(const std::u16string& text) {
    // The length is passed explicitly, so an empty text still becomes a valid string of length 0
    // and not a null one.
    BSTR b = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    bound_event_sink()->OnNetCheckReport(b);
    // The string is freed as soon as the sink returns, so the sink has to copy what it wants to
    // keep.
    SysFreeString(b);
  }
};

TEST_F(AboutPopups, TheAboutBoxShowsTheProgramAndClosesWhenTheUserTurnsAway) {
  CMainWnd& w = make();
  // send_message returns after the command was handled, so the popup can be looked up on the next
  // line without pumping.
  ui::send_message(w.hwnd(), ui::WM_COMMAND, kAbout, 0);
  auto* about = popup<CNimboAboutWnd>(u"关于");
  ASSERT_TRUE(about);
  // The handle is kept separately because the waits below ask about the window after it may have
  // gone, when the object pointer can't be relied on.
  const ui::HWND h = about->hwnd();
  EXPECT_EQ(about->product_name, u"Test Product");
  EXPECT_EQ(about->company_name, u"Test Company");
  EXPECT_EQ(about->product_version, u"1.2.3");
  ui::RECT r, main;
  ui::get_window_rect(h, &r);
  ui::get_window_rect(w.hwnd(), &main);
  EXPECT_EQ(r.width(), 520);
  EXPECT_EQ(r.height(), 280);
  // The box is centred across the main window: with a main window 920 wide it would start (920 -
  // 520) / 2 = 200 from the left edge.
  EXPECT_EQ(r.left, main.left + (main.width() - 520) / 2);
  EXPECT_EQ(ui::get_active_window(), h);
  // Not modal: the main window stays usable.
  EXPECT_TRUE(ui::is_window_enabled(w.hwnd()));
  // Handling what is pending proves that opening the box doesn't itself cause the deactivation
  // that closes it.
  ui_test::pump_pending();
  EXPECT_TRUE(ui::is_window(h));

  // Activating another window of the program closes it.
  ui::set_active_window(w.hwnd());
  EXPECT_TRUE(ui_test::pump_until([h] { return !ui::is_window(h); }));

  // Its OK button closes it too.
  ui::send_message(w.hwnd(), ui::WM_COMMAND, kAbout, 0);
  about = popup<CNimboAboutWnd>(u"关于");
  ASSERT_TRUE(about);
  const ui::HWND h2 = about->hwnd();
  ui::post_message(h2, ui::WM_COMMAND, ui::IDOK, 0);
  EXPECT_TRUE(ui_test::pump_until([h2] { return !ui::is_window(h2); }));
}

TEST_F(AboutPopups, NetworkCheckFromTheMenuWaitsForItsStartAndStopsWhenClosedEarly) {
  CMainWnd& w = make();
  // Creating the window may have recorded calls, so the counts below start from an empty list.
  host->clear_calls();
  ui::send_message(w.hwnd(), ui::WM_COMMAND, kNetCheck, 0);
  auto* check = popup<CNetCheckWnd>(u"网络监测");
  ASSERT_TRUE(check);
  const ui::HWND h = check->hwnd();
  // Opened from the menu, the check is idle: the start button shows, the report button is hidden
  // and nothing has been asked of the logic.
  EXPECT_EQ(check->start_count, 0);
  ASSERT_TRUE(check->buttons.FindButton(ID_NETCHECK_START));
  EXPECT_TRUE(check->buttons.FindButton(ID_NETCHECK_START)->visible());
  EXPECT_FALSE(check->buttons.FindButton(ui::IDOK)->visible());
  EXPECT_EQ(check->buttons.FindButton(ui::IDOK)->text, u"立即上报");
  EXPECT_EQ(count_of("StartNetCheck"), 0);

  bool parent_disabled = false, started = false, start_hidden = false;
  // The steps run on separate ticks, so the start command posted by the second has been handled
  // when the third looks at the state. The third only stores what it sees, and the checks follow
  // once the loop has ended.
  ASSERT_TRUE(run_modal(h, {
                               [&] { parent_disabled = !ui::is_window_enabled(w.hwnd()); },
                               [&] { ui::post_message(h, ui::WM_COMMAND, ID_NETCHECK_START, 0); },
                               [&] {
                                 started = called("StartNetCheck") && check->start_count == 1 && check->waiting == 1;
                                 start_hidden = !check->buttons.FindButton(ID_NETCHECK_START)->visible();
                               },
                               [&] { ui::post_message(h, ui::WM_CLOSE, 0, 0); },
                           }));
  EXPECT_TRUE(parent_disabled);
  EXPECT_TRUE(started);
  EXPECT_TRUE(start_hidden);
  // Closing while `waiting` is 1 has to stop the diagnosis exactly once; the next test shows that
  // no stop is sent when the report has already arrived.
  EXPECT_EQ(count_of("StopNetCheck"), 1) << "closed while the diagnosis ran";
  EXPECT_EQ(net_check_window(), nullptr);
  EXPECT_TRUE(ui::is_window_enabled(w.hwnd()));
  // A report that comes after the window went is dropped.
  report(u"late");
  // Pumping gives a wrongly accepted report the chance to be handled; without it the count of 0
  // would prove nothing.
  ui_test::pump_pending();
  EXPECT_EQ(count_of("UploadDetectReport"), 0);
}

TEST_F(AboutPopups, NetworkCheckFromTheTipLinkStartsAtOnceAndSendsANonEmptyReport) {
  CMainWnd& w = make();
  // Both rows go through the same steps and differ only in the report text; `sent` says whether OK
  // should upload it.
  struct row {
    const char* name;
    std::u16string report;
    bool sent;
  } rows[] = {
      {"a report", u"dns ok\r\ndownload 120 KB/s", true},
      {"an empty report", u"", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    host->clear_calls();
    // As the tip bar's link posts it; the popup's loop runs after this.
    ui::send_message(w.hwnd(), WM_SHOW_NETCHECK, 0, 0);
    auto* check = popup<CNetCheckWnd>(u"网络监测");
    ASSERT_TRUE(check);
    const ui::HWND h = check->hwnd();
    // Read while the popup exists, because the upload line is checked after it has closed.
    const int64_t id = check->request_id;
    bool started = false, shown = false, button = false;
    std::u16string in_edit;
    ASSERT_TRUE(run_modal(h, {
                                 [&] {
                                   // No start command is posted here: the first tick must already
                                   // find one start made and this window registered as the current
                                   // check.
                                   started = called("StartNetCheck") && check->start_count == 1 &&
                                             net_check_window() == h;
                                   report(r.report);
                                 },
                                 [&] {
                                   shown = check->waiting == 0 && ui::is_window_visible(check->report_edit.hwnd());
                                   in_edit = ui::get_window_text(check->report_edit.hwnd());
                                   button = check->buttons.FindButton(ui::IDOK)->visible();
                                   // OK closes the popup for both rows. The empty report still
                                   // gets a visible edit and button, but nothing is uploaded for
                                   // it.
                                   ui::post_message(h, ui::WM_COMMAND, ui::IDOK, 0);
                                 },
                             }));
    EXPECT_TRUE(started);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(button);
    EXPECT_EQ(in_edit, r.report);
    EXPECT_EQ(count_of("UploadDetectReport"), r.sent ? 1 : 0);
    if (r.sent) {
      // The recorded line holds the request id from the start and the text with its line break
      // unchanged, so this also shows that the upload belongs to this check.
      EXPECT_TRUE(called("UploadDetectReport " + std::to_string(id) + " " + platform::utf16_to_utf8(r.report)));
    }
    EXPECT_EQ(count_of("StopNetCheck"), 0) << "the report had come";
  }
}

// Adds a fake update service and a program file of known version, so that the manifest alone
// decides what the popup offers.
class UpdatePopup : public AboutPopups {
 protected:
  void SetUp() override {
    AboutPopups::SetUp();
    // The installed client the manifest is compared with states 1.0.0.0.
    fs::copy_file(FIXTURE_PROGRAM_V1, host.module_path().substr(0, host.module_path().rfind('/')) + "/Nimbo_Oru",
                  fs::copy_options::overwrite_existing);
  }
  update_source source() const { return {update.base_url(), cloud.ca_file().string()}; }

  // The order of these three matters: the cloud is built on the folder and the update service on
  // the cloud, and they are destroyed in reverse.
  nimbo_test::temp_dir service_dir;
  nimbo_test::fake_cloud cloud{{service_dir.path()}};
  nimbo_test::fake_update_service update{cloud};
};

TEST_F(UpdatePopup, ShowsTheAvailableVersionOrTheUpToDateTextAndStartsTheUpdater) {
  CMainWnd& w = make();
  const std::string notes_xml = R"(<version no="1.0.3.0" pubdate="2024-05-01"><function method="add" description="快"/></version>)";
  // `offered` is the expected outcome and `press_while_checking` picks the flow: either wait for
  // the answer and then press OK, or press OK while the check is held back.
  struct row {
    const char* name;
    std::string manifest;  // empty: the check fails
    bool offered;
    bool press_while_checking;
  } rows[] = {
      {"manual", R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod="manual">)" + notes_xml + "</versions>",
       true, false},
      {"before use", R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod="mustbeforerun"/>)", true, false},
      {"forced shows up to date", R"(<versions latest="1.0.3.0" minvalidversion="1.0.0.0" updatemethod="mustupdate"/>)",
       false, false},
      {"same version", R"(<versions latest="1.0.0.0" updatemethod="manual"/>)", false, false},
      {"failed check", "", false, false},
      {"OK while checking", R"(<versions latest="1.0.3.0" updatemethod="manual"/>)", false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    update.set_manifest(r.manifest);
    // An empty manifest stands for a failing service: the next request under the update path is
    // answered with 503.
    if (r.manifest.empty()) cloud.fail_next(1, 503, "", "/update/");
    std::atomic<int> launches{0};
    // The gate starts open except in the row that presses OK early. It is shared with the check,
    // which holds its own reference and may still be running when the row ends, and it is opened
    // after the popup has closed so that the held check can finish.
    auto release = std::make_shared<std::atomic<bool>>(!r.press_while_checking);
    auto check = [release, s = source()](std::u16string& notes, std::u16string& version) {
      while (!*release) std::this_thread::yield();
      return check_client_update(s, notes, version);
    };
    // The launcher counts its calls and reports success; the count is atomic, so it doesn't matter
    // which thread calls it.
    auto* popup_wnd = OpenUpdateCheckWnd(w.hwnd(), check, [&] { return ++launches > 0; });
    ASSERT_TRUE(popup_wnd);
    const ui::HWND h = popup_wnd->hwnd();
    EXPECT_EQ(ui::get_window_text(h), u"云帆Oru升级");
    EXPECT_EQ(popup_wnd->checking, 1);
    bool answered = false;
    int up_to_date = -1;
    std::u16string version, notes, caption;
    std::vector<std::function<void()>> steps;
    if (r.press_while_checking) {
      steps.push_back([&] { ui::post_message(h, ui::WM_COMMAND, ui::IDOK, 0); });
    } else {
      add_polls(
          steps,
          [&] {
            // Checking still 1 with up_to_date still 0 is the state right after opening, so the
            // poll waits until either of them changes.
            if (popup_wnd->checking == 1 && popup_wnd->up_to_date == 0) return false;
            answered = true;
            up_to_date = popup_wnd->up_to_date;
            version = popup_wnd->available_version;
            // The notes are taken only from a visible edit, so an empty string below also covers a
            // popup that hides it.
            if (ui::is_window_visible(popup_wnd->notes_edit.hwnd()))
              notes = ui::get_window_text(popup_wnd->notes_edit.hwnd());
            caption = popup_wnd->buttons.FindButton(ui::IDOK)->text;
            ui::post_message(h, ui::WM_COMMAND, ui::IDOK, 0);
            return true;
          },
          500);
    }
    ASSERT_TRUE(run_modal(h, std::move(steps)));
    *release = true;
    if (r.press_while_checking) {
      // Pressing OK early doesn't wait for an answer, so none of the values the polls would have
      // collected exist in this row.
      EXPECT_EQ(launches, 1) << "OK while checking starts the updater";
      continue;
    }
    EXPECT_TRUE(answered);
    // A failed check and a forced update both end in the same state as no newer version: up to
    // date, and OK starts nothing.
    EXPECT_EQ(up_to_date, r.offered ? 0 : 1);
    EXPECT_EQ(launches, r.offered ? 1 : 0);
    if (r.offered) {
      EXPECT_EQ(version, u"1.0.3");
      EXPECT_EQ(caption, u"立即升级");
      EXPECT_NE(notes.find(u"当前最新版本是1.0.3.0"), std::u16string::npos) << platform::utf16_to_utf8(notes);
    } else {
      EXPECT_TRUE(version.empty());
      EXPECT_TRUE(notes.empty());
    }
  }
}

// The installation's own check: without an update address nothing is
// checked and the popup says so; with one and nothing newer it is up to date.
TEST_F(UpdatePopup, SaysNoCheckWasMadeWithoutAnUpdateAddress) {
  CMainWnd& w = make();
  // The manifest offers the installed version itself, so the second row can reach the service and
  // still find nothing newer.
  update.set_manifest(R"(<versions latest="1.0.0.0" updatemethod="manual"/>)");
  struct row {
    const char* name;
    std::string ini;
    std::u16string text;
  } rows[] = {
      {"no update_url", "[install]\n", u"无法检查更新：安装中没有设置更新地址。"},
      {"update_url, nothing newer",
       "[install]\nupdate_url=" + update.base_url() + "nimboupdate_flax.xml\nca_file=" + cloud.ca_file().string() + "\n",
       u"你的Oru已经是最新版本，无需更新啦~~"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    nimbo_test::temp_dir install;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the install folder is set to it.
    std::ofstream(install.path() / platform::INSTALL_CONFIG_FILE) << r.ini;
    platform::set_install_folder(install.path().string());
    int launches = 0;
    // No check function is passed, so the popup makes its own from the install folder set above.
    auto* popup_wnd = OpenUpdateCheckWnd(w.hwnd(), nullptr, [&] { return ++launches > 0; });
    ASSERT_TRUE(popup_wnd);
    const ui::HWND h = popup_wnd->hwnd();
    std::u16string text;
    int client_width = 0;
    // The font is held here because the text is measured after the popup has closed.
    const ui::font_ptr popup_wnd_font = popup_wnd->window_font;
    std::vector<std::function<void()>> steps;
    add_polls(
        steps,
        [&] {
          // Both rows end with this flag set, so it serves as the sign that the state is final;
          // only the text tells them apart.
          if (!popup_wnd->up_to_date) return false;
          text = popup_wnd->StateText();
          ui::RECT client{};
          ui::get_client_rect(h, &client);
          client_width = client.right - client.left;
          ui::post_message(h, ui::WM_COMMAND, ui::IDOK, 0);
          return true;
        },
        500);
    const bool closed = run_modal(h, std::move(steps));
    // This comes before the assertion, which leaves the test on failure; otherwise the setting
    // would go on naming a temporary folder that is removed.
    platform::set_install_folder("");
    ASSERT_TRUE(closed);
    EXPECT_EQ(platform::utf16_to_utf8(text), platform::utf16_to_utf8(r.text));
    EXPECT_EQ(launches, 0);
    // The line fits the popup in its own face.
    ui::memory_dc m(1, 1);
    m.select_font(popup_wnd_font);
    // The text must leave more than 20 of the client width free: in a client area 300 wide it has
    // to be narrower than 280.
    EXPECT_LT(m.text_extent(r.text).cx, client_width - 20);
  }
}

// A check still running when the main window goes is waited for there
// (within a limit), not left running into the program's end.
TEST_F(UpdatePopup, TheExitWaitsForACheckStillRunning) {
  CMainWnd& w = make();
  update.set_manifest(R"(<versions latest="1.0.0.0" updatemethod="manual"/>)");
  // Both flags are shared with the check's thread: `gate` holds the check back, and `finished` is
  // set only after the service has been asked.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto check = [gate, finished, s = source()](std::u16string& notes, std::u16string& version) {
    while (!*gate) std::this_thread::yield();
    const int decision = check_client_update(s, notes, version);
    *finished = true;
    return decision;
  };
  ASSERT_TRUE(OpenUpdateCheckWnd(w.hwnd(), check, [] { return true; }));
  EXPECT_FALSE(WaitUpdateChecks(20)) << "the check is held";
  *gate = true;
  // The gate is opened before the main window is destroyed; with it still closed the exit could
  // only run into its time limit.
  wnd.reset();
  EXPECT_TRUE(*finished) << "the exit waited for the check";
  // With a limit of 0 there is no time to wait, so true means that no check was left running.
  EXPECT_TRUE(WaitUpdateChecks(0)) << "and joined it";
}

}  // namespace
