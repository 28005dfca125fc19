/*
 * Exercises the assert text and raise, the string setter, the event raiser and the shared
 * singleton, largely by counting references. The setter and sink objects start with one reference
 * of their own, so a higher count shows that someone else holds them. A raised assert is either
 * caught as a C++ exception or left to end a child process whose output is matched. The singleton
 * tests pair acquire with release, so no instance is left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/assert.h"
#include "framework/com_utility/events_raiser.h"
#include "framework/com_utility/singleton.h"
#include "framework/com_utility/string_setter.h"
#include "platform/module_lock.h"
#include "tests/support/exception_capture.h"

namespace {

TEST(Assert, TextAndExceptionRecord) {
  // The capture has to exist before the raise, so that the raise can arrive as a raised_exception.
  // FAIL leaves the test if raise_assert comes back.
  nimbo_test::exception_capture capture;
  try {
    framework::raise_assert("a", "b", "c", 7);
    FAIL() << "raise_assert returned";
  } catch (const nimbo_test::raised_exception& e) {
    EXPECT_EQ(e.code, 0xE0008001u);
    EXPECT_EQ(e.flags, platform::EXCEPTION_NONCONTINUABLE);
    EXPECT_EQ(e.text, "a not true, detail: b file: c line: 7");
  }
  EXPECT_EQ(framework::assert_text("x", "d", "f", -12), "x not true, detail: d file: f line: -12");
}

TEST(Assert, ModuleFileNameIsTheProgram) {
  std::string path = framework::module_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(framework::module_file_name(), "framework_tests");
  EXPECT_EQ(framework::module_directory() + framework::module_file_name(), path);
}

TEST(StringSetter, SetsClearsAndCounts) {
  std::string target = "old";
  {
    CStringSetter setter(&target);
    EXPECT_EQ(setter.SetString(3, "abcdef"), S_OK);
    EXPECT_EQ(target, "abc");
    EXPECT_EQ(setter.SetString(0, nullptr), S_OK);
    EXPECT_EQ(target, "");
    // The length argument rules, not the terminator: all three bytes arrive, the zero in the
    // middle included.
    EXPECT_EQ(setter.SetString(3, std::string("a\0b", 3).c_str()), S_OK);
    EXPECT_EQ(target, std::string("a\0b", 3));
    IStringSetter* s = nullptr;
    EXPECT_EQ(setter.QueryInterface(IStringSetter::iid, reinterpret_cast<void**>(&s)), S_OK);
    EXPECT_EQ(s, static_cast<IStringSetter*>(&setter));
    // Balances the reference QueryInterface added. Without it the setter's destructor would find a
    // count of 2 and raise.
    s->Release();
    void* other = &target;
    EXPECT_EQ(setter.QueryInterface(IStringArraySetter::iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(platform::module_lock_count(), 1);
  }
  EXPECT_EQ(platform::module_lock_count(), 0);
}

TEST(StringSetterDeathTest, KeptReferenceRaisesAtDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The raise comes at the block's closing brace: AddRef took the count from 1 to 2, and
  // destruction demands 1. The filter is set in the child process only and prints the text the
  // pattern is matched against.
  EXPECT_DEATH(
      {
        platform::set_exception_filter(&nimbo_test::print_exception_filter);
        std::string t;
        CStringSetter setter(&t);
        setter.AddRef();
      },
      "raised 0xE0008001: \\(\"某 CUnknownSingleThread 派生类析构时引用计数不正确\",m_dwRef == 1\\) not true, "
      "detail: CStringSetter@framework_tests file: UnknownBase line: 28");
}

TEST(StringSetter, HeapObjectDeletedAtLastRelease) {
  std::string t;
  // A new object already counts 1 for its creator, so one AddRef calls for two releases, and s
  // must not be used after the second.
  auto* s = new CStringSetter(&t);
  EXPECT_EQ(s->AddRef(), 2u);
  EXPECT_EQ(s->Release(), 1u);
  EXPECT_EQ(s->Release(), 0u);  // deleted; ASan would flag a leak otherwise
}

// A counted sink that records calls and can run an action inside its handler.
struct ISinkForTest : IUnknown {
  static constexpr IID iid = make_guid("{11111111-2222-3333-4444-555555555555}");
  virtual HRESULT OnEvent(int v) = 0;
};

struct test_sink : ISinkForTest {
  explicit test_sink(std::vector<std::string>* log, std::string n) : log_(log), name(std::move(n)) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Only counts and never deletes, because the sinks live on the test's stack.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT OnEvent(int v) override {
    log_->push_back(name + ":" + std::to_string(v));
    if (action) action();
    return E_FAIL;  // a failing sink does not stop the pass
  }
  std::vector<std::string>* log_;
  std::string name;
  int refs = 1;
  std::function<void()> action;
};

TEST(EventsRaiser, AttachDetachCodesAndReferences) {
  std::vector<std::string> log;
  test_sink a(&log, "a");
  {
    CEventsRaiser<ISinkForTest> r;
    EXPECT_EQ(r.AttachEvents(&a), S_OK);
    EXPECT_EQ(r.AttachEvents(&a), E_UNEXPECTED);
    EXPECT_EQ(a.refs, 2);
    EXPECT_EQ(r.AttachEvents(nullptr), E_POINTER);
    EXPECT_EQ(r.DetachEvents(&a), S_OK);
    EXPECT_EQ(r.DetachEvents(&a), E_UNEXPECTED);
    EXPECT_EQ(a.refs, 1);
    // Left attached at the end of the block, so that the raiser's destructor has something to
    // release.
    EXPECT_EQ(r.AttachEvents(&a), S_OK);
  }
  EXPECT_EQ(a.refs, 1);  // released by the raiser's destruction
}

TEST(EventsRaiser, CapRefusesWithFail) {
  std::vector<std::string> log;
  test_sink a(&log, "a"), b(&log, "b");
  // With a cap of 1 the second sink gets E_FAIL, which a caller can tell from the E_UNEXPECTED of
  // a duplicate.
  CEventsRaiser<ISinkForTest, 1> r;
  EXPECT_EQ(r.AttachEvents(&a), S_OK);
  EXPECT_EQ(r.AttachEvents(&b), E_FAIL);
  EXPECT_EQ(r.DetachEvents(&a), S_OK);
}

TEST(EventsRaiser, SinksChangingTheListDuringAPass) {
  std::vector<std::string> log;
  test_sink first(&log, "first"), second(&log, "second"), third(&log, "third"), late(&log, "late");
  CEventsRaiser<ISinkForTest> r;
  r.AttachEvents(&first);
  r.AttachEvents(&second);
  r.AttachEvents(&third);
  second.action = [&] {
    // One reference of its own, one for the list and one for the running pass make 3; detaching
    // brings it to 2 and the end of the pass to 1.
    EXPECT_EQ(r.DetachEvents(&second), S_OK);
    EXPECT_EQ(second.refs, 2);  // the pass still holds it
    // Attached in mid-pass, late hears nothing of event 1 and first appears in the log with event
    // 2.
    EXPECT_EQ(r.AttachEvents(&late), S_OK);
    second.action = nullptr;
  };
  r.fire([](ISinkForTest* s) { s->OnEvent(1); });
  EXPECT_EQ(second.refs, 1);
  EXPECT_EQ(first.refs, 2);
  r.fire([](ISinkForTest* s) { s->OnEvent(2); });
  EXPECT_EQ(log, (std::vector<std::string>{"first:1", "second:1", "third:1", "first:2", "third:2", "late:2"}));
  r.DetachEvents(&first);
  r.DetachEvents(&third);
  r.DetachEvents(&late);
}

struct counted_singleton {
  counted_singleton() { ++alive; ++made; }
  ~counted_singleton() { --alive; }
  static inline std::atomic<int> alive{0};
  // Never falls, so it tells reuse (still 1) from a fresh object (2). The exact values below hold
  // only while no other test acquires this type.
  static inline std::atomic<int> made{0};
};

TEST(Singleton, PairsCreateOnceAndDeleteAtLastRelease) {
  using s = framework::singleton_ex<counted_singleton>;
  EXPECT_EQ(s::instance(), nullptr);
  s::acquire();
  auto* first = s::instance();
  s::acquire();
  EXPECT_EQ(s::instance(), first);
  EXPECT_EQ(counted_singleton::made, 1);
  s::release();
  EXPECT_EQ(counted_singleton::alive, 1);
  s::release();
  EXPECT_EQ(s::instance(), nullptr);
  EXPECT_EQ(counted_singleton::alive, 0);
  s::acquire();
  EXPECT_EQ(counted_singleton::made, 2);
  s::release();
}

struct raced_singleton {
  int value = 42;
};

TEST(Singleton, ConcurrentAcquireAndRelease) {
  using s = framework::singleton_ex<raced_singleton>;
  s::acquire();  // keeps one alive so readers always see it
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        s::acquire();
        if (!s::instance() || s::instance()->value != 42) ++bad;
        s::release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, 0);
  // Eight threads times 2000 rounds make 16000 balanced pairs, so the count must be back at the
  // main thread's 1; a single lost update would show here.
  EXPECT_EQ(s::count(), 1);
  s::release();
  EXPECT_EQ(s::instance(), nullptr);
}

}  // namespace
