// The fake component host: see fake_host.h.
#include "tests/support/fake_host/fake_host.h"

#include <atomic>
#include <map>
#include <mutex>

#include "framework/com_utility/class_factory.h"
#include "framework/com_utility/com_object.h"
#include "framework/interfaces/host_interfaces.h"
#include "platform/module_lock.h"
#include "platform/text.h"
#include "tests/support/memory_setting.h"

namespace nimbo_test {
namespace {

// Null turns into an empty string, so a recorded call does not show whether the client passed null
// or "".
std::string text(const char16_t* s) { return s ? platform::utf16_to_utf8(s) : std::string(); }
bool empty(const char16_t* s) { return !s || !*s; }

// What the fake objects and the controlling test share: the objects record calls and ask for
// answers, the test sets the answers and reads the record. The mutex is not recursive, so a method
// that holds it must not call another that locks. The two atomics are used without it.
class state : public fake_host_control {
 public:
  void offer(bool logic, bool database, bool setting) override {
    std::lock_guard g(mu_);
    offer_logic_ = logic;
    offer_database_ = database;
    offer_setting_ = setting;
  }
  void set_can_unload(bool can) override { can_unload_ = can; }
  // Keyed by the call's name alone, so a result forced for "Upload" answers each later Upload
  // whatever its arguments, until reset() clears it.
  void force_result(const std::string& call, HRESULT result) override {
    std::lock_guard g(mu_);
    forced_[call] = result;
  }
  void set_config(const std::u16string& key, const std::u16string& value) override {
    std::lock_guard g(mu_);
    config_[key] = value;
  }
  // An unknown key and a key set to an empty value both read as an empty string.
  std::u16string config(const std::u16string& key) override {
    std::lock_guard g(mu_);
    auto it = config_.find(key);
    return it == config_.end() ? std::u16string() : it->second;
  }
  std::vector<std::string> calls() override {
    std::lock_guard g(mu_);
    return calls_;
  }
  void clear_calls() override {
    std::lock_guard g(mu_);
    calls_.clear();
  }
  // The reference added here belongs to the caller, who must release it. Null when no sink is
  // advised.
  INimboLogicEvents* sink() override {
    std::lock_guard g(mu_);
    if (sink_) sink_->AddRef();
    return sink_;
  }
  int32_t live_objects() override { return live_; }
  // Leaves the sink, the live object count and the contents of `settings` as they are; a client
  // still advised stays advised.
  void reset() override {
    std::lock_guard g(mu_);
    offer_logic_ = offer_database_ = offer_setting_ = true;
    can_unload_ = true;
    forced_.clear();
    config_.clear();
    calls_.clear();
  }

  // The call's line is recorded; the answer is the forced one, else `usual`.
  HRESULT record(const std::string& call, const std::string& args, HRESULT usual) {
    std::lock_guard g(mu_);
    // With arguments the line reads like "PauseTask 7", without them just "StopNetCheck". It is
    // added before the forced result is looked up, so calls made to fail are listed too.
    calls_.push_back(args.empty() ? call : call + " " + args);
    auto it = forced_.find(call);
    return it == forced_.end() ? usual : it->second;
  }
  bool offers(const char* what) {
    std::lock_guard g(mu_);
    const std::string w = what;
    // Any name other than the first two counts as the setting object, so the caller has to sort
    // out unknown ids beforehand.
    return w == "logic" ? offer_logic_ : w == "database" ? offer_database_ : offer_setting_;
  }
  // Takes a reference on the new sink; answers the old one for release.
  INimboLogicEvents* swap_sink(INimboLogicEvents* next) {
    std::lock_guard g(mu_);
    if (next) next->AddRef();
    INimboLogicEvents* old = sink_;
    sink_ = next;
    // The old sink is handed back rather than released here, so that its Release runs after the
    // lock is gone; client code run by it may then call into this state without a deadlock.
    return old;
  }
  bool has_sink() {
    std::lock_guard g(mu_);
    return sink_ != nullptr;
  }
  bool is_sink(INimboLogicEvents* s) {
    std::lock_guard g(mu_);
    return s && s == sink_;
  }
  bool can_unload() const { return can_unload_; }
  std::atomic<int32_t> live_{0};
  // Lives as long as the module's state, not as long as a host, so values written through one host
  // are still there for the next.
  memory_setting settings;

