/*
 * Turns the client's calls into messages for the frame, runs them there against the task
 * dispatcher, and raises the results to the client's sinks. Most methods copy their arguments into
 * a payload and post it; on_message has dispatch pick the dispatcher call by message kind, then
 * frees the payload. A few settings are sent instead, with the data on the waiting caller's stack.
 * Config values skip the frame and go straight to the user database. Calls that use the sender run
 * between enter and leave, so that close can wait for them before it deletes the sender.
 */
#include "logic/nimbo_logic.h"

#include <algorithm>
#include <thread>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/com_utility/singleton.h"
#include "framework/path_util.h"
#include "logic/debug/debug_dispatcher.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/dispatcher/token_keeper.h"
#include "logic/multi_http_manager.h"
#include "logic/store/sync_database.h"
#include "platform/module_lock.h"

namespace logic {
namespace {

std::u16string text_of(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
bool is_empty(const char16_t* s) { return !s || !*s; }

// A text of a fixed array, up to its terminator or the array's end.
template <size_t N>
std::u16string field_text(const char16_t (&field)[N]) {
  // A completely filled array has no terminator; std::find then answers field + N and all N
  // characters are kept. With N = 4, "abcd" without a terminator gives "abcd", and a, b, 0, x
  // gives "ab".
  return std::u16string(field, std::find(field, field + N, u'\0'));
}

// Payloads are posted as logic_payload pointers, travel as void*, and are cast straight to the
// derived type in dispatch. That works while logic_payload sits at the start of the object, so
// don't put another base before it. They are deleted through the base too, which therefore needs a
// virtual destructor for the strings to be freed.
struct id_payload : logic_payload {
  explicit id_payload(int64_t i) : id(i) {}
  int64_t id;
};
// Also carries a detect report or a delta cursor in path; the message kind decides what the text
// means.
struct path_payload : logic_payload {
  path_payload(int64_t i, const char16_t* p) : id(i), path(text_of(p)) {}
  int64_t id;
  std::u16string path;
};
// There is no constructor, and a plain new leaves the numbers and flags of such a payload unset,
// so the posting method has to assign each of them.
struct list_folder_payload : logic_payload {
  int64_t id;
  std::u16string path;
  bool priority;
  std::u16string folder_hash;
};
// The order of the texts depends on the message: local then cloud for uploads, cloud then local
// for a resumed download, source then destination for copy and move. The posting method and its
// case in dispatch must agree on it.
struct two_paths_payload : logic_payload {
  two_paths_payload(int64_t i, const char16_t* a, const char16_t* b) : id(i), first(text_of(a)), second(text_of(b)) {}
  int64_t id;
  std::u16string first;
  std::u16string second;
};
struct download_payload : logic_payload {
  int64_t id;
  std::u16string cloud_path;
  std::u16string local_path;
  int64_t size;
};
// App credentials use both texts, key first. A login code travels in second alone, with first left
// empty.
struct two_texts_payload : logic_payload {
  std::u16string first;
  std::u16string second;
};
struct login_payload : logic_payload {
  std::u16string access_token;
  std::u16string expire_time;
  uint64_t user_id;
};
struct cancel_payload : logic_payload {
  int64_t id;
  bool discard;
};
struct thumbnail_payload : logic_payload {
  int64_t id;
  std::u16string cloud_path;
  std::u16string local_file;
  int32_t size_kind;
};
struct share_payload : logic_payload {
  int64_t id;
  std::u16string path;
  bool cancel;
};
struct search_payload : logic_payload {
  int64_t id;
  std::u16string folder;
  std::u16string keyword;
  int32_t limit;
  bool include_deleted;
};

// Sent kinds: the payload lives with the waiting sender.
bool is_sent(int32_t kind) {
  // These payloads are addresses of the sender's local variables, so deleting one would corrupt
  // the caller's stack. A kind newly passed to send has to be added here.
  return kind == LOGIC_MSG_SET_USER_FOLDER || kind == LOGIC_MSG_SET_ACCESS_TOKEN ||
         kind == LOGIC_MSG_SET_APP_CREDENTIALS;
}
// The speed limits are the case that matters: their payload word is a number, not an address. A
// download limit of 1000 would otherwise be deleted as an object at address 1000. The other kinds
// post null.
bool has_no_payload(int32_t kind) {
  return kind == LOGIC_MSG_PAUSE_ALL || kind == LOGIC_MSG_RESUME_ALL || kind == LOGIC_MSG_START_NET_CHECK ||
         kind == LOGIC_MSG_STOP_NET_CHECK || kind == LOGIC_MSG_SET_SPEED_LIMITS;
}
// A posted payload ends here by one of three ways: post could not queue it, on_message has handled
// it, or the frame dropped it undelivered. Null is accepted.
void free_payload(int32_t kind, void* payload) {
  if (!payload || is_sent(kind) || has_no_payload(kind)) return;
  delete static_cast<logic_payload*>(payload);
}

// A BSTR made for one event and freed after the last sink.
class event_text {
 public:
  explicit event_text(const std::u16string& s) : b_(bstr_from(s)) {}
  // A copy would hold the same BSTR and free it a second time.
  event_text(const event_text&) = delete;
  event_text& operator=(const event_text&) = delete;
  ~event_text() { SysFreeString(b_); }
  // Lets the object be passed straight to a sink's BSTR parameter. The sink only borrows the
  // string and must copy it to keep it.
  operator BSTR() const { return b_; }  // NOLINT

 private:
  BSTR b_;
};

task_dispatcher* dispatcher() { return framework::singleton_ex<task_dispatcher>::instance(); }

}  // namespace

CNimboLogic::CNimboLogic() {
  // Paired with the unlock that ends the destructor.
  platform::module_lock();
  m_sender = new framework::asyn_message_sender(this);
}

CNimboLogic::~CNimboLogic() {
  // Detaching drops what is still queued for us (on_message_release).
  close();
  // Left set by a client that never released it: the reference goes with us.
  if (m_extended_sink) m_extended_sink->Release();
  platform::module_unlock();
}

// All three ids get the same INimboLogic2 pointer, which relies on that interface extending
// INimboLogic. An unknown id leaves *ppv null, and success adds a reference that the caller has to
// release.
HRESULT CNimboLogic::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != INimboLogic::iid && riid != INimboLogic2::iid) return E_NOINTERFACE;
  *ppv = static_cast<INimboLogic2*>(this);
  AddRef();
  return S_OK;
}

