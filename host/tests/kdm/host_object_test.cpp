// The host object through the real kdm.so: plug-in loading on the frame
// thread, start and stop, the registry and the module's exports.
#include <unistd.h>

#include <thread>

#include "host/record_file.h"
#include "host/stat_data_store.h"
#include "host/tests/kdm/kdm_fixture.h"
#include "kframe/asyn_io_interfaces.h"
#include "platform/program_info.h"
#include "tests/support/exception_capture.h"
#include "tests/support/wait.h"

namespace {

using namespace kdm_test;
using namespace nimbo_fixture;
namespace fs = std::filesystem;

// These names serve as plug-in identities in the host's lists; the file on disk carries the ".so"
// extension instead, as the absolute name "fixture_ok.so" further down shows.
const std::string OK = "fixture_ok.dll";
// This constant can share its name with googletest's FAIL() because a function-like macro expands
// only before an opening parenthesis.
const std::string FAIL = "fixture_fail.dll";
const std::string NESTED = "fixture_nested.dll";

// Records registry changes in the order they are reported. The object pointer is stored without a
// reference, so the sink does not disturb the reference counts the test checks, and it is good for
// comparing addresses only.
struct registry_events : counted<IDownloadLibEvents> {
  HRESULT OnObjectRegistered(REFGUID id, IUnknown* object) override {
    seen.push_back({true, id, object});
    return S_OK;
  }
  HRESULT OnObjectUnregistered(REFGUID id, IUnknown* object) override {
    seen.push_back({false, id, object});
    return S_OK;
  }
  HRESULT OnAfterStartAsynFrameThread() override { return S_OK; }
  HRESULT OnBeforeStopAsynFrameThread() override { return S_OK; }
  struct event {
    bool registered;
    GUID id;
    IUnknown* object;
  };
  std::vector<event> seen;
};

struct plain_object : counted<IStringSetter> {
  HRESULT SetString(int32_t, const char*) override { return S_OK; }
};

struct timer_sink : counted<IAsynTimerEvents> {
  HRESULT OnTimer(uint32_t) override {
    fired.set();
    return S_OK;
  }
  platform::event fired{true, false};
};

// The statistics value file the installation would supply.
void write_logic_delay(const fs::path& data_home, const std::string& delay) {
  const fs::path folder = data_home / "Nimbo Network" / "Nimbo";
  fs::create_directories(folder);
  host::record_sections values;
  values["auto_load_delay"]["NimboLogic.dll"] = delay;
  // The digest covers salt, value and key in that order; with a delay of "3000" the text after the
  // salt is "3000NimboLogic.dll". Any other text would make the store answer its default of "0",
  // and the logic would load without delay.
  values["auto_load_delay_e"]["NimboLogic.dll"] = host::stat_value_digest(kSalt, delay + "NimboLogic.dll");
  ASSERT_TRUE(host::write_record_file((folder / host::STAT_RECORD_FILE).string(), values, kFileKey));
}

TEST_F(KdmTest, ExportsAndClassFactory) {
  stage();
  auto get = reinterpret_cast<DllGetClassObjectFn>(platform::module_symbol(kdm, "DllGetClassObject"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get(CLSID_DownloadLib, IID_IClassFactory, nullptr), E_POINTER);
  void* out = nullptr;
  EXPECT_EQ(get(CLSID_FixtureOk, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(CLSID_DownloadLib, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  auto* outer = new plain_object();
  EXPECT_EQ(factory->CreateInstance(outer, IDownloadLib::iid, &out), CLASS_E_NOAGGREGATION);
  outer->Release();
  EXPECT_EQ(factory->CreateInstance(nullptr, IDownloadLib::iid, nullptr), E_POINTER);
  EXPECT_EQ(factory->CreateInstance(nullptr, IAsynFrame::iid, &out), E_NOINTERFACE);
  // The refused creations must leave no object behind. The factory is still held at this point, so
  // a held factory alone does not keep the module in use; host objects and server locks do.
  EXPECT_EQ(can_unload_now(), S_OK);

  com_ptr<IDownloadLib> host;
  ASSERT_EQ(factory->CreateInstance(nullptr, IDownloadLib::iid, host.put_void()), S_OK);
  com_ptr<IDownloadLib2> host2;
  ASSERT_EQ(host.query(host2), S_OK);
  EXPECT_EQ(static_cast<IDownloadLib*>(host2.get()), host.get());
  com_ptr<IAsynMessageEvents> hidden;
  EXPECT_EQ(host.query(hidden), E_NOINTERFACE);
  // Starts at 7 so that the 0 checked below can only come from the call.
  int32_t reserved = 7;
  EXPECT_EQ(host2->GetReserved(&reserved), S_OK);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(can_unload_now(), S_FALSE);
  // Both pointers hold the same instance, so the module is free only after the second one is
  // dropped.
  host2.reset();
  host.reset();
  EXPECT_EQ(can_unload_now(), S_OK);

  factory->LockServer(TRUE);
  EXPECT_EQ(can_unload_now(), S_FALSE);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(can_unload_now(), S_OK);

  auto reg = reinterpret_cast<DllRegisterServerFn>(platform::module_symbol(kdm, "DllRegisterServer"));
  auto unreg = reinterpret_cast<DllUnregisterServerFn>(platform::module_symbol(kdm, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);
  EXPECT_TRUE(FAILED(reg()));
  EXPECT_TRUE(FAILED(unreg()));
}

// Start loads the listed plug-ins in order on the frame thread and tolerates one whose Init fails.
// Here "nested" begins first but "ok", loaded from inside its Init, finishes first, and the host
// lists plug-ins by finished Init, which is also the order Stop reverses.
TEST_F(KdmTest, PluginsLoadOnTheFrameThreadInInitOrderAndUnloadNewestFirst) {
  stage();
  com_ptr<IDownloadLib> host = create_host_with_journal();
  // The nested plug-in loads the ok plug-in from its Init; the failing one is left out.
  ASSERT_EQ(start(host.get(), plugin_pair(NESTED, CLSID_FixtureNested) + plugin_pair(FAIL, CLSID_FixtureFail)), S_OK);
  EXPECT_EQ(enum_plugins(host.get()), (std::vector<std::string>{OK, NESTED}));
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{
                                 "init-begin nested frame=1", "init-begin ok frame=1", "init ok frame=1",
                                 "loaded-ok nested frame=1", "init nested frame=1", "init-begin fail frame=1",
                                 "destroyed fail frame=1"}));  // released without Uninit
  EXPECT_TRUE(frame_of(host.get()));

  ASSERT_EQ(host->Stop(), S_OK);
  EXPECT_TRUE(enum_plugins(host.get()).empty());
  EXPECT_FALSE(frame_of(host.get()));
  const auto lines = log->snapshot();
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"uninit nested frame=1", "destroyed nested frame=1", "uninit ok frame=1",
                                            "destroyed ok frame=1"}));
  release_host(host);
}

// Start and Stop are counted. Two Starts take the count to 2, the first Stop brings it to 1 and
// leaves the plug-ins alone, and the second one unloads them. The second Start's list is ignored,
// so "nested" never loads.
TEST_F(KdmTest, NestedStartsNeedAsManyStops) {
  stage();
  com_ptr<IDownloadLib> host = create_host_with_journal();
  ASSERT_EQ(start(host.get(), plugin_pair(OK, CLSID_FixtureOk)), S_OK);
  EXPECT_EQ(start(host.get(), plugin_pair(NESTED, CLSID_FixtureNested)), S_OK);  // does nothing
  EXPECT_EQ(enum_plugins(host.get()), std::vector<std::string>{OK});
  EXPECT_EQ(host->Stop(), S_OK);
  EXPECT_EQ(enum_plugins(host.get()), std::vector<std::string>{OK});
  EXPECT_EQ(log->count("uninit ok frame=1"), 0u);
  EXPECT_EQ(host->Stop(), S_OK);
  EXPECT_TRUE(enum_plugins(host.get()).empty());
  EXPECT_EQ(log->count("uninit ok frame=1"), 1u);
  release_host(host);
}

TEST_F(KdmTest, LoadAndUnloadFromAnotherThread) {
  stage();
  com_ptr<IDownloadLib> host = create_host_with_journal();
  ASSERT_EQ(start(host.get(), plugin_pair(OK, CLSID_FixtureOk)), S_OK);
  ASSERT_EQ(frame_of(host.get())->IsInFrameThread(), S_FALSE);  // the test's thread

  // A loaded name with its own class id: nothing loads again.
  EXPECT_EQ(load_plugin(host.get(), OK, CLSID_FixtureOk), S_OK);
  EXPECT_EQ(log->count("init-begin ok frame=1"), 1u);
  // A known name with another class id.
  EXPECT_EQ(load_plugin(host.get(), OK, CLSID_FixtureFail), E_UNEXPECTED);
  // Names are compared byte for byte: the same file under another name is
  // another plug-in with an entry object and an Init of its own; a relative
  // name is looked up in the host's folder, an absolute one used as it is.
  const std::string relative = "./fixture_ok.dll";
  const std::string absolute = (install / "fixture_ok.so").string();
  EXPECT_EQ(load_plugin(host.get(), relative, CLSID_FixtureOk), S_OK);
  EXPECT_EQ(load_plugin(host.get(), absolute, CLSID_FixtureOk), S_OK);
  EXPECT_EQ(log->count("init ok frame=1"), 3u);
  EXPECT_EQ(enum_plugins(host.get()), (std::vector<std::string>{OK, relative, absolute}));

  EXPECT_EQ(load_plugin(host.get(), FAIL, CLSID_FixtureFail), E_FAIL);
  EXPECT_EQ(load_plugin(host.get(), "missing.dll", CLSID_FixtureOk), E_FAIL);
  EXPECT_EQ(load_plugin(host.get(), NESTED, CLSID_FixtureOk), E_FAIL);  // the module lacks that class
  EXPECT_EQ(log->count("init-begin fail frame=1"), 1u);

  EXPECT_EQ(unload_plugin(host.get(), relative), S_OK);
  EXPECT_EQ(unload_plugin(host.get(), relative), E_UNEXPECTED);
  // A plug-in whose Init failed counts as not loaded, so unloading it gets the same answer as
  // unloading one twice.
  EXPECT_EQ(unload_plugin(host.get(), FAIL), E_UNEXPECTED);
  EXPECT_EQ(log->count("uninit ok frame=1"), 1u);
  EXPECT_EQ(enum_plugins(host.get()), (std::vector<std::string>{OK, absolute}));
  // A record made by LoadPlugin loads again on request.
  EXPECT_EQ(load_plugin(host.get(), relative, CLSID_FixtureOk), S_OK);
  // The reloaded name goes to the end: the order is that of the latest load, not of the first.
  EXPECT_EQ(enum_plugins(host.get()), (std::vector<std::string>{OK, absolute, relative}));

  // Calls from many threads at once all reach the frame thread.
  std::vector<std::thread> threads;
  // The threads only count failures, and the total is checked once they have been joined, so no
  // assertion runs outside the test's thread.
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      std::string name;
      // Threads 0 to 3 put 2 to 5 copies of "./" before the name, so every name differs from the
      // others and from the "./fixture_ok.dll" loaded above, yet all lead to one file.
      for (int n = 0; n < i + 2; ++n) name += "./";
      name += "fixture_ok.dll";
      if (load_plugin(host.get(), name, CLSID_FixtureOk) != S_OK) ++failures;
      if (unload_plugin(host.get(), name) != S_OK) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // A line ending in frame=0 would mean that an Init had run on a calling thread.
  EXPECT_EQ(log->count("init ok frame=0"), 0u);

  EXPECT_EQ(host->Stop(), S_OK);
  release_host(host);
}

TEST_F(KdmTest, TheDefaultListLoadsOnlyTheLogicAfterTheFrame) {
  stage({.logic = true});
  com_ptr<IDownloadLib> host = create_host_with_journal();
  // A count of 0 with a null list selects the host's own default list; the journal shows only the
  // logic because the real frame plug-in writes no lines to it.
  ASSERT_EQ(host->Start(0, nullptr), S_OK);
  EXPECT_EQ(enum_plugins(host.get()), std::vector<std::string>{"NimboLogic.dll"});
  // Its Init asked for its own object: refused, without a second load.
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"init-begin logic frame=1", "own-absent logic frame=1",
                                                       "init logic frame=1"}));
  com_ptr<IUnknown> logic, logic2, db;
  EXPECT_EQ(host->QueryObject(IID_INimboLogic, logic.put_void()), S_OK);
  EXPECT_EQ(host->QueryObject(IID_INimboLogic2, logic2.put_void()), S_OK);
  EXPECT_EQ(host->FindObject(IID_INimboDB, db.put_void()), S_OK);
  EXPECT_EQ(logic.get(), logic2.get());
  // The default record's class id text has lower-case letters; this one does not.
  ASSERT_EQ(platform::guid_to_string(CLSID_Logic), "{64A1551C-3EF9-42EB-ABE2-77459816A02C}");
  // A record matches when the class ids are equal as values, so the difference in letter case must
  // not give E_UNEXPECTED or a second Init.
  EXPECT_EQ(load_plugin(host.get(), "NimboLogic.dll", CLSID_Logic), S_OK);
  EXPECT_EQ(log->count("init-begin logic frame=1"), 1u);
  logic.reset();
  logic2.reset();
  db.reset();
  EXPECT_EQ(host->Stop(), S_OK);
  EXPECT_EQ(log->count("uninit logic frame=1"), 1u);
  release_host(host);
}

