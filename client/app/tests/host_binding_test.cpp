// The host binding and the logic wrapper against the fake host, a real
// shared object staged as the program's "kdm.so": what each wrapper hands to
// the logic, the answers it reports, a host without a logic object, the
// counted binding and the unload gate.
#include <gtest/gtest.h>

#include <functional>

#include "client/app/host_binding.h"
#include "client/app/logic_services.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/tests/app_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
using client_test::payload_window;
using client_test::staged_fake_host;
using strings = std::vector<std::string>;

// The full log of a first bind, in order. Advise comes last and needs a logic object; the unload
// test also uses the length of this list to skip the bind calls in a longer log.
const strings BIND_CALLS = {"host create", "host Start 0", "host query logic", "host query database",
                            "host query setting", "Advise"};

class ClientHostBinding : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so a test may end, or fail halfway, with the
  // binding still held: it is let go while the fake host exists.
  void TearDown() override {
    while (HostBindingCount() > 0) ReleaseHostBinding();
    // The main window is a local of the test body and is gone by now, so its handle must not stay
    // registered.
    set_main_window(nullptr);
  }
  staged_fake_host host;
};

TEST_F(ClientHostBinding, EachWrapperHandsItsArgumentsOverAndReportsTheAnswer) {
  AcquireHostBinding();
  CNimboMgr* mgr = CNimboMgr::Instance();
  ASSERT_NE(mgr, nullptr);
  host->clear_calls();
  payload_window main;
  set_main_window(main.hwnd());
  // A real file, because its presence alone decides the path taken: this one is announced
  // directly, while /nowhere/t.jpg goes to the logic.
  const std::filesystem::path thumb = host.folder() / "thumb.jpg";
  nimbo_test::write_file(thumb, "jpg");
  const std::u16string existing = platform::utf8_to_utf16(thumb.string());
  std::u16string value;

  // One wrapper call, what its lambda must return, and the single line the fake logic must have
  // logged. Wrappers that return a code or fill a value are compared inside the lambda, so answer
  // then means that the comparison held.
  struct row {
    std::function<bool()> call;
    bool answer;
    std::string line;  // "" when the logic is not called
    std::string forced_call = {};
    // Used only when forced_call names a call. The value 1 is a success code by the usual HRESULT
    // test, so it shows which wrappers are stricter than that; E_FAIL is the plain failure.
    HRESULT forced = 0;
  };
  // The rows run in order and share value: the forced GetConfigValue failure expects the "0" that
  // the row before it read. Large numbers check that nothing is cut to 32 bits. An empty path
  // still reaches the logic, but an app key of 11 characters or a secret of 33 is refused before
  // it, where 10 and 32 pass.
  const std::vector<row> rows = {
      {[&] { return mgr->ListFolder(7, u"docs", 1, u"h1") == 1; }, true, "ListFolder 7 docs 0 1 h1"},
      {[&] { return mgr->ListFolder(7, u"", 0, u"") == E_FAIL; }, true, "ListFolder 7  0 0 "},
      {[&] { return mgr->CreateFolder(-2, u"a\\b"); }, true, "CreateFolder -2 a\\b"},
      {[&] { return mgr->Upload(0x7000000000000001, u"/tmp/f", u"c\\f"); }, true,
       "Upload 8070450532247928833 /tmp/f c\\f"},
      {[&] { return mgr->Download(3, u"c\\f", u"/tmp/f", 5000000000); }, true, "Download 3 c\\f /tmp/f 5000000000"},
      {[&] { return mgr->Delete(4, u""); }, false, "Delete 4 "},
      {[&] { return mgr->Copy(5, u"a", u"b"); }, true, "Copy 5 a b"},
      {[&] { return mgr->Move(6, u"a", u"b"); }, true, "Move 6 a b"},
      {[&] { return mgr->Search(8, u".", u"key word"); }, true, "Search 8 . key word 1000 0"},
      {[&] { return mgr->CancelTask(9, 1); }, true, "CancelTask 9 1"},
      {[&] { return mgr->Share(10, u"x", 1); }, true, "Share 10 x 1"},
      {[&] { return mgr->GetThumbnail(11, u"p.jpg", u"/nowhere/t.jpg", 2); }, true,
       "GetThumbnail 11 p.jpg /nowhere/t.jpg 2"},
      // An existing thumbnail file is announced at once, without the logic.
      {[&] { return mgr->GetThumbnail(12, u"p.jpg", existing, 2); }, false, ""},
      {[&] { return mgr->SetConfigValue(u"ShowFloat", u"0"); }, true, "SetConfigValue ShowFloat 0"},
      // The logic's 1 is a failure for these three.
      {[&] { return mgr->SetConfigValue(u"ShowFloat", u"1"); }, false, "SetConfigValue ShowFloat 1",
       "SetConfigValue", 1},
      {[&] { return mgr->GetConfigValue(u"ShowFloat", value) && value == u"0"; }, true, "GetConfigValue ShowFloat"},
      {[&] { return !mgr->GetConfigValue(u"ShowFloat", value) && value == u"0"; }, true, "GetConfigValue ShowFloat",
       "GetConfigValue", 1},
      {[&] { return mgr->SetUserFolder(u"/u/", u"5/"); }, true, "SetUserFolder /u/ 5/"},
      {[&] { return mgr->SetUserFolder(u"/u/", u"5/"); }, false, "SetUserFolder /u/ 5/", "SetUserFolder", 1},
      {[&] { return mgr->Login(u"tok", 10001, u"99"); }, true, "Login tok 10001 99"},
      {[&] { return mgr->RefreshToken(u"tok"); }, true, "RefreshToken tok"},
      {[&] { return mgr->LoginWithCode(u"c0de"); }, true, "LoginWithCode c0de"},
      {[&] { return mgr->SetAppCredentials(u"0123456789", u"0123456789abcdef0123456789abcdef"); }, true,
       "SetAppCredentials 0123456789 0123456789abcdef0123456789abcdef"},
      {[&] { return mgr->SetAppCredentials(u"0123456789x", u"s"); }, false, ""},
      {[&] { return mgr->SetAppCredentials(u"k", u"0123456789abcdef0123456789abcdef!"); }, false, ""},
      {[&] { return mgr->UploadDetectReport(13, u"report"); }, true, "UploadDetectReport 13 report"},
      {[&] { return mgr->CreateFolder(14, u"x"); }, false, "CreateFolder 14 x", "CreateFolder", E_FAIL},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    // The reset empties the call log, so each row is compared with its own call alone. The setting
    // and the forced result are put in place after it.
    host->reset();
    host->set_config(u"ShowFloat", u"0");
    if (!r.forced_call.empty()) host->force_result(r.forced_call, r.forced);
    EXPECT_EQ(r.call(), r.answer) << "row " << i;
    // A row without a line expects an empty log, not a log holding one empty string.
    EXPECT_EQ(host->calls(), r.line.empty() ? strings{} : strings{r.line}) << "row " << i;
  }
  // Read after all the rows, so it also proves that no other row sent the main window a message.
  // The wrapper returned false for this thumbnail although it was delivered.
  EXPECT_EQ(main.take(), (strings{"thumbnail 12 p.jpg " + thumb.string() + " ok 1"}));
}