ULONG CNimboLogic::AddRef() { return ++m_dwRef; }

ULONG CNimboLogic::Release() {
  // The count is kept in a local because m_dwRef is gone once the object has deleted itself.
  ULONG n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}

// Counts the caller before it looks at m_closed, while close sets m_closed before it looks at the
// count. So either this call sees the flag or close sees the caller and waits. In the opposite
// order a caller could pass the check uncounted and use a deleted sender. After true the caller
// owes a leave; after false the count is already taken back.
bool CNimboLogic::enter() {
  ++m_callers;
  if (!m_closed) return true;
  --m_callers;
  return false;
}

void CNimboLogic::close() {
  // The exchange lets one call do the work. A later one, such as the destructor's after an
  // explicit close, returns at once.
  if (m_closed.exchange(true)) return;
  if (!m_sender) return;
  // Detaching first ends a send that waits on the frame; then no caller is
  // left inside the sender.
  framework::asyn_io_frame::instance()->frame()->DetachMessageEvents(message_sink());
  while (m_callers.load() != 0) std::this_thread::yield();
  // Callers that got in have left by now, and m_closed turns new ones away, so the sender has no
  // user left.
  delete m_sender;
  m_sender = nullptr;
}

// Takes over the payload whatever happens. The answer is 1 whether the message was queued, refused
// or came after close, so it doesn't tell the client if the request was accepted.
HRESULT CNimboLogic::post(logic_message kind, logic_payload* payload, int32_t parameter) {
  // A message the frame refuses stays ours.
  if (!enter()) {
    free_payload(kind, payload);
    return 1;
  }
  // Once the post succeeds the payload belongs to the frame, which may already have handled and
  // freed it, so nothing here may touch it afterwards.
  if (FAILED(m_sender->post(kind, payload, parameter))) free_payload(kind, payload);
  leave();
  return 1;
}

// The payload stays the caller's and has to live until this returns; nobody frees it on the way.
// After close the message is silently skipped, and the methods that use send still answer 0.
void CNimboLogic::send(logic_message kind, void* payload) {
  if (!enter()) return;
  m_sender->send(kind, payload);
  leave();
}