TEST_F(KdmTest, ADelayedLogicLoadsOnTheFirstTickPastItsDelay) {
  // The file has to be there before the host is built or started, because the store reads it once,
  // in its constructor.
  write_logic_delay(data_home, "3000");
  stage({.logic = true});
  com_ptr<IDownloadLib> host = create_host_with_journal();
  // Taken before Start, so the measured time includes the whole of the host's own delay and cannot
  // come out shorter than it.
  const uint32_t before = platform::tick_count();
  ASSERT_EQ(host->Start(0, nullptr), S_OK);
  ASSERT_TRUE(nimbo_test::wait_until([&] { return log->count("init logic frame=1") == 1; }, std::chrono::seconds(20)));
  EXPECT_GT(log->tick_of("init-begin logic frame=1") - before, 3000u);
  EXPECT_EQ(enum_plugins(host.get()), std::vector<std::string>{"NimboLogic.dll"});
  EXPECT_EQ(host->Stop(), S_OK);
  release_host(host);
}

TEST_F(KdmTest, ADelayedLogicLoadsAtOnceWhenItsObjectIsAskedFor) {
  // Ten minutes is far beyond the length of this test, so a load seen here must come from the
  // query and not from the timer.
  write_logic_delay(data_home, "600000");
  stage({.logic = true});
  com_ptr<IDownloadLib> host = create_host_with_journal();
  ASSERT_EQ(host->Start(0, nullptr), S_OK);
  EXPECT_TRUE(enum_plugins(host.get()).empty());
  com_ptr<IUnknown> logic;
  EXPECT_EQ(host->FindObject(IID_INimboLogic, logic.put_void()), E_NOINTERFACE);  // never loads
  // QueryObject brings the load forward and answers from the new plug-in in the same call, so the
  // caller need not ask again.
  EXPECT_EQ(host->QueryObject(IID_INimboLogic, logic.put_void()), S_OK);
  EXPECT_EQ(log->count("init logic frame=1"), 1u);
  EXPECT_EQ(host->QueryObject(make_guid("{11111111-2222-3333-4444-555555555555}"), logic.put_void()), E_NOINTERFACE);
  logic.reset();
  EXPECT_EQ(host->Stop(), S_OK);
  release_host(host);
}

