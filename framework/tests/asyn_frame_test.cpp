// The frame client over the real frame plug-in (dlopen) and a test host.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/asyn_frame/base_com_factory.h"
#include "framework/asyn_frame/timeout_handler.h"
#include "tests/support/exception_capture.h"
#include "tests/support/test_host.h"
#include "tests/support/wait.h"

namespace {

using framework::asyn_io_frame;
using framework::BaseComFactory;
using nimbo_test::wait_until;

const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";

// Stands in for the host's settings object, which only has to be found.
struct absent_setting : ISetting {
  // Hands out a counted reference, so the caller must release it; on an unknown interface *ppv is
  // left untouched.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != ISetting::iid) return E_NOINTERFACE;
    *ppv = static_cast<ISetting*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes: the object is a local or a fixture member. The count starts at 1 for that
  // owner, so a test can check that everyone else gave their references back.
  ULONG Release() override { return --refs; }
  HRESULT SetInt64(int32_t, const char*, int32_t, const char*, int64_t) override { return E_NOTIMPL; }
  HRESULT GetInt64(int32_t, const char*, int32_t, const char*, int64_t*) override { return E_NOTIMPL; }
  HRESULT SetBool(int32_t, const char*, int32_t, const char*, int32_t) override { return E_NOTIMPL; }
  HRESULT GetBool(int32_t, const char*, int32_t, const char*, int32_t*) override { return E_NOTIMPL; }
  HRESULT SetString(int32_t, const char*, int32_t, const char*, int32_t, const char*) override { return E_NOTIMPL; }
  HRESULT GetString(int32_t, const char*, int32_t, const char*, IStringSetter*) override { return E_NOTIMPL; }
  HRESULT AttachEvents(ISettingEvents*) override { return E_NOTIMPL; }
  HRESULT DetachEvents(ISettingEvents*) override { return E_NOTIMPL; }
  std::atomic<ULONG> refs{1};
};

// Stops just before the line number, so the expected text survives edits that move the assertion.
std::string assert_prefix(const char* expression, const char* file) {
  return std::string(expression) + " not true, detail: brisken_assert file: " + file + " line: ";
}

// Runs f and requires it to raise the assertion exception. A normal return is reported as a
// failure, and rfind with position 0 serves as a starts-with test on the message.
void expect_assert(const std::function<void()>& f, const char* expression, const char* file) {
  nimbo_test::exception_capture capture;
  try {
    f();
    ADD_FAILURE() << "no assertion for " << expression;
  } catch (const nimbo_test::raised_exception& e) {
    EXPECT_EQ(e.code, 0xE0008001u);
    EXPECT_EQ(e.text.rfind(assert_prefix(expression, file), 0), 0u) << e.text;
  }
}

// Create must report false while either object is missing, yet the frame-only case shows that an
// instance can remain after a false result. Each block therefore deletes s_Instance, as the next
// Create would otherwise trip its own "NULL == s_Instance" assertion.
TEST(BaseComFactory, NeedsBothTheFrameAndTheSettingsObject) {
  absent_setting setting;
  {
    nimbo_test::test_host host;  // neither object
    EXPECT_FALSE(BaseComFactory::Create(&host));
    delete BaseComFactory::s_Instance;
  }
  {
    nimbo_test::running_frame rf(KFRAME);  // the frame only
    EXPECT_FALSE(BaseComFactory::Create(&rf.host()));
    EXPECT_FALSE(BaseComFactory::Instance()->m_spSetting);
    delete BaseComFactory::s_Instance;
  }
  {
    nimbo_test::test_host host;  // the settings object only
    ASSERT_EQ(host.RegisterObject(ISetting::iid, &setting), S_OK);
    EXPECT_FALSE(BaseComFactory::Create(&host));
    delete BaseComFactory::s_Instance;
  }
  // Deleting the factory must also reset the static pointer; the deletes above do not clear it
  // themselves.
  EXPECT_EQ(BaseComFactory::s_Instance, nullptr);
  expect_assert([] { BaseComFactory::Instance(); }, "NULL != s_Instance", "BaseComFactory");
  {
    nimbo_test::running_frame rf(KFRAME);
    ASSERT_EQ(rf.host().RegisterObject(ISetting::iid, &setting), S_OK);
    ASSERT_TRUE(BaseComFactory::Create(&rf.host()));
    BaseComFactory* f = BaseComFactory::Instance();
    EXPECT_EQ(f->m_spAsynFrame.get(), rf.frame());
    EXPECT_EQ(f->m_spSetting.get(), static_cast<ISetting*>(&setting));
    expect_assert([&] { BaseComFactory::Create(&rf.host()); }, "NULL == s_Instance", "BaseComFactory");
    delete f;
    EXPECT_EQ(BaseComFactory::s_Instance, nullptr);
  }
  // Checked after the host and the factory have gone, so a count above 1 would mean a leaked
  // reference.
  EXPECT_EQ(setting.refs, 1u);
}

// A running frame with the frame client's factory in place.
class FrameClient : public ::testing::Test {
 protected:
  // The settings object has to be registered first because Create looks for it. EXPECT is used
  // since ASSERT macros return from the function, which a constructor does not allow.
  FrameClient() {
    EXPECT_EQ(rf.host().RegisterObject(ISetting::iid, &setting), S_OK);
    EXPECT_TRUE(BaseComFactory::Create(&rf.host()));
  }
  // The frame stops first because the callbacks in these tests use asyn_io_frame::instance(); only
  // then are the client singletons taken down.
  ~FrameClient() override {
    rf.stop();
    asyn_io_frame::destroy_instance();
    delete BaseComFactory::s_Instance;
  }
  // Declared before rf so that it is destroyed after it: the host inside rf has this object
  // registered.
  absent_setting setting;
  nimbo_test::running_frame rf{KFRAME};
};

// Timers arrive on the frame thread while the test thread reads, so mu guards both vectors. They
// grow together: when[i] is the time at which fired[i] arrived.
struct timer_receiver : framework::timeout_handler {
  std::mutex mu;
  std::vector<uint32_t> fired;
  std::vector<std::chrono::steady_clock::time_point> when;
  std::atomic<bool> off_frame_thread{false};
  void on_timer(uint32_t id) override {
    if (!asyn_io_frame::instance()->is_frame_thread()) off_frame_thread = true;
    std::lock_guard<std::mutex> g(mu);
    fired.push_back(id);
    when.push_back(std::chrono::steady_clock::now());
  }
  size_t count(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    size_t n = 0;
    for (uint32_t f : fired) n += f == id;
    return n;
  }
};

// The longest permitted period and 1 ms are accepted, while 86399991 and 0 must assert. Timer 3
// must never fire, which shows that a rejected call sets nothing.
TEST_F(FrameClient, TimerBounds) {
  timer_receiver r;
  asyn_io_frame* io = asyn_io_frame::instance();
  EXPECT_EQ(io, asyn_io_frame::instance());
  EXPECT_EQ(io->set_timer(&r, 1, framework::MAX_TIMER_MILLISECOND, false), S_OK);
  EXPECT_EQ(io->set_timer(&r, 2, 1, false), S_OK);
  expect_assert([&] { io->set_timer(&r, 3, 86399991u, false); }, "millisecond <= MAX_TIMER_MILLISECOND",
                "asyn_io_frame");
  expect_assert([&] { io->set_timer(&r, 3, 0, false); }, "millisecond > 0", "asyn_io_frame");
  ASSERT_TRUE(wait_until([&] { return r.count(2) == 1; }));
  EXPECT_EQ(r.count(1), 0u);
  EXPECT_EQ(r.count(3), 0u);
  // Timer 1 is still pending with its very long period and has to go before r, a local, is
  // destroyed.
  io->frame()->KillAllTimers(r.timer_sink());
  EXPECT_FALSE(r.off_frame_thread);
  EXPECT_FALSE(io->is_frame_thread());
}

TEST_F(FrameClient, SettingATimerAgainRestartsItWithTheNewPeriod) {
  timer_receiver r;
  asyn_io_frame* io = asyn_io_frame::instance();
  ASSERT_EQ(io->set_timer(&r, 5, 50, false), S_OK);
  // Taken before the call, so the measured interval can only be longer than the timer's own, never
  // shorter.
  auto second_call = std::chrono::steady_clock::now();
  ASSERT_EQ(io->set_timer(&r, 5, 150, false), S_OK);
  ASSERT_EQ(io->set_timer(&r, 6, 400, false), S_OK);  // witness
  // At 400 ms the witness fires well after both 50 and 150 ms, so a first timer that had survived
  // would have made the count for id 5 equal 2.
  ASSERT_TRUE(wait_until([&] { return r.count(6) == 1; }));
  ASSERT_EQ(r.count(5), 1u);
  std::lock_guard<std::mutex> g(r.mu);
  // Index 0 belongs to timer 5, which is due long before the witness.
  EXPECT_GE(r.when[0] - second_call, std::chrono::milliseconds(150));
}

// Kept apart from the receiver so that a test can still read what was released after the receiver
// is deleted. Each record notes the thread at the time of the call.
struct message_log {
  struct record {
    int32_t type;
    void* payload;
    int32_t parameter;
    bool on_frame_thread;
  };
  std::mutex mu;
  std::vector<record> got, released;
  void add(std::vector<record>& to, int32_t type, void* payload, int32_t parameter) {
    std::lock_guard<std::mutex> g(mu);
    to.push_back({type, payload, parameter, asyn_io_frame::instance()->is_frame_thread()});
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
};

// Makes its sender in its constructor, as every receiver does.
struct receiver : framework::asyn_message_events {
  // The sender is declared last, so log and handler are already constructed when it receives this.
  explicit receiver(message_log& l) : log(l), sender(new framework::asyn_message_sender(this)) {}
  // Deleting the sender in the destructor body matters: the object is still a whole receiver then,
  // so messages handed back reach its on_message_release override and a living log.
  ~receiver() override { delete sender; }
  void on_message(int32_t type, void* payload, int32_t parameter) override {
    // Logged before the handler runs, so a count taken inside the handler includes the current
    // message.
    log.add(log.got, type, payload, parameter);
    if (handler) handler(type, payload);
  }
  void on_message_release(int32_t type, void* payload, int32_t parameter) override {
    log.add(log.released, type, payload, parameter);
  }
  message_log& log;
  std::function<void(int32_t, void*)> handler;
  framework::asyn_message_sender* sender;
};

// Posts type 1, then sends type 2, whose handler sends type 3 from the frame thread. The log must
// hold them in that order, all received on the frame thread.
TEST_F(FrameClient, PostAndSendOnAndOffTheFrameThread) {
  message_log log;
  receiver r(log);
  int payload = 0;
  EXPECT_EQ(r.sender->post(1, &payload, 77), S_OK);
  std::atomic<bool> inner_done{false};
  std::atomic<bool> inner_ran_before_return{false};
  r.handler = [&](int32_t type, void*) {
    if (type == 2) {
      // On the frame thread a send runs the receiver before it returns.
      r.sender->send(3, nullptr);
      // Three records are the posted message, the send being handled and the nested send; a nested
      // send that was merely queued would leave two.
      inner_ran_before_return = log.count() == 3;
      inner_done = true;
    }
  };
  r.sender->send(2, &payload);  // off the frame thread: returns after on_message ran
  EXPECT_TRUE(inner_done);
  EXPECT_TRUE(inner_ran_before_return);
  std::lock_guard<std::mutex> g(log.mu);
  ASSERT_EQ(log.got.size(), 3u);
  EXPECT_EQ(log.got[0].type, 1);
  EXPECT_EQ(log.got[0].parameter, 77);
  EXPECT_EQ(log.got[0].payload, &payload);
  EXPECT_EQ(log.got[1].type, 2);
  EXPECT_EQ(log.got[1].parameter, 0);
  EXPECT_EQ(log.got[2].type, 3);
  EXPECT_EQ(log.got[2].parameter, 0);
  for (auto& rec : log.got) EXPECT_TRUE(rec.on_frame_thread);
  // Delivered messages must not also come back through on_message_release.
  EXPECT_TRUE(log.released.empty());
}

// A receiver deleted with messages still queued for it gets them back through
// on_message_release before it goes, and never through on_message.
TEST_F(FrameClient, ReceiverDeletedWithQueuedMessages) {
  message_log holder_log, log;
  receiver holder(holder_log);
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<bool> held{false};
  holder.handler = [&](int32_t, void*) {
    // Set before blocking, so the test knows the frame thread is occupied before it queues
    // anything for the second receiver.
    held = true;
    std::unique_lock<std::mutex> g(m);
    // The flag stays true once opened, so the later barrier message passes through this same
    // handler without waiting.
    cv.wait(g, [&] { return open; });
  };
  ASSERT_EQ(holder.sender->post(0, nullptr, 0), S_OK);
  ASSERT_TRUE(wait_until([&] { return held.load(); }));

  auto* r = new receiver(log);
  // Each payload is a heap integer whose ownership returns with its release record; the final loop
  // frees it.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r->sender->post(i, new int(i), i), S_OK);
  delete r;  // the frame thread is held elsewhere: all three are still queued
  {
    std::lock_guard<std::mutex> g(m);
    open = true;
  }
  cv.notify_all();
  ASSERT_EQ(holder.sender->post(1, nullptr, 0), S_OK);  // a barrier behind the held message
  // Once the barrier has run, anything still queued ahead of it would have been delivered, so an
  // empty log.got proves that the deleted receiver was not called.
  ASSERT_TRUE(wait_until([&] { return holder_log.count() == 2; }));
  std::lock_guard<std::mutex> g(log.mu);
  EXPECT_TRUE(log.got.empty());
  ASSERT_EQ(log.released.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Type and parameter both equal the index, which checks that messages are handed back in
    // posting order.
    EXPECT_EQ(log.released[static_cast<size_t>(i)].type, i);
    EXPECT_EQ(log.released[static_cast<size_t>(i)].parameter, i);
    delete static_cast<int*>(log.released[static_cast<size_t>(i)].payload);
  }
}

}  // namespace