 private:
  std::mutex mu_;
  bool offer_logic_ = true, offer_database_ = true, offer_setting_ = true;
  std::atomic<bool> can_unload_{true};
  std::map<std::string, HRESULT> forced_;
  std::map<std::u16string, std::u16string> config_;
  std::vector<std::string> calls_;
  INimboLogicEvents* sink_ = nullptr;  // one reference
};

// Defined ahead of g_factory, so it is constructed before the factory and destroyed after it.
state g_state;

std::string num(int64_t v) { return std::to_string(v); }
template <class... T>
std::string join(const T&... parts) {
  // The space depends on what has been gathered so far, not on the part's position: "1", "", "x"
  // gives "1", two spaces, "x", while an empty first part leaves no trace, so "", "b" gives just
  // "b".
  std::string out;
  ((out += (out.empty() ? "" : " ") + parts), ...);
  return out;
}

// A module object counted in live_objects.
template <class I>
class counted : public framework::com_object<I> {
 public:
  // The count goes up here and down in the destructor, so a reference the client forgot to release
  // shows as a count that stays above zero.
  counted() { ++g_state.live_; }

 protected:
  ~counted() override { --g_state.live_; }
};

// Records what the client asks for and answers at once, doing no work and raising no events; a
// test that wants events takes the sink from the state and calls it. Many calls answer 1, which is
// S_FALSE and passes SUCCEEDED, so a test of the result against S_OK would treat them differently
// from those answering 0.
class fake_logic : public counted<INimboLogic> {
 public:
  HRESULT Advise(INimboLogicEvents* sink) override {
    if (!sink) return E_FAIL;
    // Only one sink is held at a time. A second Advise is recorded but leaves the first sink in
    // place, even if a success is forced.
    if (g_state.has_sink()) return g_state.record("Advise", "", E_UNEXPECTED);
    HRESULT hr = g_state.record("Advise", "", S_OK);
    // The sink is stored only on success, so a forced failure leaves the client unadvised.
    if (SUCCEEDED(hr)) g_state.swap_sink(sink);
    return hr;
  }
  HRESULT Unadvise(INimboLogicEvents* sink) override {
    // Null or a sink other than the held one is noted as "Unadvise other", and the held sink
    // stays.
    if (!g_state.is_sink(sink)) return g_state.record("Unadvise", "other", E_FAIL);
    // The sink is dropped before the result is looked up, so a forced failure still ends the
    // connection.
    if (INimboLogicEvents* old = g_state.swap_sink(nullptr)) old->Release();
    return g_state.record("Unadvise", "", S_OK);
  }
  HRESULT ListFolder(int64_t id, const char16_t* path, int32_t reserved, int32_t priority, const char16_t* hash,
                     void*) override {
    // Only the path is required; the hash may be empty. The last pointer argument is not recorded.
    return posting("ListFolder", join(num(id), text(path), num(reserved), num(priority), text(hash)), path);
  }
  HRESULT GetAccountInfo(int64_t id) override { return g_state.record("GetAccountInfo", num(id), 1); }
  HRESULT CreateFolder(int64_t id, const char16_t* path) override {
    return posting("CreateFolder", join(num(id), text(path)), path);
  }
  HRESULT Upload(int64_t id, const char16_t* local, const char16_t* cloud) override {
    return posting("Upload", join(num(id), text(local), text(cloud)), local, cloud);
  }
  HRESULT Download(int64_t id, const char16_t* cloud, const char16_t* local, int64_t size) override {
    // Both paths must be non-empty, while the size is recorded without a check, zero included.
    return posting("Download", join(num(id), text(cloud), text(local), num(size)), cloud, local);
  }
  HRESULT Delete(int64_t id, const char16_t* path) override {
    return posting("Delete", join(num(id), text(path)), path);
  }
  HRESULT Copy(int64_t id, const char16_t* from, const char16_t* to) override {
    return posting("Copy", join(num(id), text(from), text(to)), from, to);
  }
  HRESULT Move(int64_t id, const char16_t* from, const char16_t* to) override {
    return posting("Move", join(num(id), text(from), text(to)), from, to);
  }
  HRESULT PauseAll(int64_t r) override { return g_state.record("PauseAll", num(r), 1); }
  HRESULT ResumeAll(int64_t r) override { return g_state.record("ResumeAll", num(r), 1); }
  HRESULT CancelTask(int64_t id, int32_t discard) override {
    return g_state.record("CancelTask", join(num(id), num(discard)), 1);
  }
  // The reserved calls leave no line in the record, and their result cannot be forced.
  HRESULT Reserved16(int32_t) override { return E_NOTIMPL; }
  HRESULT Reserved17(int32_t, int32_t) override { return E_NOTIMPL; }
  HRESULT Reserved18() override { return E_NOTIMPL; }
  HRESULT GetThumbnail(int64_t id, const char16_t* cloud, const char16_t* local, int32_t kind) override {
    return posting("GetThumbnail", join(num(id), text(cloud), text(local), num(kind)), cloud, local);
  }
  HRESULT Share(int64_t id, const char16_t* path, int32_t cancel) override {
    return posting("Share", join(num(id), text(path), num(cancel)), path);
  }
  HRESULT SetConfigValue(const char16_t* key, const char16_t* value) override {
    HRESULT hr = g_state.record("SetConfigValue", join(text(key), text(value)), empty(key) ? 1 : 0);
    // The test is for exactly 0, not SUCCEEDED, because an empty key answers 1, also a success
    // code, and must not be stored. A null value is stored as an empty string.
    if (hr == 0) g_state.set_config(key, value ? value : u"");
    return hr;
  }
  HRESULT GetConfigValue(const char16_t* key, BSTR* value) override {
    if (!value) return E_POINTER;
    // The value is filled in whatever this result is, even a forced failure. An unknown or null
    // key gives an empty string; null is caught apart because a std::u16string cannot be built
    // from it.
    HRESULT hr = g_state.record("GetConfigValue", text(key), empty(key) ? 1 : 0);
    *value = bstr_from(key ? g_state.config(key) : std::u16string());
    return hr;
  }
  HRESULT Login(const char16_t* token, int64_t user, const char16_t* expire) override {
    return g_state.record("Login", join(text(token), num(user), text(expire)), 0);
  }
  HRESULT RefreshToken(const char16_t* t) override { return g_state.record("RefreshToken", text(t), 0); }
  HRESULT LoginWithCode(const char16_t* code) override { return g_state.record("LoginWithCode", text(code), 0); }
  HRESULT SetUserFolder(const char16_t* base, const char16_t* sub) override {
    return g_state.record("SetUserFolder", join(text(base), text(sub)), 0);
  }
  HRESULT SetAccessToken(const char16_t* t) override { return g_state.record("SetAccessToken", text(t), 0); }
  HRESULT SetAppCredentials(const app_credentials* c) override {
    if (!c) return g_state.record("SetAppCredentials", "null", E_POINTER);
    // Each field up to its terminator, and whether the block is terminated.
    auto field = [](const char16_t* f, size_t n) {
      // The scan stops at n, so a field without a terminator is not read past its end. With n =
      // 11, ten characters and a terminator give len = 10 and the text is recorded; eleven
      // characters give len = 11 and "(unterminated)".
      size_t len = 0;
      while (len < n && f[len]) ++len;
      return len < n ? text(std::u16string(f, len).c_str()) : std::string("(unterminated)");
    };
    return g_state.record("SetAppCredentials", join(field(c->app_key, 11), field(c->app_secret, 33)), 0);
  }
  HRESULT PauseTask(int64_t id) override { return g_state.record("PauseTask", num(id), 1); }
  HRESULT SetSpeedLimits(int32_t down, int32_t up) override {
    return g_state.record("SetSpeedLimits", join(num(down), num(up)), 1);
  }
  HRESULT StartNetCheck() override { return g_state.record("StartNetCheck", "", 1); }
  HRESULT StopNetCheck() override { return g_state.record("StopNetCheck", "", 1); }
  HRESULT UploadDetectReport(int64_t id, const char16_t* report) override {
    return posting("UploadDetectReport", join(num(id), text(report)), report);
  }
  HRESULT Search(int64_t id, const char16_t* folder, const char16_t* keyword, int32_t limit, int32_t deleted) override {
    // Folder and keyword are both required, so a search with an empty folder answers E_FAIL.
    return posting("Search", join(num(id), text(folder), text(keyword), num(limit), num(deleted)), folder, keyword);
  }