HRESULT CNimboLogic::Advise(INimboLogicEvents* sink) { return AttachEvents(sink); }
HRESULT CNimboLogic::Unadvise(INimboLogicEvents* sink) { return DetachEvents(sink); }

// The unnamed parameters are ignored. A null folder_hash travels as an empty text.
HRESULT CNimboLogic::ListFolder(int64_t id, const char16_t* path, int32_t, int32_t priority,
                                const char16_t* folder_hash, void*) {
  // Arguments are checked on the caller's thread: E_FAIL means that nothing was posted, so no
  // result event will follow for this id.
  if (is_empty(path)) return E_FAIL;
  auto* p = new list_folder_payload;
  p->id = id;
  p->path = text_of(path);
  p->priority = priority != 0;
  p->folder_hash = text_of(folder_hash);
  return post(LOGIC_MSG_LIST_FOLDER, p);
}

// Ends as an ordinary listing: priority 0 becomes false and the null hash becomes an empty text.
HRESULT CNimboLogic::ListFolderMarked(int64_t id, const char16_t* path) {
  return ListFolder(id, path, 0, 0, nullptr, nullptr);
}

HRESULT CNimboLogic::GetAccountInfo(int64_t id) {
  // The 1 that post answers is dropped, and the client gets 0 even if the message was refused.
  post(LOGIC_MSG_ACCOUNT_INFO, new id_payload(id));
  return 0;
}

HRESULT CNimboLogic::CreateFolder(int64_t id, const char16_t* path) {
  if (is_empty(path)) return E_FAIL;
  return post(LOGIC_MSG_CREATE_FOLDER, new path_payload(id, path));
}

HRESULT CNimboLogic::Upload(int64_t id, const char16_t* local_path, const char16_t* cloud_path) {
  if (is_empty(local_path) || is_empty(cloud_path)) return E_FAIL;
  return post(LOGIC_MSG_UPLOAD, new two_paths_payload(id, local_path, cloud_path));
}

// Carries the same payload as Upload; the message kind alone leads dispatch to the unrecorded
// task.
HRESULT CNimboLogic::UploadUnrecorded(int64_t id, const char16_t* local_path, const char16_t* cloud_path) {
  if (is_empty(local_path) || is_empty(cloud_path)) return E_FAIL;
  return post(LOGIC_MSG_UPLOAD_UNRECORDED, new two_paths_payload(id, local_path, cloud_path));
}

HRESULT CNimboLogic::Download(int64_t id, const char16_t* cloud_path, const char16_t* local_path, int64_t size) {
  if (is_empty(cloud_path) || is_empty(local_path)) return E_FAIL;
  auto* p = new download_payload;
  p->id = id;
  p->cloud_path = text_of(cloud_path);
  p->local_path = text_of(local_path);
  p->size = size;
  return post(LOGIC_MSG_DOWNLOAD, p);
}

HRESULT CNimboLogic::ResumeDownload(int64_t id, const char16_t* cloud_path, const char16_t* local_path) {
  if (is_empty(cloud_path) || is_empty(local_path)) return E_FAIL;
  // Unlike Download, no size is passed along. The cloud path goes in first, as dispatch expects.
  return post(LOGIC_MSG_RESUME_DOWNLOAD, new two_paths_payload(id, cloud_path, local_path));
}

HRESULT CNimboLogic::Delete(int64_t id, const char16_t* path) {
  if (is_empty(path)) return E_FAIL;
  return post(LOGIC_MSG_DELETE, new path_payload(id, path));
}

HRESULT CNimboLogic::Copy(int64_t id, const char16_t* source, const char16_t* destination) {
  if (is_empty(source) || is_empty(destination)) return E_FAIL;
  return post(LOGIC_MSG_COPY, new two_paths_payload(id, source, destination));
}

HRESULT CNimboLogic::Move(int64_t id, const char16_t* source, const char16_t* destination) {
  if (is_empty(source) || is_empty(destination)) return E_FAIL;
  return post(LOGIC_MSG_MOVE, new two_paths_payload(id, source, destination));
}

