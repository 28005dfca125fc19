/*
 * Turns the logic's callbacks into window messages: handlers copy their arguments into heap
 * objects and pass them to post_payload, which gives up ownership only when the post succeeds. The
 * receiver casts the pointer back through free_logic_payload, so message number, payload type and
 * choice of wParam or lParam must agree on both sides. Window handles and account values are
 * process-wide, each group behind its own mutex, because the callbacks run on another thread than
 * the windows. Listings also go to the reply table, and a start-up notice that finds no window
 * waits for set_main_window.
 */
#include "client/app/logic_events.h"

#include <cstring>
#include <mutex>

#include "client/app/account_file.h"
#include "client/app/app_log.h"
#include "client/app/reply_table.h"
#include "client/app/stat_client.h"
#include "client/transfer/task_record.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/sync.h"

namespace client {

namespace {

// Guards the three handles and the pending flag together. Under one lock, a main window registered
// while OnStartupDone runs is either seen by it or sees the flag it left, so the notice is not
// lost between them.
std::mutex g_windows_mutex;
ui::HWND g_main_window = nullptr;
ui::HWND g_sign_in_window = nullptr;
ui::HWND g_net_check_window = nullptr;
bool g_startup_done_pending = false;

std::mutex g_account_mutex;
account_values g_account;

// A registered window, read and written under the windows' lock.
void store_window(ui::HWND& slot, ui::HWND hwnd) {
  std::lock_guard<std::mutex> g(g_windows_mutex);
  slot = hwnd;
}

// The handle is a snapshot: the window may be gone by the time the caller posts to it. The post
// then fails and post_payload frees the payload.
ui::HWND load_window(const ui::HWND& slot) {
  std::lock_guard<std::mutex> g(g_windows_mutex);
  return slot;
}

template <class T>
void free_as(uintptr_t p) {
  // T must be the very type that was posted, since its destructor runs here. Deleting null does
  // nothing, so messages that carry 0 instead of a pointer, such as a failed search, need no test.
  delete reinterpret_cast<T*>(p);
}

std::u16string text_of(BSTR s) { return bstr_text(s); }

// The detail the main window needs: the sizes and hashes, and for a move the
// modification time; the rest stays zero.
std::unique_ptr<TaskDetail> copy_detail(const TaskDetail& from, bool with_time) {
  auto d = std::make_unique<TaskDetail>();
  // Clearing by bytes is allowed only while TaskDetail holds plain data; a string or other owning
  // member would be corrupted by it.
  std::memset(d.get(), 0, sizeof(TaskDetail));
  d->bytes = from.bytes;
  d->rev = from.rev;
  d->revision = from.revision;
  // Whole fields are copied, whatever follows the terminator included. The zero written into the
  // last element below costs a text that fills its field its last character.
  std::memcpy(d->md5, from.md5, sizeof d->md5);
  std::memcpy(d->sha1, from.sha1, sizeof d->sha1);
  if (with_time) std::memcpy(d->modified, from.modified, sizeof d->modified);
  // Texts from the logic are terminated within their fields; keep it so.
  d->md5[std::size(d->md5) - 1] = 0;
  d->sha1[std::size(d->sha1) - 1] = 0;
  d->modified[std::size(d->modified) - 1] = 0;
  return d;
}

// True says only that the process was started, not that it went on to run well.
bool default_spawn(const std::vector<std::string>& argv) {
  std::optional<platform::child_process> child = platform::child_process::spawn(argv);
  if (!child) return false;
  child->detach();
  return true;
}

}  // namespace

void free_logic_payload(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  const auto l = static_cast<uintptr_t>(lp);
  // A new payload message needs a case here with the same type and the same parameter as its post.
  // A number without a case is ignored, so its pointer would stay allocated.
  switch (msg) {
    case WM_TASK_PROGRESS: free_as<TaskProgressMsg>(l); break;
    case WM_TASK_STATE: free_as<TaskStateMsg>(l); break;
    case WM_THUMBNAIL_READY: free_as<ThumbnailReadyMsg>(wp); break;
    case WM_SHARE_RESULT: free_as<ShareResultMsg>(wp); break;
    case WM_TRANSFER_STAT: free_as<transfer_stat_record>(wp); break;
    case WM_NETCHECK_RESULT: free_as<std::u16string>(wp); break;
    case WM_UPDATE_CHECK_RESULT: free_as<std::u16string>(l); break;
    case WM_SEARCH_RESULT: free_as<std::vector<ListingEntry>>(l); break;
    case WM_FOLDER_LISTING: free_as<std::vector<ListingEntry>>(wp); break;
    case WM_SIGNIN_OK:
    case WM_SIGNIN_FAILED: free_as<SignInResultMsg>(l); break;
    default: break;
  }
}

void set_main_window(ui::HWND hwnd) {
  std::lock_guard<std::mutex> g(g_windows_mutex);
  g_main_window = hwnd;
  // The flag falls only when the post succeeds; after a failed post, or a null handle, the notice
  // stays pending for the next window. Posting under the lock is possible because a post does not
  // run the window's procedure.
  if (hwnd && g_startup_done_pending && ui::post_message(hwnd, WM_SPEED_LIMITS, 0, 0))
    g_startup_done_pending = false;
}

ui::HWND main_window() { return load_window(g_main_window); }
void set_sign_in_window(ui::HWND hwnd) { store_window(g_sign_in_window, hwnd); }
ui::HWND sign_in_window() { return load_window(g_sign_in_window); }
void set_net_check_window(ui::HWND hwnd) { store_window(g_net_check_window, hwnd); }
ui::HWND net_check_window() { return load_window(g_net_check_window); }

// Returns a copy made under the lock, so a reader never sees half of an update. Before the first
// good event it holds zeros and empty texts.
account_values current_account_values() {
  std::lock_guard<std::mutex> g(g_account_mutex);
  return g_account;
}

NimboLogicEvents* NimboLogicEvents::CreateInstance(tick_source ticks) { return new NimboLogicEvents(std::move(ticks)); }

// The tick source must be declared before last_progress_tick_, which calls it during construction.
// The throttle therefore counts from the sink's creation: progress within the first 10 ms is
// dropped.
NimboLogicEvents::NimboLogicEvents(tick_source ticks)
    : ticks_(ticks ? std::move(ticks) : tick_source(platform::tick_count)),
      last_progress_tick_(ticks_()),
      spawner_(default_spawn) {}

// A restart already under way keeps the spawner and pause it copied. An empty spawner makes
// OnRestartRequired log a failure, but the message loop is still ended.
void NimboLogicEvents::set_restart(restart_spawner spawner, uint32_t pause_ms) {
  std::lock_guard<std::mutex> g(restart_mutex_);
  spawner_ = std::move(spawner);
  restart_pause_ms_ = pause_ms;
}

// The common end of the create, upload, download, delete, copy and move results. The detail moves
// into the message and is freed with it, also when there is no window. Any nonzero error, negative
// or positive, gives failed = 1, with the code itself kept in error.
void NimboLogicEvents::post_task_state(int64_t id, int32_t kind, int32_t error, std::unique_ptr<TaskDetail> detail) {
  auto msg = std::make_unique<TaskStateMsg>();
  msg->task_id = id;
  msg->kind = kind;
  msg->error = error;
  msg->failed = error != 0 ? 1 : 0;
  msg->detail = std::move(detail);
  post_payload(main_window(), WM_TASK_STATE, std::move(msg), false);
}

HRESULT NimboLogicEvents::OnListFolderResult(int64_t id, int32_t error, BSTR folder,
                                             const std::vector<ListingEntry>* children,
                                             const ListingEntry* folder_entry) {
  const std::u16string folder_text = text_of(folder);
  // A failed listing posts nothing to the window; its error goes only to the reply table below.
  if (error == 0) {
    if (ui::HWND hwnd = main_window()) {
      auto list = std::make_unique<std::vector<ListingEntry>>();
      // Room for the folder and its children at once: a folder with three children gives four
      // entries, the folder at index 0. Without a folder entry the list starts with the first
      // child.
      list->reserve(1 + (children ? children->size() : 0));
      if (folder_entry) list->push_back(*folder_entry);
      if (children) list->insert(list->end(), children->begin(), children->end());
      post_payload(hwnd, WM_FOLDER_LISTING, std::move(list), true);
    }
  }
  // The table is fed without a main window too: a thread waits for it.
  reply_table_deliver(id, error, folder_text, children);
  return S_OK;
}

HRESULT NimboLogicEvents::OnAccountInfo(int64_t id, int32_t error, int64_t quota, int64_t consumed, BSTR uid,
                                        BSTR kova_uid, BSTR profile_image_url, BSTR screen_name) {
  {
    std::lock_guard<std::mutex> g(g_account_mutex);
    // A failed event leaves the last good values in place, so the client can go on showing them.
    if (error == 0) {
      g_account.quota = quota;
      g_account.used = consumed;
      g_account.user_id = text_of(uid);
      g_account.account_id = text_of(kova_uid);
      g_account.avatar_url = text_of(profile_image_url);
      g_account.screen_name = text_of(screen_name);
      // An account without a screen name is shown under its account id.
      if (g_account.screen_name.empty()) g_account.screen_name = g_account.account_id;
    }
    if (g_account.used < 0) g_account.used = 0;
  }
  // The signed-in account keeps the id the sign-in opened the databases
  // with: the account id is shown and reported, never a folder name.
  if (error == 0) stat_client::instance().set_identity(text_of(kova_uid), text_of(uid));
  // Posted on failure too, with the error in lParam. The message carries no pointer: the receiver
  // reads current_account_values, which were stored before this post.
  if (ui::HWND hwnd = main_window()) ui::post_message(hwnd, WM_ACCOUNT_INFO, 0, error);
  return S_OK;
}

HRESULT NimboLogicEvents::OnCreateFolderResult(int64_t id, int32_t error, BSTR, const TaskDetail*) {
  post_task_state(id, TASK_CREATE_FOLDER, error, nullptr);
  return S_OK;
}

HRESULT NimboLogicEvents::OnUploadResult(int64_t id, int32_t error, BSTR, const TaskDetail* detail) {
  // The detail goes along only on success; the receiver must expect null otherwise. An upload's
  // detail has its modification time left zero, a move's has it filled.
  post_task_state(id, TASK_UPLOAD, error, error == 0 && detail ? copy_detail(*detail, false) : nullptr);
  return S_OK;
}

HRESULT NimboLogicEvents::OnDownloadResult(int64_t id, int32_t error, BSTR) {
  post_task_state(id, TASK_DOWNLOAD, error, nullptr);
  return S_OK;
}

HRESULT NimboLogicEvents::OnProgress(int64_t id, int64_t done, int64_t total) {
  const uint32_t now = ticks_();
  // Unsigned difference: right across the tick's wrap.
  if (now - last_progress_tick_ < 10) return S_FALSE;
  last_progress_tick_ = now;
  auto msg = std::make_unique<TaskProgressMsg>();
  msg->task_id = id;
  msg->total = total;
  msg->done = done;
  post_payload(main_window(), WM_TASK_PROGRESS, std::move(msg), false);
  return S_OK;
}

HRESULT NimboLogicEvents::OnDeleteResult(int64_t id, int32_t error, BSTR) {
  post_task_state(id, TASK_DELETE, error, nullptr);
  return S_OK;
}

HRESULT NimboLogicEvents::OnCopyResult(int64_t id, int32_t error, BSTR, BSTR, const TaskDetail*) {
  post_task_state(id, TASK_COPY, error, nullptr);
  return S_OK;
}

HRESULT NimboLogicEvents::OnMoveResult(int64_t id, int32_t error, BSTR, BSTR, const TaskDetail* detail) {
  post_task_state(id, TASK_MOVE, error, error == 0 && detail ? copy_detail(*detail, true) : nullptr);
  return S_OK;
}

HRESULT NimboLogicEvents::OnLoginResult(int32_t error, BSTR access_token, BSTR user_id, BSTR expire_time) {
  // Posted, never sent: the dialog's thread may be waiting for this one.
  ui::HWND dialog = sign_in_window();
  if (!dialog) return S_OK;  // a token renewal: nothing changes in the client
  auto msg = std::make_unique<SignInResultMsg>();
  msg->error = error;
  // On failure the texts stay empty and only the error travels. Both message numbers carry the
  // same type, so one case frees either.
  if (error == 0) {
    msg->access_token = text_of(access_token);
    msg->user_id = text_of(user_id);
    msg->expire_time = text_of(expire_time);
  }
  post_payload(dialog, error != 0 ? WM_SIGNIN_FAILED : WM_SIGNIN_OK, std::move(msg), false);
  return S_OK;
}

HRESULT NimboLogicEvents::OnRestartRequired(int32_t) {
  app_log("Restarted by logic");
  // The restarted program asks the user to sign in again.
  delete_account_ini();
  restart_spawner spawner;
  uint32_t pause_ms = 0;
  {
    // Copied out so that the start and the pause run without the lock; set_restart would otherwise
    // be blocked for the whole pause.
    std::lock_guard<std::mutex> g(restart_mutex_);
    spawner = spawner_;
    pause_ms = restart_pause_ms_;
  }
  const std::string program = platform::program_path();
  // The tests run left to right, so an empty spawner is never called and an unknown program path
  // starts nothing. A failure is only logged: this process still ends below.
  if (!spawner || program.empty() || !spawner({program, RESTART_SWITCH})) app_log("The restart could not start");
  // Holds the calling thread between the new program's start and the end of this one; 0 skips the
  // pause.
  if (pause_ms) platform::sleep_ms(pause_ms);
  if (ui::HWND hwnd = main_window()) ui::post_message(hwnd, ui::WM_QUIT, 0, 0);
  return S_OK;
}

HRESULT NimboLogicEvents::OnRestoreList(const void*, const void*) { return S_OK; }

HRESULT NimboLogicEvents::OnStartupDone(int32_t) {
  // Kept until a main window can take it: the transfer list starts nothing
  // before the notice has been handled.
  std::lock_guard<std::mutex> g(g_windows_mutex);
  // Uses the variable directly, because main_window() would lock the same non-recursive mutex
  // again and deadlock.
  if (g_main_window && ui::post_message(g_main_window, WM_SPEED_LIMITS, 0, 0)) return S_OK;
  g_startup_done_pending = true;
  return S_OK;
}

HRESULT NimboLogicEvents::OnThumbnailResult(int64_t id, int32_t error, BSTR cloud_path, BSTR local_file) {
  auto msg = std::make_unique<ThumbnailReadyMsg>();
  msg->request_id = id;
  msg->cloud_path = text_of(cloud_path);
  msg->local_file = text_of(local_file);
  // Failures are posted as well, with ok = 0, so the receiver can close the request by its id.
  msg->ok = error == 0 ? 1 : 0;
  post_payload(main_window(), WM_THUMBNAIL_READY, std::move(msg), true);
  return S_OK;
}

HRESULT NimboLogicEvents::OnShareResult(int64_t id, int32_t error, BSTR path, uint8_t cancelled, BSTR link) {
  auto msg = std::make_unique<ShareResultMsg>();
  msg->request_id = id;
  msg->error = error;
  msg->path = text_of(path);
  msg->cancelled = cancelled;
  msg->url = text_of(link);
  post_payload(main_window(), WM_SHARE_RESULT, std::move(msg), true);
  return S_OK;
}

HRESULT NimboLogicEvents::OnTransferStat(const transfer_stat_record* record) {
  if (!record) return S_OK;
  // Copied because the message is handled after this call has returned.
  post_payload(main_window(), WM_TRANSFER_STAT, std::make_unique<transfer_stat_record>(*record), true);
  return S_OK;
}

HRESULT NimboLogicEvents::OnNetCheckReport(BSTR report) {
  ui::HWND target = nullptr;
  {
    // One report per wait: the window is forgotten as it is taken.
    std::lock_guard<std::mutex> g(g_windows_mutex);
    // Taking and clearing under one lock lets a second report find null and be dropped. The window
    // is forgotten even if the post then fails, so it must be registered again for another report.
    target = g_net_check_window;
    g_net_check_window = nullptr;
  }
  if (target) post_payload(target, WM_NETCHECK_RESULT, std::make_unique<std::u16string>(text_of(report)), true);
  return S_OK;
}

HRESULT NimboLogicEvents::OnSearchResult(int64_t id, int32_t error, BSTR, const std::vector<ListingEntry>* results) {
  ui::HWND hwnd = main_window();
  if (!hwnd) return S_OK;
  if (error != 0 || !results) {
    // The error passes through uint32_t so that a negative code is not sign-extended in a wider
    // wParam: -1 arrives as 0xFFFFFFFF. A zero lParam marks this case; a good search without hits
    // posts a pointer to an empty list instead.
    ui::post_message(hwnd, WM_SEARCH_RESULT, static_cast<ui::WPARAM>(static_cast<uint32_t>(error)), 0);
    return S_OK;
  }
  post_payload(hwnd, WM_SEARCH_RESULT, std::make_unique<std::vector<ListingEntry>>(*results), false);
  return S_OK;
}

}  // namespace client
