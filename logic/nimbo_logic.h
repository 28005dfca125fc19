// The logic object: the client's calls become frame messages that the frame
// thread turns into scheduler work; results go back out as events.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/com_utility/events_raiser.h"
#include "framework/com_utility/lock.h"
#include "logic/logic_interfaces.h"

namespace logic {

// Kinds of the messages posted (or, where noted, sent) to the logic object.
enum logic_message : int32_t {
  // The values are written out, so a new kind added in the middle cannot renumber the others. A
  // kind travels as a bare int32_t beside an untyped payload, so poster and dispatcher must agree
  // on what each number carries.
  LOGIC_MSG_LIST_FOLDER = 0,
  LOGIC_MSG_CREATE_FOLDER = 1,
  LOGIC_MSG_DELETE = 2,
  LOGIC_MSG_UPLOAD = 3,
  LOGIC_MSG_UPLOAD_UNRECORDED = 4,
  LOGIC_MSG_DOWNLOAD = 5,
  LOGIC_MSG_RESUME_DOWNLOAD = 6,
  LOGIC_MSG_COPY = 7,
  LOGIC_MSG_SET_USER_FOLDER = 8,  // sent
  LOGIC_MSG_LOGIN = 9,
  LOGIC_MSG_MOVE = 10,
  LOGIC_MSG_CANCEL_TASK = 11,
  LOGIC_MSG_REFRESH_TOKEN = 12,
  LOGIC_MSG_LOGIN_WITH_CODE = 13,
  LOGIC_MSG_SET_ACCESS_TOKEN = 14,  // sent
  LOGIC_MSG_ACCOUNT_INFO = 15,
  LOGIC_MSG_THUMBNAIL = 16,
  LOGIC_MSG_SHARE = 17,
  LOGIC_MSG_DELTA = 18,
  LOGIC_MSG_PAUSE_ALL = 19,
  LOGIC_MSG_PAUSE_TASK = 20,
  LOGIC_MSG_RESUME_ALL = 21,
  LOGIC_MSG_SET_APP_CREDENTIALS = 22,  // sent
  LOGIC_MSG_START_NET_CHECK = 23,
  LOGIC_MSG_STOP_NET_CHECK = 24,
  LOGIC_MSG_DETECT_REPORT = 25,
  // The payload is a number standing in the pointer's place, not an object, so it must never be
  // deleted as a logic_payload.
  LOGIC_MSG_SET_SPEED_LIMITS = 26,  // payload word and parameter carry the limits
  LOGIC_MSG_SEARCH = 27,
};

// Base of every posted payload, so that any of them can be freed alike.
struct logic_payload {
  // The virtual destructor lets a delete through the base pointer run the derived one and free its
  // strings. post takes a logic_payload*, so the void* in a message should be cast back to
  // logic_payload* before anything more derived.
  virtual ~logic_payload() = default;
};

// Reference-counted object between two sides: the interface methods take the client's calls and
// hand them to post or send, and on_message receives them on the frame thread. Outcomes leave
// through the raise_ methods, which carry the id the client gave, so that it can pair an event
// with its call.
class CNimboLogic : public INimboLogic2,
                    public CEventsRaiser<INimboLogicEvents>,
                    public framework::asyn_message_events {
 public:
  // The frame client's factory must exist: the object attaches to the frame.
  CNimboLogic();
  // A copy would duplicate the reference count, the attachment to the frame and the one reference
  // held on the extended sink, so copying is ruled out.
  CNimboLogic(const CNimboLogic&) = delete;
  CNimboLogic& operator=(const CNimboLogic&) = delete;

  // By the COM rule, a successful call hands the caller a reference that it must release.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Takes the basic event interface; the extended one has its own setter and its own single slot,
  // m_extended_sink.
  HRESULT Advise(INimboLogicEvents* sink) override;
  HRESULT Unadvise(INimboLogicEvents* sink) override;
  // The HRESULT speaks for the call alone; the listing itself comes later through
  // raise_list_folder_result with the same id.
  HRESULT ListFolder(int64_t id, const char16_t* path, int32_t reserved, int32_t priority,
                     const char16_t* folder_hash, void* reserved_pointer) override;
  HRESULT GetAccountInfo(int64_t id) override;
  HRESULT CreateFolder(int64_t id, const char16_t* path) override;
  HRESULT Upload(int64_t id, const char16_t* local_path, const char16_t* cloud_path) override;
  HRESULT Download(int64_t id, const char16_t* cloud_path, const char16_t* local_path, int64_t size) override;
  HRESULT Delete(int64_t id, const char16_t* path) override;
  HRESULT Copy(int64_t id, const char16_t* source, const char16_t* destination) override;
  HRESULT Move(int64_t id, const char16_t* source, const char16_t* destination) override;
  HRESULT PauseAll(int64_t reserved) override;
  HRESULT ResumeAll(int64_t reserved) override;
  HRESULT CancelTask(int64_t id, int32_t discard) override;
  // Answers 0 (S_OK) and posts nothing. The method has to stay, because it fills a slot of the
  // interface and the slots after it depend on its place.
  HRESULT Reserved16(int32_t) override { return 0; }
  HRESULT Reserved17(int32_t, int32_t) override { return 0; }
  HRESULT Reserved18() override { return 0; }
  HRESULT GetThumbnail(int64_t id, const char16_t* cloud_path, const char16_t* local_file,
                       int32_t size_kind) override;
  HRESULT Share(int64_t id, const char16_t* path, int32_t cancel) override;
  HRESULT SetConfigValue(const char16_t* key, const char16_t* value) override;
  // By COM convention the returned BSTR belongs to the caller, who frees it with SysFreeString.
  HRESULT GetConfigValue(const char16_t* key, BSTR* value) override;
  HRESULT Login(const char16_t* access_token, int64_t user_id, const char16_t* expire_time) override;
  HRESULT RefreshToken(const char16_t* unused) override;
  HRESULT LoginWithCode(const char16_t* code) override;
  HRESULT SetUserFolder(const char16_t* base_folder, const char16_t* sub_folder) override;
  HRESULT SetAccessToken(const char16_t* access_token) override;
  HRESULT SetAppCredentials(const app_credentials* credentials) override;
  HRESULT PauseTask(int64_t id) override;
  // Both limits fit in one message without an allocation: one goes in the payload word, the other
  // in the parameter.
  HRESULT SetSpeedLimits(int32_t download, int32_t upload) override;
  HRESULT StartNetCheck() override;
  HRESULT StopNetCheck() override;
  HRESULT UploadDetectReport(int64_t id, const char16_t* report) override;
  HRESULT Search(int64_t id, const char16_t* folder, const char16_t* keyword, int32_t limit,
                 int32_t include_deleted) override;

  // Changes m_extended_sink, which the frame thread may be reading at that moment, hence
  // m_extended_lock.
  HRESULT SetExtendedSink(INimboLogicEvents2* sink) override;
  HRESULT ReleaseExtendedSink(int32_t unused) override;
  HRESULT ListFolderMarked(int64_t id, const char16_t* path) override;
  HRESULT GetDelta(int64_t id, const char16_t* cursor) override;
  HRESULT ResumeDownload(int64_t id, const char16_t* cloud_path, const char16_t* local_path) override;
  HRESULT UploadUnrecorded(int64_t id, const char16_t* local_path, const char16_t* cloud_path) override;

  // Frame thread, at the plug-in's shutdown: lets go of the frame. Calls made
  // afterwards (a client releasing late) do nothing and free their payloads.
  void close();

  // Frame thread: dispatches one message and frees its payload.
  void on_message(int32_t type, void* payload, int32_t parameter) override;
  // The kind matters here too: it tells a payload object from the plain number of
  // LOGIC_MSG_SET_SPEED_LIMITS.
  void on_message_release(int32_t type, void* payload, int32_t parameter) override;

  // Raising the events, on the frame thread only.
  void raise_list_folder_result(int64_t id, int32_t error, const std::u16string& folder,
                                const std::vector<ListingEntry>* children, const ListingEntry* folder_entry);
  void raise_account_info(int64_t id, int32_t error, int64_t quota, int64_t consumed, const std::u16string& uid,
                          const std::u16string& kova_uid, const std::u16string& profile_image_url,
                          const std::u16string& screen_name);
  void raise_create_folder_result(int64_t id, int32_t error, const std::u16string& path, const TaskDetail* detail);
  void raise_upload_result(int64_t id, int32_t error, const std::u16string& path, const TaskDetail* detail);
  void raise_download_result(int64_t id, int32_t error, const std::u16string& local_path,
                             const std::u16string& cloud_path);
  // Carries no error: progress never ends a task, the upload or download result does.
  void raise_progress(int64_t id, int32_t kind, const std::u16string& cloud_path, int64_t done, int64_t total);
  void raise_delete_result(int64_t id, int32_t error, const std::u16string& path);
  void raise_copy_result(int64_t id, int32_t error, const std::u16string& source, const std::u16string& destination,
                         const TaskDetail* detail);
  void raise_move_result(int64_t id, int32_t error, const std::u16string& source, const std::u16string& destination,
                         const TaskDetail* detail);
  // Has no id, since Login, LoginWithCode and RefreshToken take none.
  void raise_login_result(int32_t error, const std::u16string& access_token, const std::u16string& user_id,
                          const std::u16string& expire_time);
  void raise_restart_required(int32_t code);
  // Both lists are passed untyped, so the compiler cannot catch a wrong type or swapped arguments.
  void raise_restore_list(const void* uploads, const void* downloads);
  void raise_startup_done(int32_t reserved);
  void raise_thumbnail_result(int64_t id, int32_t error, const std::u16string& cloud_path,
                              const std::u16string& local_file);
  void raise_share_result(int64_t id, int32_t error, const std::u16string& path, uint8_t cancelled,
                          const std::u16string& link);
  void raise_transfer_stat(const transfer_stat_record* record);
  void raise_delta_result(int64_t id, int32_t error, uint8_t reset, const std::u16string& cursor, const void* entries,
                          uint8_t has_more, int64_t quota, int64_t consumed);
  void raise_net_check_report(const std::u16string& report);
  void raise_search_result(int64_t id, int32_t error, const std::u16string& folder,
                           const std::vector<ListingEntry>* results);

 private:
  // Private, so that outside code can neither delete the object nor put it on the stack; its life
  // is governed by the reference count.
  virtual ~CNimboLogic();
  // Takes over the payload whatever happens: the frame thread frees it after dispatch, and a call
  // after close frees it at once. The caller must not touch it again.
  HRESULT post(logic_message kind, logic_payload* payload, int32_t parameter = 0);
  // Takes a plain void*, so what is sent need not derive from logic_payload and cannot be assumed
  // deletable as one.
  void send(logic_message kind, void* payload);
  // The extended sink with a reference of the caller's own, or null.
  com_ptr<INimboLogicEvents2> extended_sink();
  // The void* has no type of its own; each kind must cast it to exactly what was posted under that
  // kind.
  void dispatch(int32_t type, void* payload, int32_t parameter);

  // Callers inside post or send; close waits for them to leave.
  bool enter();
  // Must run once for each caller that enter counted, on every way out; a missed call would leave
  // close waiting for good.
  void leave() { --m_callers; }

  // Starts at 1, the creator's own reference: one AddRef makes 2, and two releases are then needed
  // to reach 0.
  std::atomic<ULONG> m_dwRef{1};
  framework::asyn_message_sender* m_sender = nullptr;
  // Works as a pair with m_callers. The flag has to be set before the count is waited on, and a
  // caller has to be counted before it tests the flag; otherwise one could slip in after close has
  // stopped waiting.
  std::atomic<bool> m_closed{false};
  std::atomic<int32_t> m_callers{0};
  // Copying the pointer and adding a reference must happen under one hold of this lock, or the
  // sink could be released between the two steps.
  framework::mutex m_extended_lock;  // set on the caller's thread, read on the frame thread
  // A raw pointer, so the reference is released by hand whenever the sink is replaced or dropped.
  INimboLogicEvents2* m_extended_sink = nullptr;  // one reference
};

}  // namespace logic