// Pausing and resuming cover all tasks, so the id is not used.
HRESULT CNimboLogic::PauseAll(int64_t) { return post(LOGIC_MSG_PAUSE_ALL, nullptr); }
HRESULT CNimboLogic::ResumeAll(int64_t) { return post(LOGIC_MSG_RESUME_ALL, nullptr); }

HRESULT CNimboLogic::CancelTask(int64_t id, int32_t discard) {
  auto* p = new cancel_payload;
  p->id = id;
  // Any value other than 0 counts as true, so 2 discards just as 1 does.
  p->discard = discard != 0;
  post(LOGIC_MSG_CANCEL_TASK, p);
  return 0;
}

// Dispatch turns this into cancel_task with discard false, the same call that CancelTask makes
// with 0.
HRESULT CNimboLogic::PauseTask(int64_t id) {
  post(LOGIC_MSG_PAUSE_TASK, new id_payload(id));
  return 0;
}

// The paths are not checked here: null or empty ones are posted as empty texts and left to the
// thumbnail task.
HRESULT CNimboLogic::GetThumbnail(int64_t id, const char16_t* cloud_path, const char16_t* local_file,
                                  int32_t size_kind) {
  auto* p = new thumbnail_payload;
  p->id = id;
  p->cloud_path = text_of(cloud_path);
  p->local_file = text_of(local_file);
  p->size_kind = size_kind;
  return post(LOGIC_MSG_THUMBNAIL, p);
}

HRESULT CNimboLogic::Share(int64_t id, const char16_t* path, int32_t cancel) {
  auto* p = new share_payload;
  p->id = id;
  p->path = text_of(path);
  p->cancel = cancel != 0;
  return post(LOGIC_MSG_SHARE, p);
}

// Runs on the caller's thread without a message. It answers 1 when no database is open as well as
// when the write fails.
HRESULT CNimboLogic::SetConfigValue(const char16_t* key, const char16_t* value) {
  SyncDatabase* db = SyncDatabase::instance();
  return db && db->set_config_value(text_of(key), text_of(value)) ? 0 : 1;
}

HRESULT CNimboLogic::GetConfigValue(const char16_t* key, BSTR* value) {
  std::u16string text;
  SyncDatabase* db = SyncDatabase::instance();
  // A missing key reads as empty: found means a value came back.
  bool found = db && db->get_config_value(text_of(key), text) && !text.empty();
  // The string is set even when the answer is 1, empty if nothing was read, and the caller has to
  // free it. A null value merely asks whether the key has a text.
  if (value) *value = bstr_from(text);
  return found ? 0 : 1;
}

HRESULT CNimboLogic::Login(const char16_t* access_token, int64_t user_id, const char16_t* expire_time) {
  auto* p = new login_payload;
  p->access_token = text_of(access_token);
  p->expire_time = text_of(expire_time);
  // A negative id wraps around: -1 becomes 18446744073709551615.
  p->user_id = static_cast<uint64_t>(user_id);
  post(LOGIC_MSG_LOGIN, p);
  return 0;
}

// The text is carried along, but dispatch doesn't read it.
HRESULT CNimboLogic::RefreshToken(const char16_t* unused) {
  auto* p = new two_texts_payload;
  p->first = text_of(unused);
  post(LOGIC_MSG_REFRESH_TOKEN, p);
  return 0;
}

// The code isn't checked here. Dispatch drops an empty one, and this call has answered 0 all the
// same.
HRESULT CNimboLogic::LoginWithCode(const char16_t* code) {
  auto* p = new two_texts_payload;
  p->second = text_of(code);
  post(LOGIC_MSG_LOGIN_WITH_CODE, p);
  return 0;
}

HRESULT CNimboLogic::SetUserFolder(const char16_t* base_folder, const char16_t* sub_folder) {
  // The sub folder comes from the service's user id: one plain name, which
  // may carry trailing separators, and nothing that leaves the base folder.
  std::u16string name = text_of(sub_folder);
  // Stripping comes before the check so that a trailing separator is tolerated: "42" with one
  // behind it becomes "42" and passes. A separator left anywhere else in the name is refused
  // below.
  framework::strip_trailing_separators(name);
  if (name.empty() || name == u"." || name == u".." ||
      std::any_of(name.begin(), name.end(), framework::is_path_separator))
    return E_FAIL;
  framework::path_string folder = framework::join_path(text_of(base_folder), name);
  // The folder is made first, so the dispatcher isn't asked to open one that could not be created.
  if (!framework::create_directories(folder)) return 1;
  // Dispatch reads this address as a std::u16string, so path_string has to remain that type. The
  // local is safe to lend because send waits for the handling.
  send(LOGIC_MSG_SET_USER_FOLDER, &folder);
  return 0;
}