TEST_F(ClientHostBinding, ATaskRecordStartsThroughTheWrapper) {
  AcquireHostBinding();
  host->clear_calls();
  nimbo_task_logic logic;
  TaskRecord download;
  download.task_id = 21;
  download.kind = TASK_DOWNLOAD;
  download.item.path = u"c\\f";
  // For a download, path is the cloud side and name the local target, as the order in the logged
  // call shows.
  download.item.name = u"/tmp/f";
  download.item.size = 12;
  EXPECT_TRUE(ExecuteTaskRecord(download, &logic, {}));
  // Ids continue from the logic's stored "task_id".
  host->set_config(u"task_id", u"41");
  // The stored 41 is read, raised by one, written back and returned, so the next caller would get
  // 43.
  EXPECT_EQ(NextTaskId(logic), 42);
  EXPECT_EQ(host->config(u"task_id"), u"42");
  EXPECT_EQ(host->calls(),
            (strings{"Download 21 c\\f /tmp/f 12", "GetConfigValue task_id", "SetConfigValue task_id 42"}));
}

TEST_F(ClientHostBinding, WithoutALogicObjectNothingIsCalledAndEveryWrapperFails) {
  // Must come before the acquire, since the objects are queried while binding.
  host->offer(false, true, true);
  AcquireHostBinding();
  CNimboMgr* mgr = CNimboMgr::Instance();
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(bound_logic(), nullptr);
  EXPECT_NE(bound_database(), nullptr);
  std::u16string value = u"kept";
  EXPECT_EQ(mgr->ListFolder(1, u"docs", 0, u""), E_NOTIMPL);
  EXPECT_FALSE(mgr->CreateFolder(1, u"a"));
  EXPECT_FALSE(mgr->Login(u"t", 1, u"1"));
  EXPECT_FALSE(mgr->GetConfigValue(u"name", value));
  // A failed read leaves the caller's text as it was.
  EXPECT_EQ(value, u"kept");
  EXPECT_FALSE(mgr->SetAppCredentials(u"k", u"s"));
  nimbo_task_logic tasks;
  TaskRecord del;
  del.task_id = 3;
  del.kind = TASK_DELETE;
  del.item.path = u"a";
  std::vector<int32_t> failed;
  // The refusal is told twice, by the return value and by one message to the callback. The lambda
  // owns that message and keeps only its error.
  EXPECT_FALSE(ExecuteTaskRecord(del, &tasks, [&](std::unique_ptr<TaskStateMsg> m) { failed.push_back(m->error); }));
  EXPECT_EQ(failed, (std::vector<int32_t>{TASK_ERROR_REFUSED}));
  // No sink is attached to a logic that is not there.
  EXPECT_EQ(host->calls(), (strings{"host create", "host Start 0", "host query logic", "host query database",
                                    "host query setting"}));
}

