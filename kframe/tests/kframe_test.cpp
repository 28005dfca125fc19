// The frame plug-in loaded with dlopen and driven through its interfaces from
// real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <type_traits>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/com_utility/com_object.h"
#include "kframe/asyn_io_interfaces.h"
#include "tests/support/test_host.h"
#include "tests/support/wait.h"

namespace {

using nimbo_test::running_frame;
using nimbo_test::wait_until;

// The sinks record what the frame delivers, and on which thread, under a mutex of their own; their
// hooks (on_message, on_timer, before_stop) run inside the callback, so a test can act from the
// frame thread itself. The test thread follows progress with wait_until on the counters, or with a
// blocking send. To show that something does not happen, a test lets a witness go by first, such
// as a later timer or a send to another sink. Tests on Frame get a running frame; the FramePlugin
// ones set up their own host to watch registration, unloading and the end.
const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

// Heap sinks: the frame may keep a reference past the test's own.
template <class I>
using counted = framework::com_object<I>;

// Owns the reference that new gives and releases it at the end of the scope; a copy would release
// it twice. The sink itself lives on while the frame still holds a reference.
template <class T>
struct holder {
  holder() : p(new T()) {}
  ~holder() { p->Release(); }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;
  T* operator->() const { return p; }
  T* get() const { return p; }
  T* p;
};

struct message_record {
  int32_t type;
  void* payload;
  // For a sent message this is the address of the sender's result, or 0 if it passed none.
  intptr_t parameter;
  bool on_frame_thread;
  std::thread::id thread;
};

struct message_sink : counted<IAsynMessageEvents> {
  IAsynFrame* frame = nullptr;  // to tell the frame thread
  // Set the hooks before the first message is on its way: the frame thread reads them without a
  // lock.
  std::function<void(const message_record&)> on_message;
  std::function<HRESULT(const message_record&)> result;
  std::mutex mu;
  // A post ends in one of these lists. A send dropped before delivery is in neither: its sender
  // gets E_ABORT instead.
  std::vector<message_record> delivered, released;

  message_record record(int32_t type, void* payload, intptr_t parameter) {
    return {type, payload, parameter, frame && frame->IsInFrameThread() == S_OK, std::this_thread::get_id()};
  }
  HRESULT OnMessage(int32_t type, void* payload, intptr_t parameter) override {
    message_record r = record(type, payload, parameter);
    {
      std::lock_guard<std::mutex> g(mu);
      delivered.push_back(r);
    }
    // Called without mu, which is not recursive: a hook may read delivered_count, send to this
    // same sink or detach it, and all of these take mu again.
    if (on_message) on_message(r);
    return result ? result(r) : S_OK;
  }
  HRESULT OnMessageRelease(int32_t type, void* payload, intptr_t parameter) override {
    std::lock_guard<std::mutex> g(mu);
    released.push_back(record(type, payload, parameter));
    return S_OK;
  }
  size_t delivered_count() {
    std::lock_guard<std::mutex> g(mu);
    return delivered.size();
  }
  size_t released_count() {
    std::lock_guard<std::mutex> g(mu);
    return released.size();
  }
};

struct timer_sink : counted<IAsynTimerEvents> {
  IAsynFrame* frame = nullptr;
  std::function<void(uint32_t)> on_timer;
  std::mutex mu;
  std::vector<uint32_t> fired;
  // Parallel to fired: when[i] is the time of fired[i], so both are pushed under one lock.
  std::vector<std::chrono::steady_clock::time_point> when;
  // Never reset, so a single call on a wrong thread is enough to show.
  std::atomic<bool> off_frame_thread{false};

