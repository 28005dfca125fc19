// Message queues: ordering of posts and sends within and across threads,
// sends that cross without deadlock, payload ownership around destroyed
// windows, timers on a fake clock, quit, modal and popup loops.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"

using namespace ui;

namespace {

// What a test's `on` answers to leave a message to the default handling.
constexpr LRESULT kDefault = -12345;

// A window whose procedure logs what it receives.
struct logging_window : window_base {
  // Not owned. Each test declares its log before the window, so the log outlives it. Several
  // windows may share one log, which then records the order across all of them.
  std::vector<std::string>* log;
  explicit logging_window(std::vector<std::string>* l, const char16_t* title = u"w") : log(l) {
    register_class(window_class{u"ui_test_log", nullptr, CS_DBLCLKS, nullptr, 0xFFFFFFFF});
    create(u"ui_test_log", 0, WS_POPUP, make_rect(10, 10, 100, 80), nullptr, title);
  }
  // Optional per-test handler. It runs after the logging in on_message, so a message it answers
  // itself still shows up in the log.
  std::function<LRESULT(UINT, WPARAM, LPARAM)> on;
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp) override {
    // Entries read "offset from WM_USER:wParam", so WM_USER + 3 sent with wParam 3 logs "3:3".
    // Messages below WM_USER stay out of the log, except timers, so the exact comparisons are not
    // upset by system messages.
    if (msg >= WM_USER) log->push_back(std::to_string(msg - WM_USER) + ":" + std::to_string(wp));
    if (msg == WM_TIMER) log->push_back("timer " + std::to_string(wp));
    if (on) {
      LRESULT r = on(msg, wp, lp);
      if (r != kDefault) return r;
    }
    return window_base::on_message(msg, wp, lp);
  }
};

}  // namespace

TEST(ui_queue, PostedAndSentMessagesKeepTheirOrderOnOneThread) {
  std::vector<std::string> log;
  logging_window w(&log);
  ASSERT_TRUE(post_message(w.hwnd(), WM_USER + 1, 1, 0));
  ASSERT_TRUE(post_message(w.hwnd(), WM_USER + 2, 2, 0));
  // A send on the window's own thread is a direct call, ahead of the posts.
  EXPECT_EQ(send_message(w.hwnd(), WM_USER + 3, 3, 0), 0);
  ASSERT_TRUE(post_message(nullptr, WM_USER + 4, 4, 0));  // thread message
  MSG m;
  std::vector<UINT> seen;
  // The range keeps system messages out of the loop. The thread message has no window, so it is
  // counted in `seen` but its dispatch adds nothing to the log.
  while (peek_message(&m, nullptr, WM_USER, WM_USER + 100, PM_REMOVE)) {
    seen.push_back(m.message);
    dispatch_message(&m);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"3:3", "1:1", "2:2"}));
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 4}));
}