HRESULT CNimboLogic::SetAccessToken(const char16_t* access_token) {
  std::u16string token = text_of(access_token);
  send(LOGIC_MSG_SET_ACCESS_TOKEN, &token);
  return 0;
}

HRESULT CNimboLogic::SetAppCredentials(const app_credentials* credentials) {
  if (!credentials) return E_POINTER;
  // Lives on the stack, which suits a sent kind; free_payload leaves it alone.
  two_texts_payload p;
  p.first = field_text(credentials->app_key);
  p.second = field_text(credentials->app_secret);
  send(LOGIC_MSG_SET_APP_CREDENTIALS, &p);
  return 0;
}

HRESULT CNimboLogic::SetSpeedLimits(int32_t download, int32_t upload) {
  // The first limit travels as the payload word, the second as the parameter.
  if (!enter()) return 0;
  // The result can be ignored because there is no object to free if the frame refuses. Widening
  // through intptr_t keeps the sign, so -1 is still negative when dispatch reads it back.
  m_sender->post(LOGIC_MSG_SET_SPEED_LIMITS, reinterpret_cast<void*>(static_cast<intptr_t>(download)), upload);
  leave();
  return 0;
}

HRESULT CNimboLogic::StartNetCheck() { return post(LOGIC_MSG_START_NET_CHECK, nullptr); }
HRESULT CNimboLogic::StopNetCheck() { return post(LOGIC_MSG_STOP_NET_CHECK, nullptr); }

// The report text travels in the path field of path_payload.
HRESULT CNimboLogic::UploadDetectReport(int64_t id, const char16_t* report) {
  return post(LOGIC_MSG_DETECT_REPORT, new path_payload(id, report));
}

HRESULT CNimboLogic::Search(int64_t id, const char16_t* folder, const char16_t* keyword, int32_t limit,
                            int32_t include_deleted) {
  auto* p = new search_payload;
  p->id = id;
  p->folder = text_of(folder);
  p->keyword = text_of(keyword);
  p->limit = limit;
  p->include_deleted = include_deleted != 0;
  return post(LOGIC_MSG_SEARCH, p);
}

// The cursor travels in the path field; an empty or null one is posted as an empty text.
HRESULT CNimboLogic::GetDelta(int64_t id, const char16_t* cursor) {
  return post(LOGIC_MSG_DELTA, new path_payload(id, cursor));
}

// The first sink stays: a second one is ignored, though the answer is still 0, until
// ReleaseExtendedSink has cleared the place. The reference added here is given back there or in
// the destructor.
HRESULT CNimboLogic::SetExtendedSink(INimboLogicEvents2* sink) {
  framework::mutex_guard g(m_extended_lock);
  if (!m_extended_sink && sink) {
    sink->AddRef();
    m_extended_sink = sink;
  }
  return 0;
}

HRESULT CNimboLogic::ReleaseExtendedSink(int32_t) {
  INimboLogicEvents2* sink = nullptr;
  {
    framework::mutex_guard g(m_extended_lock);
    sink = m_extended_sink;
    m_extended_sink = nullptr;
  }
  // Released outside the lock, since the last Release can run client code that may call back into
  // this object.
  if (sink) sink->Release();
  return 0;
}

// Building the com_ptr under the lock keeps ReleaseExtendedSink from taking the sink away halfway
// through. The result is empty when no sink is set, so callers test it first.
com_ptr<INimboLogicEvents2> CNimboLogic::extended_sink() {
  framework::mutex_guard g(m_extended_lock);
  return com_ptr<INimboLogicEvents2>(m_extended_sink);
}

// The payload is freed as soon as dispatch returns. A dispatcher method that needs a text for
// later work has to hold its own copy.
void CNimboLogic::on_message(int32_t type, void* payload, int32_t parameter) {
  dispatch(type, payload, parameter);
  free_payload(type, payload);
}

