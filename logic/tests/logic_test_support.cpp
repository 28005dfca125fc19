/*
 * Records what the logic reports, so that tests can compare plain strings. Each callback of the
 * sink first copies its structured data into a last_ member, then turns its arguments into one
 * line and passes it to record(), which stores the line under a mutex and calls the test's
 * after_event hook. A test therefore waits for a line through events() and reads the last_ members
 * only after it has appeared. Beside the sink stand a host that keeps a list of attached event
 * sinks, and run_on_frame(), which runs a function on the frame thread and waits for it.
 */
#include "logic/tests/logic_test_support.h"

#include <algorithm>

#include "framework/com_utility/com_object.h"
#include "logic/store/file_record.h"
#include "logic/upload_record.h"
#include "platform/text.h"

namespace logic_test {

// The list holds one reference for each sink and a sink at most once; a repeated attach gets
// E_UNEXPECTED and takes no further reference.
HRESULT logic_host::AttachEvents(IDownloadLibEvents* sink) {
  std::lock_guard<std::mutex> g(mu_);
  if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return E_UNEXPECTED;
  sink->AddRef();
  sinks_.push_back(sink);
  return S_OK;
}

// Gives back the reference AttachEvents took. A sink that is not in the list gets E_UNEXPECTED and
// is not released, so the counts stay balanced.
HRESULT logic_host::DetachEvents(IDownloadLibEvents* sink) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return E_UNEXPECTED;
  sinks_.erase(it);
  sink->Release();
  return S_OK;
}

size_t logic_host::attached() {
  std::lock_guard<std::mutex> g(mu_);
  return sinks_.size();
}

namespace {

// On the heap: the frame may drop its reference after the sink is detached.
class call_sink : public framework::com_object<IAsynMessageEvents> {
 public:
  // The payload is the address of the caller's std::function, not a copy, so it has to be called
  // before run_on_frame returns.
  HRESULT OnMessage(int32_t, void* payload, intptr_t) override {
    (*static_cast<const std::function<void()>*>(payload))();
    return S_OK;
  }
  HRESULT OnMessageRelease(int32_t, void*, intptr_t) override { return S_OK; }
};

}  // namespace

// Sends rather than posts: f and all it captures by reference live on the caller's stack, and
// callers read their results right afterwards. The const_cast only fits the void* parameter;
// OnMessage casts back to const. The last Release gives up the reference from new, and the sink is
// deleted when the frame has dropped its own.
void run_on_frame(IAsynFrame* frame, const std::function<void()>& f) {
  auto* sink = new call_sink();
  frame->AttachMessageEvents(sink);
  frame->SendAsynMessage(sink, 0, const_cast<std::function<void()>*>(&f), nullptr);
  frame->DetachMessageEvents(sink);
  sink->Release();
}

std::string text(BSTR b) { return platform::utf16_to_utf8(bstr_text(b)); }
// A null pointer reads as the empty string.
std::string text(const char16_t* s) { return platform::utf16_to_utf8(s ? std::u16string(s) : std::u16string()); }

// Answers a copy made under the lock, so a test can walk it while the frame thread goes on adding
// lines.
std::vector<std::string> recording_sink::events() {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

std::vector<std::string> recording_sink::restored() {
  std::lock_guard<std::mutex> g(mu_);
  return restored_;
}

// Empties the event lines only; restored_ and the last_ members keep what they held.
void recording_sink::clear() {
  std::lock_guard<std::mutex> g(mu_);
  events_.clear();
}

// The line is stored before the hook runs, so the hook can see it. The lock is released first
// because the hook may call events(), which takes the same non-recursive mutex.
void recording_sink::record(std::string line) {
  {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::move(line));
  }
  if (after_event) after_event();
}

HRESULT recording_sink::QueryInterface(REFIID riid, void** ppv) {
  if (riid != IID_IUnknown && riid != INimboLogicEvents::iid && riid != INimboLogicEvents2::iid)
    return E_NOINTERFACE;
  *ppv = static_cast<INimboLogicEvents2*>(this);
  AddRef();
  return S_OK;
}

namespace {
// Takes int64_t so that ids, error codes and the uint8_t flags all print as decimal numbers, a set
// flag as 1.
std::string n(int64_t v) { return std::to_string(v); }
}  // namespace