TEST_F(ClientHostBinding, OnlyTheFirstAcquireLoadsAndTheLastReleaseStopsBehindTheUnloadGate) {
  AcquireHostBinding();
  AcquireHostBinding();
  EXPECT_EQ(HostBindingCount(), 2);
  EXPECT_EQ(host->calls(), BIND_CALLS);
  EXPECT_EQ(ReleaseHostBinding(), 1);
  EXPECT_NE(CNimboMgr::Instance(), nullptr);
  EXPECT_EQ(host->calls().size(), BIND_CALLS.size());

  // Set while the test still has its handle; after close_handle the fake is reached again only
  // through reopen_check.
  host->set_can_unload(false);
  host.close_handle();
  ReleaseHostBinding();
  EXPECT_EQ(CNimboMgr::Instance(), nullptr);
  EXPECT_EQ(bound_logic(), nullptr);
  // The library refused to be unloaded: it stays, and the binding forgot it.
  ASSERT_TRUE(host.loaded());
  // The library stayed loaded, so its log still begins with the bind calls; cutting those off
  // leaves what the last release did. The sink is detached before the host stops.
  staged_fake_host::reopen_check check(host);
  const strings all = check->calls();
  const strings tail(all.begin() + static_cast<std::ptrdiff_t>(BIND_CALLS.size()), all.end());
  EXPECT_EQ(tail, (strings{"Unadvise", "host Stop"}));
  // The objects are released even though the library itself stays.
  EXPECT_EQ(check->live_objects(), 0);
}

TEST_F(ClientHostBinding, TheLastReleaseFreesALibraryThatMayBeUnloaded) {
  AcquireHostBinding();
  // The test's own handle would keep the library loaded, so it is closed first; the binding then
  // holds the last one, as the next check confirms.
  host.close_handle();
  EXPECT_TRUE(host.loaded());
  ReleaseHostBinding();
  EXPECT_FALSE(host.loaded());
}

TEST_F(ClientHostBinding, AMissingLibraryLeavesNothingBound) {
  // The handle is closed before the file is removed, so no loaded copy can stand in for the
  // missing file.
  host.close_handle();
  std::filesystem::remove(host.module_path());
  EXPECT_EQ(load_component_host(), -1);
  EXPECT_EQ(CNimboMgr::Instance(), nullptr);
  // Unloading after a failed load is allowed and answers 0.
  EXPECT_EQ(unload_component_host(), 0);
}

TEST(ClientBstr, AppendFollowsItsRules) {
  BSTR b = nullptr;
  // A null text adds nothing whatever its length says, and does not even create the string.
  EXPECT_EQ(bstr_append(&b, nullptr, 3), S_OK);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(bstr_append(&b, u"", 0), S_OK);  // an empty text still makes a BSTR
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 0u);
  EXPECT_EQ(bstr_append(&b, u"ab", 2), S_OK);
  // The length given decides, not the text's own end: only the c is taken.
  EXPECT_EQ(bstr_append(&b, u"cdef", 1), S_OK);
  EXPECT_EQ(bstr_text(b), u"abc");
  // In 32 bits 3 + 0xFFFFFFFF would wrap round to 2. The append is refused instead, and the old
  // text stays whole and still belongs to the caller.
  EXPECT_EQ(bstr_append(&b, u"x", 0xFFFFFFFFu), E_OUTOFMEMORY);
  EXPECT_EQ(bstr_text(b), u"abc");
  SysFreeString(b);
}

}  // namespace