 private:
  // A call that queues work: E_FAIL when a required text is empty.
  template <class... T>
  HRESULT posting(const char* call, const std::string& args, const T*... required) {
    // Null and "" both count as missing, and one missing text is enough.
    const bool missing = (empty(required) || ...);
    // A rejected call is still recorded, and a forced result takes the place of E_FAIL as well as
    // of 1.
    return g_state.record(call, args, missing ? E_FAIL : 1);
  }
};

// Keeps no records: an added row shows up only as a line in the call list, and batches may begin
// and commit in any order.
class fake_database : public counted<INimboDB> {
 public:
  HRESULT BeginBatch() override { return g_state.record("BeginBatch", "", 0); }
  HRESULT CommitBatch() override { return g_state.record("CommitBatch", "", 0); }
  HRESULT AddUploadRecord(int64_t id, const char16_t* local, const char16_t* cloud, int64_t size) override {
    return g_state.record("AddUploadRecord", join(num(id), text(local), text(cloud), num(size)), 0);
  }
  HRESULT AddDownloadRecord(int64_t id, const char16_t* local, const char16_t* cloud, int64_t size) override {
    return g_state.record("AddDownloadRecord", join(num(id), text(local), text(cloud), num(size)), 0);
  }
  // Answers success without touching the vector, so the caller sees whatever it already held.
  HRESULT ListHistory(std::vector<history_record>*) override { return g_state.record("ListHistory", "", 0); }
  HRESULT ClearHistory() override { return g_state.record("ClearHistory", "", 0); }
  HRESULT DeleteHistory(int64_t id) override { return g_state.record("DeleteHistory", num(id), 0); }
  HRESULT DeleteHistoryBefore(int64_t t) override { return g_state.record("DeleteHistoryBefore", num(t), 0); }
};

// The object a client creates through the class factory, and its way to the others. Each host
// makes its own logic and database objects when they are first asked for, while the setting object
// is shared by all hosts.
class fake_download_lib : public counted<IDownloadLib> {
 public:
  // A constructor has no result to give, so forcing "host" does not stop creation.
  fake_download_lib() { g_state.record("host", "create", S_OK); }
  HRESULT AttachEvents(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT DetachEvents(IDownloadLibEvents*) override { return E_NOTIMPL; }
  HRESULT GetReserved(int32_t* value) override {
    if (value) *value = 0;
    return S_OK;
  }
  // The call name here is "host", with "Start 5" as its arguments. Creation, Start, Stop and
  // queries share that name, so forcing "host" affects Start, Stop and queries together, and
  // forcing "Start" does nothing. The text itself is not recorded, only its length.
  HRESULT Start(int32_t length, const char*) override { return g_state.record("host", "Start " + num(length), S_OK); }
  HRESULT Stop() override { return g_state.record("host", "Stop", S_OK); }
  HRESULT RegisterObject(REFGUID, IUnknown*) override { return E_NOTIMPL; }
  HRESULT UnregisterObject(REFGUID) override { return E_NOTIMPL; }
  HRESULT QueryObject(REFGUID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const char* what = id == INimboLogic::iid ? "logic" : id == INimboDB::iid ? "database"
                     : id == ISetting::iid    ? "setting"
                                              : "other";
    // Recorded before the checks below, so a test also sees queries that are turned down.
    const HRESULT hr = g_state.record("host", std::string("query ") + what, S_OK);
    // "other" has to be ruled out before offers(), which would take it for the setting object. A
    // forced failure comes back as E_NOINTERFACE, whatever its own code.
    if (FAILED(hr) || std::string(what) == "other" || !g_state.offers(what)) return E_NOINTERFACE;
    if (id == INimboLogic::iid) {
      // Made on the first query and kept, so later queries to this host reach the same object. The
      // live count shows it: 1 for a fresh host, 2 once logic has been asked for, 3 with the
      // database.
      if (!logic_) logic_ = com_ptr<fake_logic>::attach(new fake_logic);
      return logic_->QueryInterface(id, out);
    }
    if (id == INimboDB::iid) {
      if (!database_) database_ = com_ptr<fake_database>::attach(new fake_database);
      return database_->QueryInterface(id, out);
    }
    // Not a counted object, so handing it out does not change live_objects.
    return g_state.settings.QueryInterface(id, out);
  }
  // Appears in the record as a query, just like QueryObject.
  HRESULT FindObject(REFGUID id, void** out) override { return QueryObject(id, out); }
  HRESULT SyncRegistry(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT LoadPlugin(int32_t, const char*, GUID) override { return E_NOTIMPL; }
  HRESULT UnloadPlugin(int32_t, const char*) override { return E_NOTIMPL; }
  HRESULT EnumPlugins(IStringArraySetter*) override { return E_NOTIMPL; }
  HRESULT NotifyReserved(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }

 private:
  com_ptr<fake_logic> logic_;
  com_ptr<fake_database> database_;
};

fake_download_lib* make_host() { return new fake_download_lib(); }
framework::class_factory<fake_download_lib> g_factory(make_host);

}  // namespace
}  // namespace nimbo_test

// Points at the module's own static state: the caller must not delete it or use it after the
// module is unloaded.
NIMBO_EXPORT nimbo_test::fake_host_control* nimbo_fake_host_control() { return &nimbo_test::g_state; }

NIMBO_EXPORT HRESULT DllCanUnloadNow() {
  // Both conditions must hold, so a test can keep the module loaded with set_can_unload(false) but
  // cannot make it report S_OK while locks remain.
  return platform::module_lock_count() == 0 && nimbo_test::g_state.can_unload() ? S_OK : S_FALSE;
}

NIMBO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // The out pointer is already null here, so a caller asking for another class gets no stale
  // pointer. Whether riid is supported is left to the factory.
  if (clsid != CLSID_DownloadLib) return CLASS_E_CLASSNOTAVAILABLE;
  return nimbo_test::g_factory.QueryInterface(riid, ppv);
}
