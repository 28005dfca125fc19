// The client's sink of the logic's events. The logic calls it on its frame
// thread; the sink touches no window there. Each event the client needs is
// copied into a heap payload and posted to the main window (or to the sign-in
// dialog, or to the waiting network-check window); the receiver frees it with
// free_logic_payload. A payload whose window does not exist, or whose post
// fails, is freed at once: the event is dropped. Nothing is ever sent, so the
// frame thread never waits for the user-interface thread.
//
// Folder listings also feed the reply-wait table (reply_table.h), whether or
// not a main window exists, so a thread waiting for a listing gets its answer.
//
// Progress events are thinned to one per 10 ms for the whole sink (32-bit
// tick arithmetic, so the tick's wrap does not stall them).
//
// A restart request (the sign-in cannot be renewed) deletes the account file,
// starts the program again with RESTART_SWITCH and ends the main window's
// message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/base/client_records.h"
#include "framework/com_utility/com_object.h"
#include "logic/logic_interfaces.h"
#include "platform/ui/message_queue.h"

namespace client {

// Messages of the posted payloads (absolute numbers). wParam / lParam:
constexpr UINT WM_TASK_PROGRESS = 11030;    // 0 / TaskProgressMsg*
constexpr UINT WM_TASK_STATE = 11031;       // 0 / TaskStateMsg*
constexpr UINT WM_ACCOUNT_INFO = 11033;     // 0 / error code
constexpr UINT WM_SPEED_LIMITS = 11037;     // 0 / 0: the logic's start-up is done
constexpr UINT WM_THUMBNAIL_READY = 11039;  // ThumbnailReadyMsg* / 0
constexpr UINT WM_SHARE_RESULT = 11040;     // ShareResultMsg* / 0
constexpr UINT WM_TRANSFER_STAT = 11043;    // transfer_stat_record* / 0
constexpr UINT WM_NETCHECK_RESULT = 11046;  // std::u16string* (the report) / 0
// Not the logic's: the update popup's worker posts it, and an orphaned one is
// freed with the others.
constexpr UINT WM_UPDATE_CHECK_RESULT = 14025;  // 1 / std::u16string* ("version-notes"), or 0 / 0
// Not the logic's either: local files for the main window to upload, from
// its own paste and drops and from the floating window's drops.
constexpr UINT WM_UPLOAD_FILES = 11026;  // std::vector<std::u16string>* (local paths) / target index
constexpr UINT WM_SEARCH_RESULT = 11048;    // error / 0, or 0 / std::vector<ListingEntry>*
constexpr UINT WM_FOLDER_LISTING = 14028;   // std::vector<ListingEntry>* (the folder, then its children) / 0
constexpr UINT WM_SIGNIN_OK = 2025;         // 0 / SignInResultMsg*
constexpr UINT WM_SIGNIN_FAILED = 2026;     // 0 / SignInResultMsg* (texts empty)

constexpr char RESTART_SWITCH[] = "-restart_by_yourself";

struct TaskProgressMsg {
  int64_t task_id = 0;
  int64_t total = 0;
  int64_t done = 0;
};

struct ThumbnailReadyMsg {
  int64_t request_id = 0;
  std::u16string cloud_path;
  std::u16string local_file;
  int32_t ok = 0;
};

struct ShareResultMsg {
  int64_t request_id = 0;
  int32_t error = 0;
  std::u16string path;
  int32_t cancelled = 0;
  std::u16string url;
};

// The sign-in's answer for the open sign-in dialog; the texts are set only
// when error is 0.
struct SignInResultMsg {
  int32_t error = 0;
  std::u16string access_token;
  std::u16string user_id;
  std::u16string expire_time;
};

// Frees the payload of a message above (also those sent by CNimboMgr);
// other messages are left alone. For receivers and for the orphan handler of
// the thread that owns the windows.
void free_logic_payload(UINT msg, ui::WPARAM wp, ui::LPARAM lp);

// The windows the sink posts to; null when there is none. Setting the main
// window delivers a start-up-done notice that came before it.
void set_main_window(ui::HWND hwnd);
ui::HWND main_window();
void set_sign_in_window(ui::HWND hwnd);
ui::HWND sign_in_window();
// The network-check window waiting for one report; cleared after one post.
void set_net_check_window(ui::HWND hwnd);
ui::HWND net_check_window();

// Posts the payload to `hwnd`; frees it when there is no window or the post
// fails. `in_wparam`: the pointer goes in wParam, else in lParam.
template <class T>
bool post_payload(ui::HWND hwnd, UINT msg, std::unique_ptr<T> payload, bool in_wparam, uintptr_t other = 0) {
  if (!hwnd) return false;
  const auto p = reinterpret_cast<uintptr_t>(payload.get());
  const bool posted = in_wparam ? ui::post_message(hwnd, msg, p, static_cast<ui::LPARAM>(other))
                                : ui::post_message(hwnd, msg, other, static_cast<ui::LPARAM>(p));
  if (posted) payload.release();
  return posted;
}

// The account values of the last good account-information event.
struct account_values {
  int64_t quota = 0;
  int64_t used = 0;
  std::u16string user_id;
  std::u16string account_id;
  std::u16string avatar_url;
  std::u16string screen_name;
};
account_values current_account_values();

class NimboLogicEvents : public framework::com_object<INimboLogicEvents> {
 public:
  using tick_source = std::function<uint32_t()>;
  // Starts the program again; false when it could not be started.
  using restart_spawner = std::function<bool(const std::vector<std::string>& argv)>;