// The flag file makes the logic's Init fail for as long as it exists. Start still succeeds; the
// failure count then stays at 1 over the timer ticks, goes to 2 with the first query, and a query
// after the flag is removed succeeds.
TEST_F(KdmTest, AFailedLogicIsRetriedByQueriesOnlyNotByTheTimer) {
  stage({.logic = true});
  nimbo_test::write_file(install / LOGIC_FAILS_FLAG, "");
  com_ptr<IDownloadLib> host = create_host_with_journal();
  ASSERT_EQ(host->Start(0, nullptr), S_OK);
  EXPECT_EQ(log->count("init-failed logic frame=1"), 1u);

  // Let the host's 1000 ms timer tick at least twice.
  auto* ticks = new timer_sink();
  com_ptr<IAsynFrame> frame = frame_of(host.get());
  // A timer of 2500 ms outlasts the host ticks due at about 1000 and 2000 ms.
  ASSERT_EQ(frame->SetTimer(ticks, 7, 2500, 0), S_OK);
  ASSERT_EQ(ticks->fired.wait(20000), platform::WAIT_OBJECT_0);
  frame->KillAllTimers(ticks);
  ticks->Release();
  EXPECT_EQ(log->count("init-failed logic frame=1"), 1u);

  com_ptr<IUnknown> logic;
  EXPECT_EQ(host->QueryObject(IID_INimboLogic, logic.put_void()), E_NOINTERFACE);
  EXPECT_EQ(log->count("init-failed logic frame=1"), 2u);
  EXPECT_EQ(log->count("uninit logic frame=1"), 0u);
  fs::remove(install / LOGIC_FAILS_FLAG);
  EXPECT_EQ(host->QueryObject(IID_INimboLogic, logic.put_void()), S_OK);
  logic.reset();
  frame.reset();
  EXPECT_EQ(host->Stop(), S_OK);
  release_host(host);
}