TEST(ui_queue, FiltersTakeTheirMessagesAndLeaveTheRest) {
  std::vector<std::string> log;
  logging_window a(&log), b(&log);
  post_message(a.hwnd(), WM_USER + 1, 0, 0);
  post_message(b.hwnd(), WM_USER + 2, 0, 0);
  post_message(nullptr, WM_USER + 3, 0, 0);
  MSG m;
  // The post for `a` is older, yet the window filter passes over it and leaves it queued. A
  // message range of 0, 0 means no limit on the message number.
  ASSERT_TRUE(peek_message(&m, b.hwnd(), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);
  ASSERT_TRUE(peek_message(&m, HWND_THREAD_ONLY, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 3);
  EXPECT_FALSE(peek_message(&m, nullptr, WM_USER + 5, WM_USER + 9, PM_REMOVE));
  // PM_NOREMOVE only looks, so the next call must find the same message again and the one after
  // that an empty queue.
  ASSERT_TRUE(peek_message(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 1);
  ASSERT_TRUE(peek_message(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(peek_message(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(ui_queue, CrossThreadSendsAreAnsweredInOrderWithPostsInterleaved) {
  std::vector<std::string> log;
  logging_window w(&log);
  // The base class logs before calling this, so answering here does not hide the message. The two
  // sends come back as 2 * 10 = 20 and 4 * 10 = 40.
  w.on = [](UINT msg, WPARAM wp, LPARAM) -> LRESULT { return msg >= WM_USER ? static_cast<LRESULT>(wp * 10) : kDefault; };
  std::vector<LRESULT> answers;
  std::thread t([&] {
    post_message(w.hwnd(), WM_USER + 1, 1, 0);
    answers.push_back(send_message(w.hwnd(), WM_USER + 2, 2, 0));
    post_message(w.hwnd(), WM_USER + 3, 3, 0);
    answers.push_back(send_message(w.hwnd(), WM_USER + 4, 4, 0));
  });
  // This thread has to pump before it joins: the sender is blocked in send_message until its
  // message is handled here, and a join first would wait for ever.
  ASSERT_TRUE(ui_test::pump_until([&] { return log.size() == 4; }));
  t.join();
  EXPECT_EQ(answers, (std::vector<LRESULT>{20, 40}));
  EXPECT_EQ(std::count(log.begin(), log.end(), "2:2"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "4:4"), 1);
  auto pos = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
  EXPECT_LT(pos("2:2"), pos("4:4"));
  // A post made after a send returned comes after it; a send is serviced
  // ahead of posts still queued (Win32's order), so 4 may overtake 3.
  EXPECT_LT(pos("2:2"), pos("3:3"));
}

TEST(ui_queue, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  std::vector<std::string> log_a;
  logging_window a(&log_a);
  std::atomic<HWND> b_hwnd{nullptr};
  platform::event b_done(true, false);
  LRESULT a_got = 0;
  std::thread tb([&] {
    std::vector<std::string> log_b;
    logging_window b(&log_b);
    // B answers A's question only after asking A something itself.
    b.on = [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      if (msg != WM_USER + 1) return kDefault;
      // The nested send needs A's thread to handle a message while A itself is blocked waiting for
      // B. A answers 5 * 100 = 500 and B adds 1, which gives the 501 checked below.
      LRESULT back = send_message(a.hwnd(), WM_USER + 2, 5, 0);
      return back + 1;
    };
    // Published only once b.on is set, because the main thread sends its question as soon as it
    // sees a handle.
    b_hwnd = b.hwnd();
    ui_test::pump_until([&] { return b_done.is_set(); }, 10000);
  });
  while (!b_hwnd) std::this_thread::yield();
  // Setting this without a lock works because B sends to A only while answering a question, and
  // the question comes on the next line.
  a.on = [](UINT msg, WPARAM wp, LPARAM) -> LRESULT { return msg == WM_USER + 2 ? static_cast<LRESULT>(wp * 100) : kDefault; };
  a_got = send_message(b_hwnd, WM_USER + 1, 0, 0);
  b_done.set();
  tb.join();
  EXPECT_EQ(a_got, 501);
  EXPECT_EQ(log_a, (std::vector<std::string>{"2:5"}));
}

TEST(ui_queue, SendWithTimeLimitGivesUpOnABusyThread) {
  std::atomic<HWND> target{nullptr};
  platform::event release(true, false);
  std::thread t([&] {
    std::vector<std::string> log;
    logging_window w(&log);
    target = w.hwnd();
    release.wait(5000);  // busy: does not look at its queue
    ui_test::pump_pending();
  });
  while (!target) std::this_thread::yield();
  // A marker value: a send that gives up must leave the result variable as it was.
  LRESULT r = 7;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(send_message_timeout(target, WM_USER + 1, 0, 0, 100, &r));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(r, 7);
  release.set();
  // The window is a local of the thread's function, so after the join both it and its thread are
  // gone, while `target` still holds the old handle.
  t.join();
  // The thread and its window are gone: refused at once.
  EXPECT_FALSE(send_message_timeout(target, WM_USER + 1, 0, 0, 1000, &r));
  EXPECT_FALSE(post_message(target, WM_USER + 1, 0, 0));
}

TEST(ui_queue, APayloadForAGoneWindowIsFreedExactlyOnce) {
  struct payload {
    // Points at the test's counter, so a double delete would show as a count that is too high and
    // a leak as one that is too low.
    int* frees;
    ~payload() { ++*frees; }
  };
  int frees = 0;
  auto post_payload = [&](HWND h) {
    auto* p = new payload{&frees};
    // The convention of the callers: the sender frees only when the post failed.
    if (!post_message(h, WM_USER + 9, 0, reinterpret_cast<LPARAM>(p))) delete p;
  };
  // The handler knows the payload's type only from the message number, so WM_USER + 9 must carry
  // nothing but a payload here.
  set_orphan_handler([](const MSG& m) {
    if (m.message == WM_USER + 9) delete reinterpret_cast<payload*>(m.lParam);
  });
  std::vector<std::string> log;
  HWND stale;
  {
    logging_window w(&log);
    stale = w.hwnd();
    // Nothing pumps before the scope ends, so the window is destroyed with this message still in
    // the queue. The accepted post has passed ownership on, and the sender must not free it.
    post_payload(stale);  // queued, then its window goes away
  }
  EXPECT_FALSE(is_window(stale));
  post_payload(stale);  // refused: the sender frees it
  // Only the refused payload has been freed so far; the queued one waits for the next pump.
  EXPECT_EQ(frees, 1);
  ui_test::pump_pending();  // the queued one reaches the orphan handler
  EXPECT_EQ(frees, 2);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(send_message(stale, WM_USER + 1, 0, 0), 0);
  EXPECT_FALSE(set_window_pos(stale, nullptr, 0, 0, 1, 1, 0));
  // Cleared so that later tests do not run with this test's handler.
  set_orphan_handler(nullptr);
}

TEST(ui_queue, PayloadsLeftInAnEndingThreadsQueueGoToItsOrphanHandler) {
  int orphans = 0;
  uint32_t tid = 0;
  HWND left_behind = nullptr;
  platform::event ready(true, false), posted(true, false);
  std::thread t([&] {
    // Adds up the wParams, so 2 + 3 = 5 proves that both posts arrived. The main thread reads the
    // sum only after the join.
    set_orphan_handler([&](const MSG& m) { orphans += static_cast<int>(m.wParam); });
    tid = queue_thread_id();
    register_class(window_class{u"ui_test_plain", nullptr, 0, nullptr, 0xFFFFFFFF});
    left_behind = create_window_ex(0, u"ui_test_plain", u"", WS_POPUP, 0, 0, 5, 5, nullptr);
    ready.set();
    // Waits without looking at the queue, so both posts are still in it when the thread function
    // returns.
    posted.wait(5000);
  });
  ready.wait(5000);
  EXPECT_TRUE(post_thread_message(tid, WM_USER, 2, 0));
  EXPECT_TRUE(post_thread_message(tid, WM_USER, 3, 0));
  posted.set();
  t.join();
  EXPECT_EQ(orphans, 5);
  EXPECT_FALSE(post_thread_message(tid, WM_USER, 1, 0));
  EXPECT_FALSE(is_window(left_behind)) << "a thread's windows end with it";
}

TEST(ui_queue, TimersOnAFakeClockTickOnceHoweverLateAndStopWhenKilled) {
  fake_clock clock(1000);
  std::vector<std::string> log;
  logging_window w(&log);
  // The timer callback is a plain function pointer and cannot capture, so it reaches the log
  // through this static pointer.
  static std::vector<std::string>* cb_log;
  cb_log = &log;
  ASSERT_EQ(set_timer(w.hwnd(), 7, 100), 7u);
  // A timer with a callback bypasses the window's WM_TIMER handling, so it logs "callback 8" and
  // not "timer 8".
  ASSERT_NE(set_timer(w.hwnd(), 8, 250, [](HWND, UINT, UINT_PTR id, DWORD) { cb_log->push_back("callback " + std::to_string(id)); }), 0u);
  struct step {
    uint64_t advance;
    std::vector<std::string> expect;
  };
  // From a start at 1000, timer 7 is first due at 1100 and timer 8 at 1250. The steps stop at
  // 1099, 1100, 1200, 1700, 1750 and 1800, so the first two test the edge of the interval exactly.
  const step steps[] = {
      {99, {}},
      {1, {"timer 7"}},
      {100, {"timer 7"}},
      {500, {"timer 7", "callback 8"}},  // five intervals late: one tick each
      {50, {}},
      {50, {"timer 7"}},
  };
  for (const auto& s : steps) {
    clock.advance(s.advance);
    log.clear();
    ui_test::pump_pending();
    // Timers come in due order; both are due in the late step.
    std::sort(log.begin(), log.end());
    auto want = s.expect;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(log, want) << "after advancing " << s.advance;
  }
  EXPECT_TRUE(kill_timer(w.hwnd(), 7));
  // The first call removed the timer, so a second kill finds nothing and says so.
  EXPECT_FALSE(kill_timer(w.hwnd(), 7));
  clock.advance(1000);
  log.clear();
  ui_test::pump_pending();
  EXPECT_EQ(log, (std::vector<std::string>{"callback 8"}));
  // A timer of another thread's window is refused.
  std::thread([&] { EXPECT_EQ(set_timer(w.hwnd(), 9, 100), 0u); }).join();
}

TEST(ui_queue, AWaitingGetMessageWakesForAFakeClockTimer) {
  fake_clock clock(0);
  std::vector<std::string> log;
  logging_window w(&log);
  set_timer(w.hwnd(), 1, 50);
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    clock.advance(60);
  });
  MSG m;
  // Fake time stands still until the other thread moves it from 0 to 60, past the due time of 50.
  // The advance itself must wake this blocked wait, or the test would hang.
  ASSERT_TRUE(get_message(&m));
  mover.join();
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 1u);
}

TEST(ui_queue, QuitComesAfterThePostedMessagesAndEndsTheLoop) {
  std::vector<std::string> log;
  logging_window w(&log);
  post_message(w.hwnd(), WM_USER + 1, 1, 0);
  // Posted between the two messages on purpose: the second one is still delivered before the quit
  // ends the loop.
  post_quit_message(42);
  post_message(w.hwnd(), WM_USER + 2, 2, 0);
  EXPECT_EQ(run_message_loop(), 42);
  EXPECT_EQ(log, (std::vector<std::string>{"1:1", "2:2"}));
}

TEST(ui_queue, PreTranslateHooksRunNewestFirstAndCanConsume) {
  std::vector<std::string> log;
  logging_window w(&log);
  std::vector<std::string> hooks;
  int h1 = add_pretranslate_hook([&](MSG& m) {
    hooks.push_back("old");
    return false;
  });
  int h2 = add_pretranslate_hook([&](MSG& m) {
    hooks.push_back("new");
    // Returning true consumes the message: for wParam 1 the older hook is not called and the
    // window gets nothing. For wParam 2 both hooks run and the message is dispatched.
    return m.wParam == 1;
  });
  post_message(w.hwnd(), WM_USER, 1, 0);
  post_message(w.hwnd(), WM_USER, 2, 0);
  post_quit_message(0);
  run_message_loop();
  // The hooks capture locals by reference, so they must be gone before this test returns.
  remove_pretranslate_hook(h1);
  remove_pretranslate_hook(h2);
  EXPECT_EQ(hooks, (std::vector<std::string>{"new", "new", "old"}));
  EXPECT_EQ(log, (std::vector<std::string>{"0:2"}));
}

TEST(ui_queue, RegisteredMessagesAreStablePerName) {
  UINT a = register_window_message(u"TaskbarCreated");
  UINT b = register_window_message(u"ShellGetDragImage");
  // Win32 gives registered messages the range from 0xC000 up, clear of the WM_USER offsets that
  // windows use privately.
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(register_window_message(u"TaskbarCreated"), a);
}

TEST(ui_queue, WaitPumpingServicesSendsButKeepsPostsQueued) {
  std::vector<std::string> log;
  logging_window w(&log);
  post_message(w.hwnd(), WM_USER + 1, 1, 0);
  std::atomic<bool> ready{false};
  std::thread t([&] {
    send_message(w.hwnd(), WM_USER + 2, 2, 0);  // would deadlock a bare wait
    // Set only after the send has been answered, so the wait below can succeed only if it services
    // sends.
    ready = true;
  });
  EXPECT_TRUE(wait_pumping([&] { return ready.load(); }, 5000));
  t.join();
  EXPECT_EQ(log, (std::vector<std::string>{"2:2"}));
  // A condition that stays false makes the wait give up after its 30 ms and answer false.
  EXPECT_FALSE(wait_pumping([] { return false; }, 30));
  ui_test::pump_pending();
  EXPECT_EQ(log, (std::vector<std::string>{"2:2", "1:1"}));
}

// The popup loop: the popup's own close ends it, a close of another window is
// dispatched (not lost), a close of the parent ends it and is posted again.
TEST(ui_queue, PopupLoopEndsOnItsOwnCloseAndDispatchesOtherCloses) {
  std::vector<std::string> log;
  logging_window parent(&log, u"parent"), popup(&log, u"popup"), floating(&log, u"floating");
  std::vector<std::string> closes;
  auto track = [&](logging_window& w, std::string name) {
    // The name is captured by copy because the handler outlives this call's parameter. The window
    // is captured by reference and must stay in place while the handler is set.
    w.on = [&closes, name, &w](UINT msg, WPARAM, LPARAM) -> LRESULT {
      if (msg == WM_CLOSE) closes.push_back(name);
      // Asks the window for its state instead of reading wParam, so the entry also proves that the
      // state has changed by the time WM_ENABLE arrives.
      if (msg == WM_ENABLE) closes.push_back(name + (is_window_enabled(w.hwnd()) ? " enabled" : " disabled"));
      return kDefault;
    };
  };
  track(parent, "parent");
  track(floating, "floating");
  post_message(floating.hwnd(), WM_CLOSE, 0, 0);
  post_message(popup.hwnd(), WM_CLOSE, 0, 0);
  post_message(parent.hwnd(), WM_USER + 1, 0, 0);  // after the popup's close: left for the outer loop
  EXPECT_EQ(run_popup_loop(popup.hwnd(), parent.hwnd()), popup_end::popup_closed);
  // The parent is disabled when the loop starts and enabled again when it ends, with the floating
  // window's close dispatched in between. The popup has no handler, so its own close is not
  // listed.
  EXPECT_EQ(closes, (std::vector<std::string>{"parent disabled", "floating", "parent enabled"}));
  EXPECT_FALSE(is_window(popup.hwnd()));
  EXPECT_FALSE(is_window(floating.hwnd()));
  EXPECT_TRUE(is_window_enabled(parent.hwnd()));
  EXPECT_EQ(get_active_window(), parent.hwnd());

  std::vector<std::string> log2;
  logging_window popup2(&log2, u"popup2");
  closes.clear();
  post_message(parent.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(run_popup_loop(popup2.hwnd(), parent.hwnd()), popup_end::parent_closed);
  EXPECT_FALSE(is_window(popup2.hwnd()));
  // The parent's close ended the loop but has not been carried out yet.
  EXPECT_TRUE(is_window(parent.hwnd()));
  ui_test::pump_pending();  // the parent's close, posted again, now closes it
  EXPECT_FALSE(is_window(parent.hwnd()));
  // The parent's message left queued by the first loop was handled once and not lost.
  EXPECT_EQ(log, (std::vector<std::string>{"1:0"}));
}

TEST(ui_queue, ModalLoopPassesQuitToTheOuterLoop) {
  post_quit_message(3);
  // The condition never holds, so only the pending quit can end this loop, and false reports that
  // it did.
  EXPECT_FALSE(run_modal_loop([] { return false; }));
  MSG m;
  EXPECT_FALSE(get_message(&m));
  // The exit code survives the trip through the inner loop, so the outer loop can still return it.
  EXPECT_EQ(m.wParam, 3u);
}

TEST(ui_queue, DialogEndsWithItsResultAndEnterEscMapToOkCancel) {
  std::vector<std::string> log;
  logging_window owner(&log, u"owner"), dlg(&log, u"dialog");
  dlg.on = [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    // Any command other than IDOK gives 22, so the two results tell Enter from Esc.
    if (msg == WM_COMMAND) end_dialog(dlg.hwnd(), LOWORD(wp) == IDOK ? 11 : 22);
    return kDefault;
  };
  set_focus(dlg.hwnd());
  // Queued before the dialog runs, so the key is handled by run_dialog's own loop, which turns it
  // into a WM_COMMAND.
  post_message(dlg.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(is_window_visible(dlg.hwnd()));
  EXPECT_EQ(run_dialog(dlg.hwnd(), owner.hwnd()), 11);
  EXPECT_TRUE(is_window_enabled(owner.hwnd()));
  EXPECT_FALSE(is_window(dlg.hwnd()));

  logging_window dlg2(&log, u"dialog2");
  dlg2.on = [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg == WM_COMMAND) end_dialog(dlg2.hwnd(), LOWORD(wp) == IDOK ? 11 : 22);
    return kDefault;
  };
  post_message(dlg2.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(run_dialog(dlg2.hwnd(), owner.hwnd()), 22);
}
