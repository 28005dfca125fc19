/*
 * Supplies the working parts of the engine's test doubles and of the environment they run in. A
 * command double encodes the bytes given in its options; CreateResponse makes an empty one of the
 * same kind, DecodeBody or Decode fills it, and the result sink reads those bytes back through
 * body_of. The stores keep their data in memory behind a mutex, so a test can look at them while
 * the frame thread writes, and the peer configuration store also wakes waiting tests. The
 * environment sets the test host behind download_lib() on the frame thread and clears it there
 * again.
 */
#include "netrelay/tests/plugin_fixture.h"

#include <cstring>

#include "netrelay/sim_class/download_lib.h"

namespace relay_test {

namespace {
std::string text_of(tagSTRING s) { return s.str(); }

// The body of an engine double behind a caller-interface pointer.
bytes body_of(IUnknown* object) {
  // A missing response and an empty one both give an empty body; command_result::has_response
  // tells them apart.
  if (!object) return {};
  com_ptr<ISTrackerCommand> t;
  // The interface id selects the double's type and the cast trusts it, so an object of another
  // class must not be passed in here.
  if (SUCCEEDED(object->QueryInterface(ISTrackerCommand::iid, t.put_void())))
    return static_cast<engine_tracker_command*>(t.get())->body();
  com_ptr<IPSeedCommand> s;
  if (SUCCEEDED(object->QueryInterface(IPSeedCommand::iid, s.put_void())))
    return static_cast<engine_seed_command*>(s.get())->body();
  com_ptr<ICommand> g;
  // ICommand is asked for because the generic double answers it with any wrap value, while
  // ICommand2 needs wrap 0 or 1.
  if (SUCCEEDED(object->QueryInterface(ICommand::iid, g.put_void())))
    return static_cast<engine_generic_command*>(static_cast<ICommand2*>(g.get()))->body();
  return {};
}
}  // namespace

// ---- completion sink

HRESULT result_sink::OnCommandResult(uint32_t result, IUnknown* request, IUnknown* response) {
  // The request is kept as a bare address for comparing, with no reference held, while the
  // response's bytes are copied. The record goes in before the hook runs, so a waiting test may
  // see the result while the hook is still at work.
  add({result, request, response != nullptr, body_of(response)});
  if (hook) hook(result, request, response);
  return S_OK;
}

// ---- tracker and seed doubles

template <class I>
HRESULT engine_command<I>::GetBodySize(uint32_t* size) {
  *size = static_cast<uint32_t>(o_.body.size());
  return S_OK;
}

template <class I>
HRESULT engine_command<I>::EncodeBody(uint8_t* buffer, uint32_t* length) {
  // length is the room on entry and the size written on return. A 2-byte body in 10 bytes of room
  // returns 2, or 11 with over_report; with 1 byte of room it fails and leaves length alone.
  if (o_.fail_encode || *length < o_.body.size()) return E_FAIL;
  if (!o_.body.empty()) std::memcpy(buffer, o_.body.data(), o_.body.size());
  *length = o_.over_report ? *length + 1 : static_cast<uint32_t>(o_.body.size());
  return S_OK;
}

template <class I>
HRESULT engine_command<I>::DecodeBody(const uint8_t* buffer, uint32_t length) {
  if (o_.fail_decode) return E_FAIL;
  o_.body.assign(buffer, buffer + length);
  return S_OK;
}

template <class I>
HRESULT engine_command<I>::ParamsToString(IStringSetter* text) {
  const std::string t = "bytes: " + std::to_string(o_.body.size());
  return text->SetString(static_cast<int32_t>(t.size()), t.data());
}

template <class I>
HRESULT engine_command<I>::CreateResponse(IUnknown** response) {
  *response = nullptr;
  // S_FALSE still passes SUCCEEDED, so a caller has to check the pointer too.
  if (!o_.answered) return S_FALSE;
  // The response inherits the knobs, so fail_decode on a request makes decoding its answer fail.
  // Its body starts empty and it has no sink.
  command_options r = o_;
  r.body.clear();
  if constexpr (std::is_same_v<I, ISTrackerCommand>) *response = new engine_tracker_command(r, nullptr);
  else *response = new engine_seed_command(r, nullptr);
  return S_OK;
}

template <class I>
HRESULT engine_command<I>::GetEvents(ICommandEvents** events) {
  *events = events_.get();
  // The caller receives its own reference. Without a sink the result is S_OK and a null pointer.
  if (*events) (*events)->AddRef();
  return S_OK;
}

// The member templates are defined in this source file, so the types other files link against must
// be instantiated here.
template class engine_command<ISTrackerCommand>;
template class engine_command<IPSeedCommand>;

// ---- generic double

HRESULT engine_generic_command::QueryInterface(REFIID riid, void** ppv) {
  *ppv = nullptr;
  // With wrap at -1 a query for ICommand2 ends in E_NOINTERFACE; 0 and 1 both offer it and differ
  // in what NeedWrapWithHttp returns.
  if (riid == IID_IUnknown || riid == ICommand::iid || (riid == ICommand2::iid && o_.wrap >= 0)) {
    *ppv = static_cast<ICommand2*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG engine_generic_command::Release() {
  // The new count is kept in a local because no member may be read after delete this.
  const ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

HRESULT engine_generic_command::GetSize(uint32_t* size) {
  *size = static_cast<uint32_t>(o_.body.size());
  return S_OK;
}

HRESULT engine_generic_command::Encode(uint8_t* buffer, uint32_t* length) {
  if (o_.fail_encode || *length < o_.body.size()) return E_FAIL;
  std::memcpy(buffer, o_.body.data(), o_.body.size());
  *length = o_.over_report ? *length + 1 : static_cast<uint32_t>(o_.body.size());
  return S_OK;
}

HRESULT engine_generic_command::Decode(const uint8_t* buffer, uint32_t length) {
  if (o_.fail_decode) return E_FAIL;
  o_.body.assign(buffer, buffer + length);
  return S_OK;
}

HRESULT engine_generic_command::ToString(IStringSetter* text) { return text->SetString(7, "generic"); }

HRESULT engine_generic_command::CreateResponse(ICommand** response) {
  // No answer is reported here as S_OK with a null pointer, where the tracker and seed doubles
  // return S_FALSE.
  command_options r = o_;
  r.body.clear();
  *response = o_.answered ? new engine_generic_command(r, nullptr) : nullptr;
  return S_OK;
}

HRESULT engine_generic_command::GetEvents(ICommandEvents** events) {
  *events = events_.get();
  if (*events) (*events)->AddRef();
  return S_OK;
}

// ---- stores

HRESULT engine_stat_store::QueryInterface(REFIID riid, void** ppv) {
  // The store is registered under OBJID_StatData, which the base class is not asked about: the id
  // is translated to the interface's own.
  if (riid == OBJID_StatData) return framework::com_object<IStatData>::QueryInterface(IStatData::iid, ppv);
  return framework::com_object<IStatData>::QueryInterface(riid, ppv);
}

HRESULT engine_stat_store::SetInt64(tagSTRING section, tagSTRING key, int64_t value) {
  std::lock_guard<std::mutex> g(mu_);
  const std::string k = text_of(section) + "/" + text_of(key);
  // A second write to a key replaces its value but adds another entry to the log.
  values_[k] = value;
  writes_.push_back(k + "=" + std::to_string(value));
  return S_OK;
}

HRESULT engine_stat_store::GetInt64(tagSTRING section, tagSTRING key, int64_t* value) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(text_of(section) + "/" + text_of(key));
  if (it == values_.end()) return E_FAIL;
  *value = it->second;
  return S_OK;
}

std::vector<std::string> engine_stat_store::writes() {
  std::lock_guard<std::mutex> g(mu_);
  return writes_;
}

// Seeds a value without logging it, so writes() shows what came in through SetInt64. The key is
// already joined, as in "p2p_overall/on_line_time".
void engine_stat_store::put(const std::string& section_key, int64_t value) {
  std::lock_guard<std::mutex> g(mu_);
  values_[section_key] = value;
}

HRESULT engine_peer_conf::SetInt64(tagSTRING section, tagSTRING key, int64_t value) {
  {
    // The inner block releases the mutex before the notify, so a woken waiter can take it at once.
    // The number goes to the log alone; GetString will not find it.
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back("int " + text_of(section) + "/" + text_of(key) + "=" + std::to_string(value));
  }
  cv_.notify_all();
  return S_OK;
}

HRESULT engine_peer_conf::SetString(tagSTRING section, tagSTRING key, tagSTRING value) {
  {
    std::lock_guard<std::mutex> g(mu_);
    strings_[text_of(section) + "/" + text_of(key)] = text_of(value);
    calls_.push_back("set " + text_of(section) + "/" + text_of(key) + "=" + text_of(value));
  }
  cv_.notify_all();
  return S_OK;
}

HRESULT engine_peer_conf::GetString(tagSTRING section, tagSTRING key, IStringSetter* value) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = strings_.find(text_of(section) + "/" + text_of(key));
  if (it == strings_.end()) return E_FAIL;
  // The setter is called with the mutex held, so it must not call back into this store.
  return value->SetString(static_cast<int32_t>(it->second.size()), it->second.data());
}

HRESULT engine_peer_conf::Save() {
  {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back("save");
  }
  cv_.notify_all();
  return S_OK;
}

std::vector<std::string> engine_peer_conf::calls() {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

bool engine_peer_conf::wait_for(const std::string& call, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(mu_);
  // The whole log is searched, also before the first sleep, so a call made before the wait began
  // counts. Running into the limit gives false.
  return cv_.wait_for(g, limit, [&] {
    for (const auto& c : calls_)
      if (c == call) return true;
    return false;
  });
}

// ---- environment

plugin_env::plugin_env() {
  on_frame([this] { netrelay::set_download_lib(&frame().host()); });
}

plugin_env::~plugin_env() {
  // Runs before the base class is torn down, so the frame can still run the lambda and the host
  // pointer is cleared while the host exists.
  on_frame([] { netrelay::set_download_lib(nullptr); });
}

}  // namespace relay_test
