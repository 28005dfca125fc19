// NimboLogic.so loaded as a plug-in: through the real host kdm.so with the
// real frame, and through the test host where the host's side must fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/interfaces/frame_interfaces.h"
#include "logic/download_lib_plugin.h"
#include "logic/logic_interfaces.h"
#include "logic/tests/logic_test_support.h"
#include "platform/module.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using logic_test::recording_sink;

const char* const KFRAME = NIMBO_BIN_DIR "/kframe.so";
const char* const LOGIC = NIMBO_BIN_DIR "/NimboLogic.so";
const IID* const PUBLISHED[] = {&INimboLogic::iid, &INimboLogic2::iid, &INimboDB::iid};

// Runs Init on the frame thread and hands its result back. The lambda writes to a local by
// reference, which works because run_on_frame sends the call and returns only after it has run.
HRESULT init_on_frame(nimbo_test::running_frame& rf, nimbo_test::loaded_plugin& p, IDownloadLib* host) {
  HRESULT hr = S_OK;
  logic_test::run_on_frame(rf.frame(), [&] { hr = p.plugin()->Init(host); });
  return hr;
}

TEST(LogicPluginInit, WithoutTheSettingsObjectNothingIsPublished) {
  logic_test::logic_host host;
  nimbo_test::running_frame rf(KFRAME, &host);
  nimbo_test::loaded_plugin logic(LOGIC, logic::CLSID_DownloadLibPlugin);
  // Starts at 7 so that the zero expected below can only have been written by GetReserved.
  int32_t value = 7;
  EXPECT_EQ(logic.plugin()->GetReserved(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(logic.plugin()->QueryReserved(), 1);
  EXPECT_EQ(init_on_frame(rf, logic, &host), E_FAIL);
  for (const IID* id : PUBLISHED) EXPECT_FALSE(host.is_registered(*id));
  EXPECT_EQ(host.attached(), 0u);
  // The test's own reference has to go first, as a live plug-in object keeps the module from
  // reporting that it can unload.
  logic.release_plugin();
  EXPECT_EQ(logic.can_unload_now(), S_OK);
}

TEST(LogicPluginInit, AFailedLaterStepUndoesTheEarlierOnes) {
  logic_test::logic_host host;
  nimbo_test::memory_setting setting;
  recording_sink taken;  // something else already holds INimboDB's id
  ASSERT_EQ(host.RegisterObject(ISetting::iid, &setting), S_OK);
  ASSERT_EQ(host.RegisterObject(INimboDB::iid, static_cast<INimboLogicEvents*>(&taken)), S_OK);
  nimbo_test::running_frame rf(KFRAME, &host);
  {
    // The inner scope ends this loaded plug-in before the second one is made, so the retry begins
    // from a new load and shares only the host and the frame with the failed attempt.
    nimbo_test::loaded_plugin logic(LOGIC, logic::CLSID_DownloadLibPlugin);
    EXPECT_EQ(init_on_frame(rf, logic, &host), E_FAIL);
    EXPECT_FALSE(host.is_registered(INimboLogic::iid));
    EXPECT_FALSE(host.is_registered(INimboLogic2::iid));
    EXPECT_EQ(host.attached(), 0u);
    logic.release_plugin();
    EXPECT_EQ(logic.can_unload_now(), S_OK);
    // The host can try again once the id is free.
    ASSERT_EQ(host.UnregisterObject(INimboDB::iid), S_OK);
  }
  nimbo_test::loaded_plugin logic(LOGIC, logic::CLSID_DownloadLibPlugin);
  ASSERT_EQ(init_on_frame(rf, logic, &host), S_OK);
  for (const IID* id : PUBLISHED) EXPECT_TRUE(host.is_registered(*id));
  // Uninit is run on the frame thread, as Init was; afterwards the three ids and the attached
  // event sink must all be gone from the host.
  logic_test::run_on_frame(rf.frame(), [&] { EXPECT_EQ(logic.plugin()->Uninit(), S_OK); });
  for (const IID* id : PUBLISHED) EXPECT_FALSE(host.is_registered(*id));
  EXPECT_EQ(host.attached(), 0u);
  logic.release_plugin();
  EXPECT_EQ(logic.can_unload_now(), S_OK);
}

TEST(LogicPluginInit, ALateReleaseAfterUninitIsHarmless) {
  logic_test::logic_host host;
  nimbo_test::memory_setting setting;
  ASSERT_EQ(host.RegisterObject(ISetting::iid, &setting), S_OK);
  nimbo_test::running_frame rf(KFRAME, &host);
  nimbo_test::loaded_plugin logic(LOGIC, logic::CLSID_DownloadLibPlugin);
  ASSERT_EQ(init_on_frame(rf, logic, &host), S_OK);
  // This reference is taken while the object is published and outlives Uninit, which withdraws the
  // id but cannot take the pointer back.
  com_ptr<INimboLogic2> kept;
  ASSERT_EQ(host.QueryObject(INimboLogic2::iid, kept.put_void()), S_OK);
  logic_test::run_on_frame(rf.frame(), [&] { EXPECT_EQ(logic.plugin()->Uninit(), S_OK); });
  // A client still holding the object: its calls do nothing, the release
  // reaches no frame client.
  EXPECT_EQ(kept->CreateFolder(9, u"/late"), 1);
  EXPECT_EQ(kept->SetAccessToken(u"t"), 0);
  EXPECT_EQ(kept->SetSpeedLimits(1, 1), 0);
  // Dropped before the unload check: while a client holds the object, the module is still in use.
  kept.reset();
  logic.release_plugin();
  EXPECT_EQ(logic.can_unload_now(), S_OK);
}

// kdm.so, kframe.so and NimboLogic.so staged side by side as installed.
class LogicThroughHost : public ::testing::Test {
 protected:
  LogicThroughHost() : install(root / "install") {
    fs::create_directories(install);
    // Set before kdm.so is loaded, so whatever the modules write for the user lands under this
    // test's temporary folder.
    nimbo_test::use_private_user_folders(root.path());
    for (const char* f : {"kdm.so", "kframe.so", "NimboLogic.so"})
      fs::copy_file(fs::path(NIMBO_BIN_DIR) / f, install / f);
    nimbo_test::write_install_ini(install);
    kdm = platform::load_module((install / "kdm.so").string());
    EXPECT_NE(kdm, nullptr) << platform::last_module_error();
    EXPECT_EQ(platform::create_instance_from_module(kdm, CLSID_DownloadLib, IDownloadLib::iid, host.put_void()),
              S_OK);
  }
  // The order matters: the host is stopped, then its last reference released, and only then is
  // kdm.so freed. The host's code lives in that module, so a release after free_module would call
  // into unmapped memory.
  ~LogicThroughHost() override {
    if (host) {
      EXPECT_EQ(host->Stop(), S_OK);
      host.reset();
    }
    if (kdm) platform::free_module(kdm);
  }

  // Asks the host for an interface by its id. A failed query is not reported but leaves the
  // pointer empty, so tests can poll with it and also use it to show that something has been
  // withdrawn.
  template <class I>
  com_ptr<I> published() {
    com_ptr<I> p;
    host->QueryObject(I::iid, p.put_void());
    return p;
  }

  // Declared before install because members are built in this order and install's path is made
  // from root.
  nimbo_test::temp_dir root;
  fs::path install;
  platform::module_handle kdm = nullptr;
  com_ptr<IDownloadLib> host;
  // The host is given the .dll name although the staged file is NimboLogic.so. Start, UnloadPlugin
  // and LoadPlugin must all get the same name, as it identifies the plug-in.
  const std::string name = "NimboLogic.dll";
};

TEST_F(LogicThroughHost, CallsBecomeFrameWorkAndEventsReachTheSink) {
  // The start list is a module name and its class id, each closed by a semicolon.
  const std::string list = name + ";{64A1551C-3EF9-42EB-ABE2-77459816A02C};";
  ASSERT_EQ(host->Start(static_cast<int32_t>(list.size()), list.data()), S_OK);
  // S_OK from Start is not taken to mean that the objects are published yet, so the test polls for
  // one of them.
  ASSERT_TRUE(nimbo_test::wait_until([&] { return static_cast<bool>(published<INimboLogic>()); }));

  // Round 0 unloads the plug-in and loads it again; round 1 repeats every check on the new objects
  // and leaves the plug-in unloaded.
  for (int round = 0; round < 2; ++round) {
    com_ptr<INimboLogic> l1 = published<INimboLogic>();
    com_ptr<INimboLogic2> l2 = published<INimboLogic2>();
    com_ptr<INimboDB> db = published<INimboDB>();
    com_ptr<IAsynFrame> frame = published<IAsynFrame>();
    ASSERT_TRUE(l1 && l2 && db && frame);
    // By COM's identity rule one object answers the same IUnknown pointer through each of its
    // interfaces, so equal pointers show that both ids lead to one logic object.
    com_ptr<IUnknown> u1, u2;
    ASSERT_EQ(l1.query(u1), S_OK);
    ASSERT_EQ(l2.query(u2), S_OK);
    EXPECT_EQ(u1.get(), u2.get());
    EXPECT_EQ(db->BeginBatch(), 1);  // no user folder yet

    recording_sink sink;
    // Goes false at the first event delivered off the frame thread and stays false, so one check
    // at the end covers every event.
    bool on_frame = true;
    sink.after_event = [&] { on_frame = on_frame && frame->IsInFrameThread() == S_OK; };
    EXPECT_EQ(l1->Advise(&sink), S_OK);
    EXPECT_EQ(l1->Advise(&sink), E_UNEXPECTED);
    // A missing local file is still accepted with 1 and fails later as event error 1001. The empty
    // cloud path in the next call is refused at once with E_FAIL, so id 2 never shows up among the
    // events.
    EXPECT_EQ(l2->Upload(1, u"/nonexistent-folder-of-the-test/f", u"/c"), 1);
    EXPECT_EQ(l2->Upload(2, u"/nonexistent-folder-of-the-test/f", u""), E_FAIL);
    EXPECT_EQ(l2->SetAccessToken(u"t"), 0);  // sent: the post before it is handled
    EXPECT_EQ(sink.events(), (std::vector<std::string>{"upload 1 1001 /c"}));
    EXPECT_TRUE(on_frame);
    EXPECT_EQ(l1->Unadvise(&sink), S_OK);
    // Back to the sink's own single count: the refused second Advise left no reference behind, and
    // Unadvise gave back the first.
    EXPECT_EQ(sink.refs, 1u);
    // Every pointer into the plug-in is dropped before it is unloaded, since a later release would
    // need the module's code.
    l1.reset();
    l2.reset();
    u1.reset();
    u2.reset();
    db.reset();

    // Unloading withdraws everything; loading again publishes fresh objects.
    ASSERT_EQ(host->UnloadPlugin(static_cast<int32_t>(name.size()), name.data()), S_OK);
    EXPECT_FALSE(published<INimboLogic>());
    EXPECT_FALSE(published<INimboLogic2>());
    EXPECT_FALSE(published<INimboDB>());
    if (round == 0) {
      ASSERT_EQ(host->LoadPlugin(static_cast<int32_t>(name.size()), name.data(), logic::CLSID_DownloadLibPlugin),
                S_OK);
    }
  }
}

}  // namespace