  // A new sink with one reference. An empty tick source reads the system's
  // tick.
  static NimboLogicEvents* CreateInstance(tick_source ticks = {});

  // The restart's program start and the pause before the loop is ended
  // (1000 ms); tests put a recorder here.
  void set_restart(restart_spawner spawner, uint32_t pause_ms);

  HRESULT OnListFolderResult(int64_t id, int32_t error, BSTR folder, const std::vector<ListingEntry>* children,
                             const ListingEntry* folder_entry) override;
  HRESULT OnAccountInfo(int64_t id, int32_t error, int64_t quota, int64_t consumed, BSTR uid, BSTR kova_uid,
                        BSTR profile_image_url, BSTR screen_name) override;
  HRESULT OnCreateFolderResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) override;
  HRESULT OnUploadResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) override;
  HRESULT OnDownloadResult(int64_t id, int32_t error, BSTR local_path) override;
  // S_FALSE when the throttle dropped the event.
  HRESULT OnProgress(int64_t id, int64_t done, int64_t total) override;
  HRESULT OnDeleteResult(int64_t id, int32_t error, BSTR path) override;
  HRESULT OnCopyResult(int64_t id, int32_t error, BSTR source, BSTR destination, const TaskDetail* detail) override;
  HRESULT OnMoveResult(int64_t id, int32_t error, BSTR source, BSTR destination, const TaskDetail* detail) override;
  HRESULT OnLoginResult(int32_t error, BSTR access_token, BSTR user_id, BSTR expire_time) override;
  HRESULT OnRestartRequired(int32_t code) override;
  HRESULT OnRestoreList(const void* uploads, const void* downloads) override;
  HRESULT OnStartupDone(int32_t reserved) override;
  HRESULT OnThumbnailResult(int64_t id, int32_t error, BSTR cloud_path, BSTR local_file) override;
  HRESULT OnShareResult(int64_t id, int32_t error, BSTR path, uint8_t cancelled, BSTR link) override;
  HRESULT OnTransferStat(const transfer_stat_record* record) override;
  HRESULT OnNetCheckReport(BSTR report) override;
  HRESULT OnSearchResult(int64_t id, int32_t error, BSTR folder, const std::vector<ListingEntry>* results) override;

 private:
  explicit NimboLogicEvents(tick_source ticks);
  ~NimboLogicEvents() override = default;

  void post_task_state(int64_t id, int32_t kind, int32_t error, std::unique_ptr<TaskDetail> detail);

  tick_source ticks_;
  uint32_t last_progress_tick_;  // frame thread only
  std::mutex restart_mutex_;
  restart_spawner spawner_;
  uint32_t restart_pause_ms_ = 1000;
};

}  // namespace client
