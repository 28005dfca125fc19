// Fixture plug-ins: one source, built once per behaviour (FIXTURE_KIND).
//   1 ok      Init and Uninit succeed
//   2 fail    Init fails
//   3 nested  Init loads "fixture_ok.dll" through the host first
//   4 logic   stands in for the logic: asks for its own object, then
//             publishes one object under INimboLogic, INimboLogic2, INimboDB
//   5 silent  a frame plug-in whose Init never starts a frame thread (or
//             fails, with FRAME_FAILS_FLAG beside it)
#include <sys/stat.h>

#include <string>
#include <vector>

#include "framework/com_utility/class_factory.h"
#include "framework/com_utility/com_object.h"
#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"
#include "platform/module.h"
#include "platform/module_lock.h"
#include "tests/support/plugins/fixture_ids.h"

namespace nimbo_fixture {
namespace {

#if FIXTURE_KIND == 1
constexpr char TAG[] = "ok";
constexpr CLSID CLSID_SELF = CLSID_FixtureOk;
#elif FIXTURE_KIND == 2
constexpr char TAG[] = "fail";
constexpr CLSID CLSID_SELF = CLSID_FixtureFail;
#elif FIXTURE_KIND == 3
constexpr char TAG[] = "nested";
constexpr CLSID CLSID_SELF = CLSID_FixtureNested;
#elif FIXTURE_KIND == 4
constexpr char TAG[] = "logic";
constexpr CLSID CLSID_SELF = CLSID_Logic;
#elif FIXTURE_KIND == 5
constexpr char TAG[] = "silent";
constexpr CLSID CLSID_SELF = CLSID_FramePlugin;
#else
#error "FIXTURE_KIND must be 1 to 5"
#endif

// The logic's published object: answers each of the logic's ids.
class logic_object : public IUnknown {
 public:
  // Each live object counts in the module lock, so DllCanUnloadNow answers S_FALSE while anyone
  // still holds one.
  logic_object() { platform::module_lock(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_INimboLogic && riid != IID_INimboLogic2 && riid != IID_INimboDB)
      return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ is gone after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // Private, so the object can only end through Release.
  virtual ~logic_object() { platform::module_unlock(); }
  std::atomic<ULONG> refs_{1};
};

// Writes each step of its life to the test's journal, so a test can check the order of events and
// the thread they ran on. FIXTURE_KIND changes only what happens between "init-begin" and "init",
// and what Uninit takes back.
class fixture_plugin : public framework::com_object<IDownloadLibPlugin> {
 public:
  HRESULT GetReserved(int32_t* value) override {
    if (value) *value = 0;
    return S_OK;
  }
  HRESULT QueryReserved() override { return S_OK; }

  HRESULT Init(IDownloadLib* host) override {
    host_ = host;
    // Looked up before the first note. The result is not checked: without a journal note() does
    // nothing and the plug-in behaves the same.
    host->FindObject(JOURNAL_ID, journal_.put_void());
    note("init-begin");
#if FIXTURE_KIND == 2
    // Leaves "init-begin" without a following "init".
    return E_FAIL;
#elif FIXTURE_KIND == 3
    const std::string name = "fixture_ok.dll";
    // Runs while this Init is still open, so a host that initialises plug-ins during LoadPlugin
    // puts the "ok" lines between "init-begin nested" and "loaded-ok nested". A failed load is
    // only noted; this Init still succeeds.
    const HRESULT hr = host->LoadPlugin(static_cast<int32_t>(name.size()), name.data(), CLSID_FixtureOk);
    note(SUCCEEDED(hr) ? "loaded-ok" : "load-ok-failed");
#elif FIXTURE_KIND == 4
    com_ptr<IUnknown> own;
    // Only E_NOINTERFACE counts as absent; any other answer, even another failure, is noted as
    // "own-present".
    note(host->QueryObject(IID_INimboLogic, own.put_void()) == E_NOINTERFACE ? "own-absent" : "own-present");
    // Checked before anything is registered, so a failing Init leaves no object behind in the
    // host.
    if (flag_beside(LOGIC_FAILS_FLAG)) {
      note("init-failed");
      return E_FAIL;
    }
    auto* object = new logic_object();
    for (const GUID& id : {IID_INimboLogic, IID_INimboLogic2, IID_INimboDB}) host->RegisterObject(id, object);
    // Gives up the reference the object was born with, leaving its life to the registry. With
    // test_host the count goes from 1 to 4 over the three registrations and to 3 here, so the
    // third UnregisterObject destroys it if nobody else holds it.
    object->Release();
#elif FIXTURE_KIND == 5
    if (flag_beside(FRAME_FAILS_FLAG)) {
      note("init-failed");
      return E_ACCESSDENIED;
    }
#endif
    note("init");
    return S_OK;
  }

  HRESULT Uninit() override {
#if FIXTURE_KIND == 4
    // Withdrawn before "uninit" is noted, so the journal line means the ids have already been
    // handed back.
    for (const GUID& id : {IID_INimboLogic, IID_INimboLogic2, IID_INimboDB}) host_->UnregisterObject(id);
#endif
    note("uninit");
    return S_OK;
  }

 protected:
  // The journal and host pointers are members and outlive this body, so the last note can still be
  // written.
  ~fixture_plugin() override { note("destroyed"); }

 private:
  // Whether the file `name` lies in this module's folder.
  static bool flag_beside(const char* name) {
    // The address of a function in this module leads to the module's own path, not to that of the
    // program that loaded it.
    std::string folder = platform::module_path_of(reinterpret_cast<const void*>(&flag_beside));
    // Keeps the slash: "/a/b/x.so" becomes "/a/b/". With no slash, npos + 1 is 0 and the whole
    // text goes, leaving a relative name.
    folder.erase(folder.find_last_of('/') + 1);
    struct stat st {};
    return ::stat((folder + name).c_str(), &st) == 0;
  }

  // Looks the frame object up anew for each event, since it may be registered or withdrawn between
  // two of them. With no frame object the line says frame=0, as in "init ok frame=0".
  void note(const std::string& event) {
    if (!journal_) return;
    bool on_frame = false;
    com_ptr<IAsynFrame> frame;
    if (host_ && SUCCEEDED(host_->FindObject(IAsynFrame::iid, frame.put_void())) && frame)
      on_frame = frame->IsInFrameThread() == S_OK;
    const std::string text = event + " " + TAG + " frame=" + (on_frame ? "1" : "0");
    journal_->SetString(static_cast<int32_t>(text.size()), text.data());
  }

  com_ptr<IDownloadLib> host_;
  com_ptr<IStringSetter> journal_;
};

fixture_plugin* make_plugin() { return new fixture_plugin(); }

framework::class_factory<fixture_plugin> g_factory(make_plugin);

}  // namespace
}  // namespace nimbo_fixture

NIMBO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Each build serves one class id, the CLSID_SELF of its kind.
  if (clsid != nimbo_fixture::CLSID_SELF) return CLASS_E_CLASSNOTAVAILABLE;
  return nimbo_fixture::g_factory.QueryInterface(riid, ppv);
}

NIMBO_EXPORT HRESULT DllCanUnloadNow() { return platform::module_lock_count() == 0 ? S_OK : S_FALSE; }