// Called for a message that is dropped without being handled, for example when close detaches. The
// request isn't run, but its payload still has to go.
void CNimboLogic::on_message_release(int32_t type, void* payload, int32_t) { free_payload(type, payload); }

// The casts are not checked at run time, so each case must name the very type its public method
// posted; change both ends together. Without a dispatcher the message is dropped, and on_message
// still frees the payload.
void CNimboLogic::dispatch(int32_t type, void* payload, int32_t parameter) {
  task_dispatcher* d = dispatcher();
  if (!d) return;
  switch (type) {
    case LOGIC_MSG_LIST_FOLDER: {
      auto* p = static_cast<list_folder_payload*>(payload);
      d->add_metadata_task(p->id, p->path, p->priority, p->folder_hash);
      break;
    }
    case LOGIC_MSG_CREATE_FOLDER: {
      auto* p = static_cast<path_payload*>(payload);
      d->add_create_folder_task(p->id, p->path);
      break;
    }
    case LOGIC_MSG_DELETE: {
      auto* p = static_cast<path_payload*>(payload);
      d->add_delete_task(p->id, p->path);
      break;
    }
    case LOGIC_MSG_UPLOAD: {
      auto* p = static_cast<two_paths_payload*>(payload);
      d->add_upload_task(p->id, p->first, p->second);
      break;
    }
    case LOGIC_MSG_UPLOAD_UNRECORDED: {
      auto* p = static_cast<two_paths_payload*>(payload);
      d->add_unrecorded_upload_task(p->id, p->first, p->second);
      break;
    }
    case LOGIC_MSG_DOWNLOAD: {
      auto* p = static_cast<download_payload*>(payload);
      d->add_download_task(p->id, p->cloud_path, p->local_path, p->size);
      break;
    }
    case LOGIC_MSG_RESUME_DOWNLOAD: {
      auto* p = static_cast<two_paths_payload*>(payload);
      d->add_resumed_download_task(p->id, p->first, p->second);
      break;
    }
    case LOGIC_MSG_COPY: {
      auto* p = static_cast<two_paths_payload*>(payload);
      d->add_copy_task(p->id, p->first, p->second);
      break;
    }
    case LOGIC_MSG_SET_USER_FOLDER:
      // This payload is a bare string on the sender's stack, not a logic_payload.
      d->open_user_folder(*static_cast<std::u16string*>(payload));
      break;
    case LOGIC_MSG_LOGIN: {
      auto* p = static_cast<login_payload*>(payload);
      d->login(p->access_token, p->user_id, p->expire_time);
      break;
    }
    case LOGIC_MSG_MOVE: {
      auto* p = static_cast<two_paths_payload*>(payload);
      d->add_move_task(p->id, p->first, p->second);
      break;
    }
    case LOGIC_MSG_CANCEL_TASK: {
      auto* p = static_cast<cancel_payload*>(payload);
      d->cancel_task(p->id, p->discard);
      break;
    }
    case LOGIC_MSG_REFRESH_TOKEN:
      // A request that arrives while a refresh is running is dropped, not queued.
      if (token_keeper* k = d->get_token_keeper(); k && !k->is_refreshing()) k->refresh();
      break;
    case LOGIC_MSG_LOGIN_WITH_CODE: {
      // Refers into the payload, which stays alive until dispatch has returned. The exchange is
      // skipped for an empty code and while a refresh is running.
      const std::u16string& code = static_cast<two_texts_payload*>(payload)->second;
      if (token_keeper* k = d->get_token_keeper(); k && !k->is_refreshing() && !code.empty()) k->exchange_code(code);
      break;
    }
    case LOGIC_MSG_SET_ACCESS_TOKEN:
      // Unlike the two cases above, this one doesn't ask whether a refresh is running.
      if (token_keeper* k = d->get_token_keeper()) k->set_access_token(*static_cast<std::u16string*>(payload));
      break;
    case LOGIC_MSG_ACCOUNT_INFO:
      d->add_account_info_task(static_cast<id_payload*>(payload)->id);
      break;
    case LOGIC_MSG_THUMBNAIL: {
      auto* p = static_cast<thumbnail_payload*>(payload);
      d->add_thumbnail_task(p->id, p->cloud_path, p->local_file, p->size_kind);
      break;
    }
    case LOGIC_MSG_SHARE: {
      auto* p = static_cast<share_payload*>(payload);
      d->add_share_task(p->id, p->path, p->cancel);
      break;
    }
    case LOGIC_MSG_DELTA: {
      auto* p = static_cast<path_payload*>(payload);
      // The path field holds the cursor here.
      d->add_delta_task(p->id, p->path);
      break;
    }
    case LOGIC_MSG_PAUSE_ALL:
      d->pause_all();
      break;
    case LOGIC_MSG_PAUSE_TASK:
      d->cancel_task(static_cast<id_payload*>(payload)->id, false);
      break;
    case LOGIC_MSG_RESUME_ALL:
      d->resume();
      break;
    case LOGIC_MSG_SET_APP_CREDENTIALS: {
      auto* p = static_cast<two_texts_payload*>(payload);
      // Both values arrive in one message, so no other message is handled between setting the id
      // and setting the secret.
      d->set_client_id(p->first);
      d->set_client_secret(p->second);
      break;
    }
    case LOGIC_MSG_START_NET_CHECK:
      if (debug_dispatcher* check = debug_dispatcher::instance()) check->start();
      break;
    case LOGIC_MSG_STOP_NET_CHECK:
      if (debug_dispatcher* check = debug_dispatcher::instance()) check->stop();
      break;
    case LOGIC_MSG_DETECT_REPORT: {
      auto* p = static_cast<path_payload*>(payload);
      d->add_detect_report_task(p->id, p->path);
      break;
    }
    case LOGIC_MSG_SET_SPEED_LIMITS: {
      // The engine splits the new caps over the running transfers as they
      // run: nothing is stopped, so no upload starts again from byte 0.
      // A negative limit is taken as none.
      auto limit = [](intptr_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; };
      // A download of 500000 with an upload of -1 reaches the engine as 500000 and 0, and 0 means
      // unlimited there.
      if (multi_http_manager* engine = multi_http_manager::instance())
        engine->set_speed_limit(limit(reinterpret_cast<intptr_t>(payload)), limit(parameter));
      // Resumes the dispatcher even when there is no engine to take the limits.
      d->resume();
      break;
    }
    case LOGIC_MSG_SEARCH: {
      auto* p = static_cast<search_payload*>(payload);
      d->add_search_task(p->id, p->folder, p->keyword, p->limit, p->include_deleted);
      break;
    }
    default:
      break;
  }
}