TEST_F(KdmTest, WithoutAFramePluginStartFails) {
  stage({.frame = false});
  com_ptr<IDownloadLib> host = create_host_with_journal();
  // Plug-ins run on the frame's thread, so without a frame none of the listed ones is tried and
  // the journal stays empty. Stop can still be paired with the failed Start and succeeds.
  EXPECT_EQ(start(host.get(), plugin_pair(OK, CLSID_FixtureOk)), E_FAIL);
  EXPECT_TRUE(enum_plugins(host.get()).empty());
  EXPECT_EQ(load_plugin(host.get(), OK, CLSID_FixtureOk), E_FAIL);  // no frame thread to load on
  EXPECT_TRUE(log->snapshot().empty());
  EXPECT_EQ(host->Stop(), S_OK);
  release_host(host);
}

// Whatever way the frame plug-in fails to start, it stays loaded and the
// paired Stop uninitialises it exactly once, then unloads it.
struct frame_start_failure {
  const char* name;
  bool init_fails;
  HRESULT start_result;
  // Journal lines expected once Start has returned; the test appends Stop's two lines to them.
  std::vector<std::string> after_start;
  // Without this googletest would print the parameter as raw bytes in its messages.
  friend void PrintTo(const frame_start_failure& c, std::ostream* os) { *os << c.name; }
};