  HRESULT OnTimer(uint32_t id) override {
    if (frame && frame->IsInFrameThread() != S_OK) off_frame_thread = true;
    {
      std::lock_guard<std::mutex> g(mu);
      fired.push_back(id);
      when.push_back(std::chrono::steady_clock::now());
    }
    // After the record and outside the lock, so a hook that calls count() sees the current firing
    // included.
    if (on_timer) on_timer(id);
    return S_OK;
  }
  size_t count(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (uint32_t f : fired) n += f == id;
    return n;
  }
};

struct frame_events_sink : counted<IAsynFrameEvents> {
  // Must be set before the sink is attached: the callbacks use it unchecked.
  IAsynFrame* frame = nullptr;
  std::function<void()> before_stop;
  std::atomic<int> started{0}, stopping{0};
  std::atomic<bool> off_frame_thread{false};
  HRESULT OnAfterStartAsynFrameThread() override {
    if (frame->IsInFrameThread() != S_OK) off_frame_thread = true;
    ++started;
    return S_OK;
  }
  HRESULT OnBeforeStopAsynFrameThread() override {
    if (frame->IsInFrameThread() != S_OK) off_frame_thread = true;
    ++stopping;
    // Runs while the frame still takes messages, so what the hook posts here is queued and then
    // caught by the end.
    if (before_stop) before_stop();
    return S_OK;
  }
};

// A gate the frame thread can be held at.
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> reached{false};
  void wait() {
    // Raised before blocking, so a test can wait until the frame thread is held here before it
    // goes on.
    reached = true;
    std::unique_lock<std::mutex> g(mu);
    // The condition covers spurious wake-ups and a release that came first. The gate stays open
    // once released.
    cv.wait(g, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
};

class Frame : public ::testing::Test {
 protected:
  running_frame rf{KFRAME};
  // Initialised from rf, so it must be declared after it.
  IAsynFrame* frame = rf.frame();

  // Timer sinks need no registration, so for them this only sets frame. A failed assertion returns
  // from attach, not from the test.
  template <class T>
  void attach(holder<T>& s) {
    s->frame = frame;
    if constexpr (std::is_base_of_v<IAsynMessageEvents, T>) {
      ASSERT_EQ(frame->AttachMessageEvents(s.get()), S_OK);
    }
  }
};

TEST(FramePlugin, ThreadStartAndStopReachFrameEventsOnTheFrameThread) {
  nimbo_test::test_host host;
  holder<frame_events_sink> events;
  std::vector<GUID> registered, unregistered;
  // As the real host does: the sink is attached while the object registers,
  // before the thread runs.
  host.on_registered = [&](REFGUID id, IUnknown* object) {
    registered.push_back(id);
    // The same object comes again under its I/O interface's id.
    if (id != IAsynFrame::iid) return;
    IAsynFrame* f = nullptr;
    ASSERT_EQ(object->QueryInterface(IAsynFrame::iid, reinterpret_cast<void**>(&f)), S_OK);
    // Kept after the Release below without a reference of its own; running_frame keeps the object
    // usable for the callbacks.
    events->frame = f;
    EXPECT_EQ(f->AttachFrameEvents(events.get()), S_OK);
    // A second attach of the same sink is refused rather than counted.
    EXPECT_EQ(f->AttachFrameEvents(events.get()), E_UNEXPECTED);
    f->Release();
  };
  host.on_unregistered = [&](REFGUID id, IUnknown*) { unregistered.push_back(id); };
  {
    running_frame rf(KFRAME, &host);
    ASSERT_TRUE(wait_until([&] { return events->started == 1; }));
    EXPECT_EQ(rf.frame()->IsInFrameThread(), S_FALSE);
    // Refused before anything is registered, so the list of registered ids stays at two.
    EXPECT_EQ(rf.plugin().plugin()->Init(&host), E_UNEXPECTED);
    EXPECT_EQ(events->stopping, 0);
    EXPECT_EQ(rf.stop(), S_OK);
    // Uninit returns after the thread has ended and the object is withdrawn.
    EXPECT_EQ(events->stopping, 1);
    EXPECT_FALSE(host.is_registered(IAsynFrame::iid));
    EXPECT_FALSE(host.is_registered(IAsynIoFrame::iid));
    EXPECT_FALSE(events->off_frame_thread);
    // Detaching still works after the thread has ended; only the repeat fails.
    EXPECT_EQ(rf.frame()->DetachFrameEvents(events.get()), S_OK);
    EXPECT_EQ(rf.frame()->DetachFrameEvents(events.get()), E_UNEXPECTED);
  }
  // Withdrawn in the reverse order of registration. The second Init and the second Uninit, if one
  // comes, add nothing to either list.
  EXPECT_EQ(registered, (std::vector<GUID>{IAsynFrame::iid, IAsynIoFrame::iid}));
  EXPECT_EQ(unregistered, (std::vector<GUID>{IAsynIoFrame::iid, IAsynFrame::iid}));
}

TEST(FramePlugin, CanUnloadNowFollowsTheModuleLockCount) {
  nimbo_test::test_host host;
  nimbo_test::loaded_plugin p(KFRAME, nimbo_test::CLSID_AsynFramePlugin);
  auto dll_register = reinterpret_cast<DllRegisterServerFn>(platform::module_symbol(p.module(), "DllRegisterServer"));
  auto dll_unregister =
      reinterpret_cast<DllUnregisterServerFn>(platform::module_symbol(p.module(), "DllUnregisterServer"));
  ASSERT_TRUE(dll_register && dll_unregister);
  EXPECT_EQ(dll_register(), S_OK);
  EXPECT_EQ(dll_unregister(), S_OK);

  EXPECT_EQ(p.can_unload_now(), S_FALSE);  // the entry object
  ASSERT_EQ(p.plugin()->Init(&host), S_OK);
  IAsynFrame* frame = nullptr;
  // A reference of the test's own, which keeps the frame object alive after Uninit has withdrawn
  // it.
  ASSERT_EQ(host.FindObject(IAsynFrame::iid, reinterpret_cast<void**>(&frame)), S_OK);
  EXPECT_EQ(p.plugin()->Uninit(), S_OK);
  // The entry object is gone from here on, so whatever still counts against unloading is the frame
  // object.
  p.release_plugin();
  EXPECT_EQ(p.can_unload_now(), S_FALSE);  // the frame object, still held here
  frame->Release();
  EXPECT_EQ(p.can_unload_now(), S_OK);

  auto get = reinterpret_cast<DllGetClassObjectFn>(platform::module_symbol(p.module(), "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  // An interface id passed as a class id is simply an unknown class.
  EXPECT_EQ(get(IAsynFrame::iid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(get(nimbo_test::CLSID_AsynFramePlugin, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(p.can_unload_now(), S_OK);  // the factory is static
  // An explicit lock holds the module even with no object alive.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(p.can_unload_now(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(p.can_unload_now(), S_OK);
  factory->Release();
}

TEST_F(Frame, TimerOnceFiresOnceOnTheFrameThread) {
  holder<timer_sink> t;
  attach(t);
  ASSERT_EQ(frame->SetTimer(t.get(), 1, 5, 0), S_OK);
  // The arguments after the sink are the id, the period in milliseconds and whether to repeat.
  ASSERT_EQ(frame->SetTimer(t.get(), 2, 200, 0), S_OK);  // witness: a repeat of 1 would fire ~40 times first
  ASSERT_TRUE(wait_until([&] { return t->count(2) == 1; }));
  EXPECT_EQ(t->count(1), 1u);
  EXPECT_FALSE(t->off_frame_thread);
  // A zero period is no crash.
  ASSERT_EQ(frame->SetTimer(t.get(), 3, 0, 0), S_OK);
  EXPECT_TRUE(wait_until([&] { return t->count(3) == 1; }));
}

TEST_F(Frame, RepeatingTimerStopsForGoodWhenKilled) {
  holder<timer_sink> t, witness;
  attach(t);
  attach(witness);
  t->on_timer = [&](uint32_t id) {
    // The third firing is already recorded when the hook runs, so the kill comes from inside that
    // firing and there must be no fourth.
    if (t->count(id) == 3) frame->KillTimer(t.get(), id);  // on the frame thread
  };
  ASSERT_EQ(frame->SetTimer(t.get(), 7, 2, 1), S_OK);
  ASSERT_TRUE(wait_until([&] { return t->count(7) == 3; }));
  // Timers are told apart by sink and id together. In the witness's 100 ms a 2 ms timer that
  // survived would have fired many more times.
  ASSERT_EQ(frame->SetTimer(witness.get(), 7, 100, 0), S_OK);  // same id, another sink
  ASSERT_TRUE(wait_until([&] { return witness->count(7) == 1; }));
  EXPECT_EQ(t->count(7), 3u);
  EXPECT_EQ(frame->KillTimer(t.get(), 7), S_OK);  // none running: no error
  EXPECT_EQ(frame->KillTimer(t.get(), 99), S_OK);
}

TEST_F(Frame, KillAllTimersStopsEveryTimerOfTheSinkOnly) {
  holder<timer_sink> t, other;
  holder<message_sink> killer;
  attach(t);
  attach(other);
  attach(killer);
  std::atomic<size_t> at_kill{0};
  killer->on_message = [&](const message_record&) {
    frame->KillAllTimers(t.get());
    // Counted on the frame thread straight after the kill. Timers fire on this same thread, so
    // none can slip in between.
    at_kill = t->count(1) + t->count(2);
  };
  ASSERT_EQ(frame->SetTimer(t.get(), 1, 2, 1), S_OK);
  ASSERT_EQ(frame->SetTimer(t.get(), 2, 3, 1), S_OK);
  ASSERT_EQ(frame->SetTimer(other.get(), 1, 2, 1), S_OK);
  ASSERT_TRUE(wait_until([&] { return t->count(1) >= 2 && t->count(2) >= 2; }));
  // The send returns after the hook has run, so at_kill is set by now.
  ASSERT_EQ(frame->SendAsynMessage(killer.get(), 0, nullptr, nullptr), S_OK);
  size_t other_then = other->count(1);
  // Twenty more firings at 2 ms take about 40 ms, long enough for a surviving 2 ms or 3 ms timer
  // of t to show.
  ASSERT_TRUE(wait_until([&] { return other->count(1) >= other_then + 20; }));
  EXPECT_EQ(t->count(1) + t->count(2), at_kill.load());
  frame->KillAllTimers(other.get());
}

TEST_F(Frame, SettingARunningTimerAgainRestartsItWithTheNewPeriod) {
  holder<timer_sink> t;
  attach(t);
  ASSERT_EQ(frame->SetTimer(t.get(), 5, 50, 0), S_OK);
  // Taken before the second SetTimer, so the measured span can only be longer than the timer's own
  // and a slow machine cannot break the lower bound.
  auto reset_at = std::chrono::steady_clock::now();
  ASSERT_EQ(frame->SetTimer(t.get(), 5, 150, 0), S_OK);
  ASSERT_EQ(frame->SetTimer(t.get(), 6, 400, 0), S_OK);
  // At 400 ms both the old 50 ms and the new 150 ms have passed, so a single firing of timer 5
  // means it was replaced, not doubled.
  ASSERT_TRUE(wait_until([&] { return t->count(6) == 1; }));
  ASSERT_EQ(t->count(5), 1u);
  std::lock_guard<std::mutex> g(t->mu);
  // Entry 0 belongs to timer 5, since timer 6 was the last to fire.
  EXPECT_GE(t->when[0] - reset_at, std::chrono::milliseconds(150));

  // A long period replacing a short one: the short one never fires.
  holder<timer_sink> u;
  attach(u);
  ASSERT_EQ(frame->SetTimer(u.get(), 1, 5, 1), S_OK);
  // Ten minutes, far beyond the test, so any firing of timer 1 would come from the old 5 ms
  // period.
  ASSERT_EQ(frame->SetTimer(u.get(), 1, 600000, 1), S_OK);
  ASSERT_EQ(frame->SetTimer(u.get(), 2, 100, 0), S_OK);
  ASSERT_TRUE(wait_until([&] { return u->count(2) == 1; }));
  EXPECT_EQ(u->count(1), 0u);
}

TEST_F(Frame, PostsOfOneSinkArriveInOrderFromManyThreads) {
  constexpr int kThreads = 4, kEach = 5000;
  holder<message_sink> a, b;
  attach(a);
  attach(b);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The payload repeats poster and index in one number: poster 2 at index 3 gives 2 * 5000 +
        // 3 = 10003, which the check below rebuilds from type and parameter.
        void* payload = reinterpret_cast<void*>(static_cast<intptr_t>(t * kEach + i));
        // Odd indices go to a and even ones to b, so each sink gets 2500 from each poster, 10000
        // in all.
        ASSERT_EQ(frame->PostAsynMessage((i % 2) ? a.get() : b.get(), t, payload, i), S_OK);
      }
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(wait_until([&] { return a->delivered_count() + b->delivered_count() == kThreads * kEach; }));
  for (message_sink* s : {a.get(), b.get()}) {
    // One slot per poster. Order is promised only among the posts of one thread, and posters may
    // interleave freely. The -1 lets index 0 pass as the first.
    std::vector<intptr_t> last(kThreads, -1);
    std::lock_guard<std::mutex> g(s->mu);
    EXPECT_EQ(s->delivered.size(), static_cast<size_t>(kThreads * kEach / 2));
    for (const message_record& r : s->delivered) {
      EXPECT_TRUE(r.on_frame_thread);
      EXPECT_EQ(reinterpret_cast<intptr_t>(r.payload), r.type * kEach + r.parameter);
      // Greater, not next: a sink sees every second index, such as 1, 3, 5.
      EXPECT_GT(r.parameter, last[static_cast<size_t>(r.type)]) << "out of order for poster " << r.type;
      last[static_cast<size_t>(r.type)] = r.parameter;
    }
    EXPECT_TRUE(s->released.empty());
  }
}

TEST_F(Frame, SendWaitsForTheSinkAndReturnsItsResult) {
  holder<message_sink> s;
  attach(s);
  std::atomic<bool> handled{false};
  // A sent message carries the address of the sender's result in its parameter. Writing there is
  // fine because the sender waits until this returns.
  s->on_message = [&](const message_record& r) {
    *reinterpret_cast<int32_t*>(r.parameter) = 42;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the sender must still be waiting
    handled = true;
  };
  int32_t result = 0;
  int payload = 0;
  EXPECT_EQ(frame->SendAsynMessage(s.get(), 3, &payload, &result), S_OK);
  // Set only after the pause, so a send that returned early would find it false.
  EXPECT_TRUE(handled);
  EXPECT_EQ(result, 42);
  std::lock_guard<std::mutex> g(s->mu);
  ASSERT_EQ(s->delivered.size(), 1u);
  EXPECT_TRUE(s->delivered[0].on_frame_thread);
  EXPECT_EQ(s->delivered[0].type, 3);
  EXPECT_EQ(s->delivered[0].payload, &payload);
}

TEST_F(Frame, SendOnTheFrameThreadRunsTheSinkDirectly) {
  holder<message_sink> a, b;
  attach(a);
  attach(b);
  b->result = [](const message_record& r) {
    if (r.parameter) *reinterpret_cast<int32_t*>(r.parameter) = 7;
    // A success code other than S_OK, to show that the sink's own return value reaches the sender.
    return S_FALSE;
  };
  std::atomic<int> nested{0};
  std::atomic<int32_t> from_b{0};
  a->on_message = [&](const message_record& r) {
    // The send to itself below comes back into this hook as type 9; without this check it would go
    // on sending without end.
    if (r.type != 1) return;
    EXPECT_EQ(frame->IsInFrameThread(), S_OK);
    int32_t res = 0;
    EXPECT_EQ(frame->SendAsynMessage(b.get(), 2, nullptr, &res), S_FALSE);  // would deadlock if queued
    from_b = res;
    EXPECT_EQ(frame->SendAsynMessage(a.get(), 9, nullptr, nullptr), S_OK);  // to itself, re-entrant
    // Message 1 was recorded before the hook ran and message 9 during it, so this is 2. It is
    // stored last because the test thread waits for it and then reads from_b.
    nested = static_cast<int>(a->delivered_count());
  };
  ASSERT_EQ(frame->PostAsynMessage(a.get(), 1, nullptr, 0), S_OK);
  ASSERT_TRUE(wait_until([&] { return nested != 0; }));
  EXPECT_EQ(from_b, 7);
  EXPECT_EQ(nested, 2);  // the self-send ran before the outer handler went on
  EXPECT_EQ(b->delivered_count(), 1u);
}

TEST_F(Frame, AttachAndPostFailuresLeaveThePayloadWithTheCaller) {
  holder<message_sink> s;
  // Only the thread check is set up; the sink is left unattached on purpose.
  s->frame = frame;
  EXPECT_EQ(frame->PostAsynMessage(s.get(), 0, nullptr, 0), E_UNEXPECTED);
  EXPECT_EQ(frame->SendAsynMessage(s.get(), 0, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(frame->DetachMessageEvents(s.get()), E_UNEXPECTED);
  EXPECT_EQ(frame->AttachMessageEvents(s.get()), S_OK);
  EXPECT_EQ(frame->AttachMessageEvents(s.get()), E_UNEXPECTED);
  EXPECT_EQ(frame->DetachMessageEvents(s.get()), S_OK);
  EXPECT_EQ(frame->DetachMessageEvents(s.get()), E_UNEXPECTED);
  EXPECT_EQ(frame->PostAsynMessage(s.get(), 0, nullptr, 0), E_UNEXPECTED);
  EXPECT_EQ(frame->AttachMessageEvents(nullptr), E_POINTER);
  // A refused call must not hand the payload back through the sink as well, or its owner would
  // free it twice.
  EXPECT_EQ(s->delivered_count() + s->released_count(), 0u);
}

// The frame thread is held inside a delivery to `busy` while `target` has
// messages queued; a detach from another thread waits for the delivery in
// progress and hands every queued message back, on the detaching thread.
TEST_F(Frame, DetachFromAnotherThreadDropsQueuedMessagesAndDeliversNothingAfter) {
  // One sink plays both parts: its message 0 blocks the frame thread, and messages 1 to 4 queue up
  // behind it.
  holder<message_sink> target;
  attach(target);
  gate g;
  target->on_message = [&](const message_record& r) {
    if (r.type == 0) g.wait();
  };
  ASSERT_EQ(frame->PostAsynMessage(target.get(), 0, nullptr, 0), S_OK);
  ASSERT_TRUE(wait_until([&] { return g.reached.load(); }));
  std::vector<int*> payloads;
  for (int i = 1; i <= 4; ++i) {
    // A successful post passes the payload on. Here it comes back through OnMessageRelease and is
    // deleted from the released list.
    payloads.push_back(new int(i));
    ASSERT_EQ(frame->PostAsynMessage(target.get(), i, payloads.back(), i), S_OK);
  }
  std::atomic<bool> detached{false};
  std::thread::id detacher_id;
  std::thread detacher([&] {
    detacher_id = std::this_thread::get_id();
    EXPECT_EQ(frame->DetachMessageEvents(target.get()), S_OK);
    detached = true;
  });
  // The detach cannot finish while the frame thread is inside the sink.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(detached);
  // The detach has marked the sink before waiting, so once message 0 returns the frame thread
  // starts no other delivery to it.
  g.release();
  detacher.join();
  {
    std::lock_guard<std::mutex> lock(target->mu);
    ASSERT_EQ(target->delivered.size(), 1u);
    ASSERT_EQ(target->released.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      // Handed back in post order: message 1 first, at index 0.
      EXPECT_EQ(target->released[static_cast<size_t>(i)].type, i + 1);
      EXPECT_EQ(target->released[static_cast<size_t>(i)].parameter, i + 1);
      EXPECT_EQ(target->released[static_cast<size_t>(i)].thread, detacher_id);
      delete static_cast<int*>(target->released[static_cast<size_t>(i)].payload);
    }
  }
  // A later barrier through another sink: still nothing for the detached one.
  holder<message_sink> barrier;
  attach(barrier);
  // Sinks get their turns first in, first out. The detached sink's entry was in the ready list
  // before the barrier's, so when this send returns, that turn has gone by without a delivery.
  ASSERT_EQ(frame->SendAsynMessage(barrier.get(), 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(target->delivered_count(), 1u);
}

TEST_F(Frame, SinkDetachingItselfGetsTheRestBackBeforeDetachReturns) {
  holder<message_sink> s;
  attach(s);
  std::atomic<size_t> released_inside{0};
  // Without this wait, message 2 could detach the sink before the last posts were made, and those
  // would return E_UNEXPECTED.
  std::atomic<bool> all_posted{false};
  s->on_message = [&](const message_record& r) {
    // Message 1 holds the frame until every post is queued.
    if (r.type == 1) wait_until([&] { return all_posted.load(); });
    if (r.type != 2) return;
    // Called from inside the sink's own delivery: the delivery lock is recursive, so the detach
    // does not wait for itself.
    EXPECT_EQ(frame->DetachMessageEvents(s.get()), S_OK);
    released_inside = s->released_count();
  };
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(frame->PostAsynMessage(s.get(), i, nullptr, 0), S_OK);
  all_posted = true;
  ASSERT_TRUE(wait_until([&] { return released_inside != 0; }));
  holder<message_sink> barrier;
  attach(barrier);
  ASSERT_EQ(frame->SendAsynMessage(barrier.get(), 0, nullptr, nullptr), S_OK);
  std::lock_guard<std::mutex> g(s->mu);
  // Messages 3, 4 and 5 come back while the detach is still running, not at some later turn.
  EXPECT_EQ(released_inside, 3u);
  ASSERT_EQ(s->delivered.size(), 2u);
  ASSERT_EQ(s->released.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s->released[i].type, static_cast<int32_t>(i + 3));
    // Hand-back happens on the detaching thread, which here is the frame thread.
    EXPECT_TRUE(s->released[i].on_frame_thread);
  }
}

TEST(FramePlugin, UninitWithQueuedWorkDropsItAndRefusesMore) {
  nimbo_test::test_host host;
  holder<frame_events_sink> events;
  holder<message_sink> s;
  holder<timer_sink> t;
  // Declared after the sinks, so it is destroyed before the test gives up its references to them.
  running_frame rf(KFRAME, &host);
  IAsynFrame* frame = rf.frame();
  events->frame = s->frame = t->frame = frame;
  ASSERT_EQ(frame->AttachFrameEvents(events.get()), S_OK);
  ASSERT_EQ(frame->AttachMessageEvents(s.get()), S_OK);
  ASSERT_EQ(frame->SetTimer(t.get(), 1, 600000, 1), S_OK);  // must not hold up the end
  // Posted on the frame thread as it is about to end: never delivered.
  events->before_stop = [&] {
    // Still accepted at this point. The queue closes only afterwards and hands all ten back.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(frame->PostAsynMessage(s.get(), i, new int(i), 0), S_OK);
  };
  // Sends until the end refuses or drops one: a sender caught by the end is
  // answered, not left waiting.
  std::atomic<int> sends_ok{0};
  std::atomic<HRESULT> last{S_OK};
  std::thread sender([&] {
    HRESULT hr;
    while ((hr = frame->SendAsynMessage(s.get(), 100, nullptr, nullptr)) == S_OK) ++sends_ok;
    last = hr;
  });
  // Makes sure the sender is in full swing before the stop, so the end meets a thread that keeps
  // sending.
  ASSERT_TRUE(wait_until([&] { return sends_ok > 0; }));
  EXPECT_EQ(rf.stop(), S_OK);
  sender.join();
  // E_ABORT is for a send that was queued when the end came, E_UNEXPECTED for one made after the
  // queue had closed.
  EXPECT_TRUE(last == E_UNEXPECTED || last == E_ABORT) << last;
  EXPECT_EQ(events->stopping, 1);
  {
    std::lock_guard<std::mutex> g(s->mu);
    for (const message_record& r : s->delivered) EXPECT_EQ(r.type, 100);
    // Just the ten posts: a dropped send is answered through its result and never reaches
    // OnMessageRelease.
    ASSERT_EQ(s->released.size(), 10u);
    for (const message_record& r : s->released) delete static_cast<int*>(r.payload);
  }
  EXPECT_EQ(frame->PostAsynMessage(s.get(), 0, nullptr, 0), E_UNEXPECTED);
  EXPECT_EQ(frame->SendAsynMessage(s.get(), 0, nullptr, nullptr), E_UNEXPECTED);
  EXPECT_EQ(frame->SetTimer(t.get(), 2, 10, 0), E_UNEXPECTED);
  EXPECT_EQ(frame->IsInFrameThread(), S_FALSE);
  // Closing empties the queues but leaves the sink attached, so the detach succeeds and has
  // nothing left to hand back.
  EXPECT_EQ(frame->DetachMessageEvents(s.get()), S_OK);
  EXPECT_EQ(t->count(1), 0u);
}

}  // namespace

// A sink whose only owner is the frame, detaching itself while the end hands
// back its queued posts: the rest still reach a live sink.
TEST(FramePlugin, SinkDetachingItselfWhileTheEndHandsBackItsPostsStaysAlive) {
  struct self_detaching : counted<IAsynMessageEvents> {
    IAsynFrame* frame = nullptr;
    std::vector<int32_t>* released = nullptr;
    HRESULT OnMessage(int32_t, void*, intptr_t) override { return S_OK; }
    HRESULT OnMessageRelease(int32_t type, void* payload, intptr_t) override {
      released->push_back(type);
      delete static_cast<int*>(payload);
      if (type == 1) {
        // The close has already taken all three messages into a list of its own, so this detach
        // finds none to return, and 2 and 3 still come from that list. The detach lets go of the
        // entry's reference; the close keeps one until the list is done, so this object survives
        // the call.
        EXPECT_EQ(frame->DetachMessageEvents(this), S_OK);
      }
      return S_OK;
    }
  };
  nimbo_test::test_host host;
  holder<frame_events_sink> events;
  std::vector<int32_t> released;  // written on the frame thread, read after the stop
  running_frame rf(KFRAME, &host);
  IAsynFrame* frame = rf.frame();
  events->frame = frame;
  auto* s = new self_detaching();
  s->frame = frame;
  s->released = &released;
  ASSERT_EQ(frame->AttachFrameEvents(events.get()), S_OK);
  ASSERT_EQ(frame->AttachMessageEvents(s), S_OK);
  // From here the raw pointer is good only while the sink stays attached, which still holds when
  // before_stop posts to it.
  s->Release();  // the frame's reference is the last one
  events->before_stop = [&] {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(frame->PostAsynMessage(s, i, new int(i), 0), S_OK);
  };
  EXPECT_EQ(rf.stop(), S_OK);
  // Each payload came back once and in order, the last two after the detach. No lock is needed, as
  // the frame thread has ended.
  EXPECT_EQ(released, (std::vector<int32_t>{1, 2, 3}));
}