void CNimboLogic::raise_list_folder_result(int64_t id, int32_t error, const std::u16string& folder,
                                           const std::vector<ListingEntry>* children,
                                           const ListingEntry* folder_entry) {
  // One BSTR serves all the sinks and is freed when this method returns. The entry pointers are
  // passed on exactly as they came, null included.
  event_text f(folder);
  fire([&](INimboLogicEvents* s) { s->OnListFolderResult(id, error, f, children, folder_entry); });
}

void CNimboLogic::raise_account_info(int64_t id, int32_t error, int64_t quota, int64_t consumed,
                                     const std::u16string& uid, const std::u16string& kova_uid,
                                     const std::u16string& profile_image_url, const std::u16string& screen_name) {
  event_text u(uid), k(kova_uid), p(profile_image_url), n(screen_name);
  fire([&](INimboLogicEvents* s) { s->OnAccountInfo(id, error, quota, consumed, u, k, p, n); });
}

void CNimboLogic::raise_create_folder_result(int64_t id, int32_t error, const std::u16string& path,
                                             const TaskDetail* detail) {
  event_text p(path);
  fire([&](INimboLogicEvents* s) { s->OnCreateFolderResult(id, error, p, detail); });
}

void CNimboLogic::raise_upload_result(int64_t id, int32_t error, const std::u16string& path,
                                      const TaskDetail* detail) {
  event_text p(path);
  fire([&](INimboLogicEvents* s) { s->OnUploadResult(id, error, p, detail); });
}

void CNimboLogic::raise_download_result(int64_t id, int32_t error, const std::u16string& local_path,
                                        const std::u16string& cloud_path) {
  event_text l(local_path);
  // The ordinary sinks hear first and get no cloud path. The extended sink then gets a second
  // event that includes it.
  fire([&](INimboLogicEvents* s) { s->OnDownloadResult(id, error, l); });
  if (auto ext = extended_sink()) {
    event_text c(cloud_path);
    ext->OnDownloadResultEx(id, error, l, c);
  }
}