class FrameStartFailure : public KdmTest, public ::testing::WithParamInterface<frame_start_failure> {};

TEST_P(FrameStartFailure, StopUninitialisesTheFrameOnce) {
  const frame_start_failure& c = GetParam();
  stage({.silent_frame = true});
  if (c.init_fails) nimbo_test::write_file(install / FRAME_FAILS_FLAG, "");
  com_ptr<IDownloadLib> host = create_host_with_journal();
  EXPECT_EQ(start(host.get(), plugin_pair(OK, CLSID_FixtureOk)), c.start_result);
  EXPECT_EQ(log->snapshot(), c.after_start);
  EXPECT_EQ(host->Stop(), S_OK);
  std::vector<std::string> all = c.after_start;
  // Comparing the whole journal, not counts, proves that Uninit comes once, before destruction.
  // Both run with frame=0 because there is no frame thread.
  all.insert(all.end(), {"uninit silent frame=0", "destroyed silent frame=0"});
  EXPECT_EQ(log->snapshot(), all);
  EXPECT_TRUE(enum_plugins(host.get()).empty());
  release_host(host);
}

// The last argument turns each case's name into the test's suffix, for example
// "StopUninitialisesTheFrameOnce/NeverStarts". googletest accepts only letters, digits and
// underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(
    KdmTest, FrameStartFailure,
    ::testing::Values(
        // Init's own code comes back unchanged.
        frame_start_failure{
            "InitFails", true, E_ACCESSDENIED, {"init-begin silent frame=0", "init-failed silent frame=0"}},
        // Init succeeds but no frame thread ever reports: Start's bounded wait.
        frame_start_failure{"NeverStarts", false, E_FAIL, {"init-begin silent frame=0", "init silent frame=0"}}),
    [](const ::testing::TestParamInfo<frame_start_failure>& info) { return std::string(info.param.name); });