// The entries are stored before record() adds the line, so a test that has seen the line finds
// them complete. A null children list counts as empty: an unchanged folder gives "list 2 304 /docs
// 0". folder_entry must not be null.
HRESULT recording_sink::OnListFolderResult(int64_t id, int32_t error, BSTR folder,
                                           const std::vector<ListingEntry>* children,
                                           const ListingEntry* folder_entry) {
  last_entries = children ? *children : std::vector<ListingEntry>();
  last_folder_entry = *folder_entry;
  record("list " + n(id) + " " + n(error) + " " + text(folder) + " " + n(last_entries.size()));
  return S_OK;
}
HRESULT recording_sink::OnAccountInfo(int64_t id, int32_t error, int64_t quota, int64_t consumed, BSTR uid,
                                      BSTR kova_uid, BSTR profile_image_url, BSTR screen_name) {
  record("account " + n(id) + " " + n(error) + " " + n(quota) + " " + n(consumed) + " " + text(uid) + " " +
         text(kova_uid) + " " + text(profile_image_url) + " " + text(screen_name));
  return S_OK;
}
HRESULT recording_sink::OnCreateFolderResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) {
  last_detail = *detail;
  record("create " + n(id) + " " + n(error) + " " + text(path));
  return S_OK;
}
// An upload may end without a detail. last_detail_null then says so, while last_detail still holds
// the one from an earlier result.
HRESULT recording_sink::OnUploadResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) {
  last_detail_null = detail == nullptr;
  if (detail) last_detail = *detail;
  record("upload " + n(id) + " " + n(error) + " " + text(path));
  return S_OK;
}
HRESULT recording_sink::OnDownloadResult(int64_t id, int32_t error, BSTR local_path) {
  record("download " + n(id) + " " + n(error) + " " + text(local_path));
  return S_OK;
}
// Host tests drop every line that begins with "progress" from results(), which covers the
// progress_ex lines too.
HRESULT recording_sink::OnProgress(int64_t id, int64_t done, int64_t total) {
  record("progress " + n(id) + " " + n(done) + " " + n(total));
  return S_OK;
}
HRESULT recording_sink::OnDeleteResult(int64_t id, int32_t error, BSTR path) {
  record("delete " + n(id) + " " + n(error) + " " + text(path));
  return S_OK;
}
HRESULT recording_sink::OnCopyResult(int64_t id, int32_t error, BSTR source, BSTR destination,
                                     const TaskDetail* detail) {
  last_detail = *detail;
  record("copy " + n(id) + " " + n(error) + " " + text(source) + " " + text(destination));
  return S_OK;
}
HRESULT recording_sink::OnMoveResult(int64_t id, int32_t error, BSTR source, BSTR destination,
                                     const TaskDetail* detail) {
  last_detail = *detail;
  record("move " + n(id) + " " + n(error) + " " + text(source) + " " + text(destination));
  return S_OK;
}
HRESULT recording_sink::OnLoginResult(int32_t error, BSTR access_token, BSTR user_id, BSTR expire_time) {
  record("login " + n(error) + " " + text(access_token) + " " + text(user_id) + " " + text(expire_time));
  return S_OK;
}
HRESULT recording_sink::OnRestartRequired(int32_t code) {
  record("restart " + n(code));
  return S_OK;
}
// Both pointers are untyped and must point to vectors of exactly the types cast to here; either
// may be null. Each call replaces the former list, uploads first, as in "upload 7", "download 8".
HRESULT recording_sink::OnRestoreList(const void* uploads, const void* downloads) {
  {
    std::lock_guard<std::mutex> g(mu_);
    restored_.clear();
    if (uploads)
      for (const auto& r : *static_cast<const std::vector<logic::upload_record>*>(uploads))
        restored_.push_back("upload " + n(r.m_task_id));
    if (downloads)
      for (const auto& r : *static_cast<const std::vector<logic::update_task_row>*>(downloads))
        restored_.push_back("download " + n(r.task_id));
  }
  // Outside the block above because record() locks mu_ itself and would deadlock if it were still
  // held.
  record("restore");
  return S_OK;
}
// The host fixture's startup_done() waits for exactly "startup 0", so the wording here has to stay
// in step with it.
HRESULT recording_sink::OnStartupDone(int32_t reserved) {
  record("startup " + n(reserved));
  return S_OK;
}
HRESULT recording_sink::OnThumbnailResult(int64_t id, int32_t error, BSTR cloud_path, BSTR local_file) {
  record("thumbnail " + n(id) + " " + n(error) + " " + text(cloud_path) + " " + text(local_file));
  return S_OK;
}
HRESULT recording_sink::OnShareResult(int64_t id, int32_t error, BSTR path, uint8_t cancelled, BSTR link) {
  record("share " + n(id) + " " + n(error) + " " + text(path) + " " + n(cancelled) + " " + text(link));
  return S_OK;
}
// Joins the three groups of fields in order, one space before each field. An empty field shows as
// two spaces in a row, or as a trailing space at the end.
HRESULT recording_sink::OnTransferStat(const transfer_stat_record* r) {
  std::string line = "stat";
  for (const auto& s : r->head) line += " " + s;
  for (const auto& s : r->values) line += " " + s;
  for (const auto& s : r->custom) line += " " + s;
  record(line);
  return S_OK;
}
HRESULT recording_sink::OnNetCheckReport(BSTR report) {
  record("netcheck " + text(report));
  return S_OK;
}
// Shares last_entries with the folder listings, so a search replaces the entries of the listing
// before it; last_folder_entry is left alone.
HRESULT recording_sink::OnSearchResult(int64_t id, int32_t error, BSTR folder,
                                       const std::vector<ListingEntry>* results) {
  last_entries = results ? *results : std::vector<ListingEntry>();
  record("search " + n(id) + " " + n(error) + " " + text(folder) + " " + n(last_entries.size()));
  return S_OK;
}
HRESULT recording_sink::OnDownloadResultEx(int64_t id, int32_t error, BSTR local_path, BSTR cloud_path) {
  record("download_ex " + n(id) + " " + n(error) + " " + text(local_path) + " " + text(cloud_path));
  return S_OK;
}
HRESULT recording_sink::OnProgressEx(int64_t id, int32_t kind, BSTR cloud_path, int64_t done, int64_t total) {
  record("progress_ex " + n(id) + " " + n(kind) + " " + text(cloud_path) + " " + n(done) + " " + n(total));
  return S_OK;
}
// The entries arrive untyped and must be a vector of delta_entry, with null read as empty. Their
// number is not part of the line, so a test has to look in last_delta for it.
HRESULT recording_sink::OnDeltaResult(int64_t id, int32_t error, uint8_t reset, BSTR cursor, const void* entries,
                                      uint8_t has_more, int64_t quota, int64_t consumed) {
  const auto* list = static_cast<const std::vector<delta_entry>*>(entries);
  last_delta = list ? *list : std::vector<delta_entry>();
  record("delta " + n(id) + " " + n(error) + " " + n(reset) + " " + text(cursor) + " " + n(has_more) + " " +
         n(quota) + " " + n(consumed));
  return S_OK;
}

}  // namespace logic_test