void CNimboLogic::raise_progress(int64_t id, int32_t kind, const std::u16string& cloud_path, int64_t done,
                                 int64_t total) {
  fire([&](INimboLogicEvents* s) { s->OnProgress(id, done, total); });
  // The kind and the cloud path reach the extended sink alone, so the path's BSTR isn't made when
  // there is none.
  if (auto ext = extended_sink()) {
    event_text c(cloud_path);
    ext->OnProgressEx(id, kind, c, done, total);
  }
}

void CNimboLogic::raise_delete_result(int64_t id, int32_t error, const std::u16string& path) {
  event_text p(path);
  fire([&](INimboLogicEvents* s) { s->OnDeleteResult(id, error, p); });
}

void CNimboLogic::raise_copy_result(int64_t id, int32_t error, const std::u16string& source,
                                    const std::u16string& destination, const TaskDetail* detail) {
  event_text a(source), b(destination);
  fire([&](INimboLogicEvents* s) { s->OnCopyResult(id, error, a, b, detail); });
}

void CNimboLogic::raise_move_result(int64_t id, int32_t error, const std::u16string& source,
                                    const std::u16string& destination, const TaskDetail* detail) {
  event_text a(source), b(destination);
  fire([&](INimboLogicEvents* s) { s->OnMoveResult(id, error, a, b, detail); });
}

// The user id is a text here, although Login takes it as a number.
void CNimboLogic::raise_login_result(int32_t error, const std::u16string& access_token,
                                     const std::u16string& user_id, const std::u16string& expire_time) {
  event_text t(access_token), u(user_id), e(expire_time);
  fire([&](INimboLogicEvents* s) { s->OnLoginResult(error, t, u, e); });
}

void CNimboLogic::raise_restart_required(int32_t code) {
  fire([&](INimboLogicEvents* s) { s->OnRestartRequired(code); });
}

// Both lists travel as untyped pointers, so a sink has to cast them to the type the raising code
// passed.
void CNimboLogic::raise_restore_list(const void* uploads, const void* downloads) {
  fire([&](INimboLogicEvents* s) { s->OnRestoreList(uploads, downloads); });
}

void CNimboLogic::raise_startup_done(int32_t reserved) {
  fire([&](INimboLogicEvents* s) { s->OnStartupDone(reserved); });
}

void CNimboLogic::raise_thumbnail_result(int64_t id, int32_t error, const std::u16string& cloud_path,
                                         const std::u16string& local_file) {
  event_text c(cloud_path), l(local_file);
  fire([&](INimboLogicEvents* s) { s->OnThumbnailResult(id, error, c, l); });
}

void CNimboLogic::raise_share_result(int64_t id, int32_t error, const std::u16string& path, uint8_t cancelled,
                                     const std::u16string& link) {
  event_text p(path), l(link);
  fire([&](INimboLogicEvents* s) { s->OnShareResult(id, error, p, cancelled, l); });
}

void CNimboLogic::raise_transfer_stat(const transfer_stat_record* record) {
  fire([&](INimboLogicEvents* s) { s->OnTransferStat(record); });
}

void CNimboLogic::raise_delta_result(int64_t id, int32_t error, uint8_t reset, const std::u16string& cursor,
                                     const void* entries, uint8_t has_more, int64_t quota, int64_t consumed) {
  auto ext = extended_sink();
  // This result has no counterpart among the ordinary events: without an extended sink it is
  // dropped.
  if (!ext) return;
  event_text c(cursor);
  ext->OnDeltaResult(id, error, reset, c, entries, has_more, quota, consumed);
}

void CNimboLogic::raise_net_check_report(const std::u16string& report) {
  event_text r(report);
  fire([&](INimboLogicEvents* s) { s->OnNetCheckReport(r); });
}

void CNimboLogic::raise_search_result(int64_t id, int32_t error, const std::u16string& folder,
                                      const std::vector<ListingEntry>* results) {
  event_text f(folder);
  // The results pointer goes to the sinks unchanged, so a sink has to allow for null if the
  // raising code passes it.
  fire([&](INimboLogicEvents* s) { s->OnSearchResult(id, error, f, results); });
}

}  // namespace logic