// The real frame plug-in refused at registration (the id is taken): Start
// returns the registry's answer, and Stop's Uninit withdraws nothing it did
// not publish.
TEST_F(KdmTest, TheRealFrameToleratesUninitAfterAFailedInit) {
  stage();
  com_ptr<IDownloadLib> host = create_host_with_journal();
  auto* squatter = new plain_object();
  ASSERT_EQ(host->RegisterObject(IAsynFrame::iid, squatter), S_OK);
  EXPECT_EQ(start(host.get(), plugin_pair(OK, CLSID_FixtureOk)), E_UNEXPECTED);
  EXPECT_EQ(host->Stop(), S_OK);
  EXPECT_TRUE(log->snapshot().empty());  // no frame thread, so nothing else loaded
  // Still registered after Stop: the frame's Uninit left the foreign entry in place. Once it is
  // gone only the test's own reference remains, hence 1 below.
  EXPECT_EQ(host->UnregisterObject(IAsynFrame::iid), S_OK);
  EXPECT_EQ(squatter->ref_count(), 1u);
  squatter->Release();
  release_host(host);
}

TEST_F(KdmTest, UnloadPluginWithoutAFrameRaisesTheAssertion) {
  stage();
  com_ptr<IDownloadLib> host = create_host();
  // Must be alive when the assertion is raised: it turns the raised exception into the C++ one
  // caught below.
  nimbo_test::exception_capture capture;
  try {
    unload_plugin(host.get(), OK);
    ADD_FAILURE() << "no assertion";
  } catch (const nimbo_test::raised_exception& e) {
    EXPECT_EQ(e.code, 0xE0008001u);
    // The full text is compared, so a change to the asserted condition or to the message layout
    // has to be made here too.
    EXPECT_EQ(e.text, "_asyn_frame not true, detail: brisken_assert file: DownloadLib line: 401");
  }
  host.reset();
}

TEST_F(KdmTest, RegistryEntriesAndTheirEvents) {
  stage();
  com_ptr<IDownloadLib> host = create_host();
  auto* events = new registry_events();
  ASSERT_EQ(host->AttachEvents(events), S_OK);
  EXPECT_EQ(host->AttachEvents(events), E_UNEXPECTED);

  const GUID a = make_guid("{01020304-0506-0708-1112-131415161718}");
  const GUID b = make_guid("{01020304-0506-0708-2122-232425262728}");  // same first 8 bytes
  const GUID c = make_guid("{7C7C7C7C-0000-0000-0000-000000000000}");
  auto* object = new plain_object();
  com_ptr<IUnknown> out;
  EXPECT_EQ(host->FindObject(a, out.put_void()), E_NOINTERFACE);
  EXPECT_EQ(host->RegisterObject(a, object), S_OK);
  EXPECT_EQ(host->RegisterObject(b, object), S_OK);
  EXPECT_EQ(host->RegisterObject(a, object), E_UNEXPECTED);
  // The test's own reference and one for each of the two entries.
  EXPECT_EQ(object->ref_count(), 3u);
  EXPECT_EQ(host->FindObject(IStringSetter::iid, out.put_void()), E_NOINTERFACE);
  // The published object is asked for the registry's id itself.
  EXPECT_EQ(host->FindObject(a, out.put_void()), E_NOINTERFACE);
  EXPECT_EQ(host->UnregisterObject(c), E_UNEXPECTED);
  EXPECT_EQ(host->UnregisterObject(a), S_OK);
  EXPECT_EQ(host->SyncRegistry(1, 2, 3), S_OK);
  EXPECT_EQ(host->NotifyReserved(1, 2, 3), S_OK);
  // Two registrations and one withdrawal. The refused calls, SyncRegistry and NotifyReserved
  // report nothing to the sink.
  ASSERT_EQ(events->seen.size(), 3u);
  EXPECT_TRUE(events->seen[0].registered && events->seen[0].id == a && events->seen[0].object == object);
  EXPECT_TRUE(events->seen[1].registered && events->seen[1].id == b);
  EXPECT_TRUE(!events->seen[2].registered && events->seen[2].id == a && events->seen[2].object == object);
  EXPECT_EQ(object->ref_count(), 2u);
  EXPECT_EQ(host->UnregisterObject(b), S_OK);
  EXPECT_EQ(object->ref_count(), 1u);

  // The settings object: served before Start, published by Start, still
  // served after its entry is withdrawn.
  com_ptr<ISetting> setting;
  EXPECT_EQ(host->FindObject(ISetting::iid, setting.put_void()), S_OK);
  ASSERT_EQ(host->Start(0, nullptr), S_OK);  // the default list, with no logic staged
  EXPECT_EQ(host->RegisterObject(ISetting::iid, object), E_UNEXPECTED);
  EXPECT_EQ(host->UnregisterObject(ISetting::iid), S_OK);
  EXPECT_EQ(host->FindObject(ISetting::iid, setting.put_void()), S_OK);
  // Registered again so that Stop has an entry to withdraw, which is the last event checked below.
  EXPECT_EQ(host->RegisterObject(ISetting::iid, setting.get()), S_OK);
  EXPECT_EQ(host->Stop(), S_OK);
  // The frame registered and withdrew itself, under both its interfaces'
  // ids; Stop withdrew the settings object.
  ASSERT_EQ(events->seen.size(), 12u);
  // The list runs: 0 to 3 for a and b, 4 to 6 from Start, 7 and 8 the test's own withdrawal and
  // return of the settings object, 9 to 11 from Stop.
  EXPECT_TRUE(events->seen[4].registered && events->seen[4].id == ISetting::iid);
  EXPECT_TRUE(events->seen[5].registered && events->seen[5].id == IAsynFrame::iid);
  EXPECT_TRUE(events->seen[6].registered && events->seen[6].id == IAsynIoFrame::iid);
  // Withdrawal mirrors registration: the id published last goes first, and the settings object,
  // published before the frame, goes after it.
  EXPECT_TRUE(!events->seen[9].registered && events->seen[9].id == IAsynIoFrame::iid);
  EXPECT_TRUE(!events->seen[10].registered && events->seen[10].id == IAsynFrame::iid);
  EXPECT_TRUE(!events->seen[11].registered && events->seen[11].id == ISetting::iid);
  EXPECT_EQ(host->DetachEvents(events), S_OK);
  EXPECT_EQ(host->DetachEvents(events), E_UNEXPECTED);
  events->Release();
  object->Release();
  setting.reset();
  host.reset();
}

}  // namespace
