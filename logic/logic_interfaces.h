// The logic component's outside interfaces: the logic object the client
// drives, its event sinks with the records they carry, and the database
// object. The client compiles against this header, so slot order is fixed.
//
// Text arguments of the calls are zero-terminated UTF-16 (the client passes
// BSTRs; null reads as empty) and are copied before a call returns. Event
// texts are BSTRs freed after the last sink returns; record pointers are
// valid only during the call. Request ids are 64-bit, chosen by the caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/com.h"

// One folder or file of a listing or search result. Each text is cut to fit
// its field and always terminated.
struct ListingEntry {
  int32_t is_dir;
  char16_t path[260];
  int64_t bytes;
  char16_t modified[24];
  char16_t reserved[16];
  int32_t is_deleted;
  char16_t share_link[260];
  uint8_t share_status;  // 0 private, 1 public, 2 forbidden
  int64_t rev;
  int64_t revision;
  char16_t md5[64];
  char16_t sha1[64];
  char16_t folder_hash[64];
};

// One change of a delta answer. A plain record: the delta event passes a
// const std::vector<delta_entry>*. Texts are cut to fit and terminated.
struct delta_entry {
  uint8_t deleted;     // 1: the change removes the entry
  char16_t path[260];  // "\" separators, no leading separator
  int64_t rev;
  int64_t revision;
  int64_t bytes;
  int32_t is_dir;
  char16_t md5[64];
  char16_t sha1[64];
};

// What the service answered about the file or folder a task made, uploaded,
// copied or moved.
struct TaskDetail {
  int32_t is_dir;
  int64_t bytes;
  int64_t rev;
  int64_t revision;
  char16_t md5[64];
  char16_t sha1[64];
  int32_t thumb_exists;
  char16_t modified[64];
};

// Statistics of one HTTP request or one transfer period; every text is "-"
// until set.
struct transfer_stat_record {
  static constexpr size_t HEAD_COUNT = 5;
  static constexpr size_t VALUE_COUNT = 9;
  static constexpr size_t CUSTOM_COUNT = 9;
  using head_block = std::array<std::string, HEAD_COUNT>;
  using value_block = std::array<std::string, VALUE_COUNT>;
  using custom_block = std::array<std::string, CUSTOM_COUNT>;

  transfer_stat_record() {
    head.fill("-");
    values.fill("-");
    custom.fill("-");
  }

  head_block head;
  value_block values;
  custom_block custom;
};

// One row of the transfer history.
struct history_record {
  int64_t task_id = 0;
  std::u16string cloud_path;
  std::u16string local_path;
  int32_t status = 0;
  int64_t file_size = 0;
  int64_t complete_time = 0;  // seconds since 1970-01-01 UTC
};

// The application's key and secret, each zero-terminated within its array.
struct app_credentials {
  char16_t app_key[11];
  char16_t app_secret[33];
};

struct INimboLogicEvents : IUnknown {
  static constexpr IID iid = make_guid("{B84D9503-6424-478A-94B2-7CA8D01965DC}");
  // children is filled only when error is 0; folder_entry is always given.
  virtual HRESULT OnListFolderResult(int64_t id, int32_t error, BSTR folder, const std::vector<ListingEntry>* children,
                                     const ListingEntry* folder_entry) = 0;
  virtual HRESULT OnAccountInfo(int64_t id, int32_t error, int64_t quota, int64_t consumed, BSTR uid, BSTR kova_uid,
                                BSTR profile_image_url, BSTR screen_name) = 0;
  virtual HRESULT OnCreateFolderResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) = 0;
  // detail is null when the local file was unreadable.
  virtual HRESULT OnUploadResult(int64_t id, int32_t error, BSTR path, const TaskDetail* detail) = 0;
  virtual HRESULT OnDownloadResult(int64_t id, int32_t error, BSTR local_path) = 0;
  virtual HRESULT OnProgress(int64_t id, int64_t done, int64_t total) = 0;
  virtual HRESULT OnDeleteResult(int64_t id, int32_t error, BSTR path) = 0;
  virtual HRESULT OnCopyResult(int64_t id, int32_t error, BSTR source, BSTR destination, const TaskDetail* detail) = 0;
  virtual HRESULT OnMoveResult(int64_t id, int32_t error, BSTR source, BSTR destination, const TaskDetail* detail) = 0;
  virtual HRESULT OnLoginResult(int32_t error, BSTR access_token, BSTR user_id, BSTR expire_time) = 0;
  virtual HRESULT OnRestartRequired(int32_t code) = 0;
  // uploads: const std::vector<logic::upload_record>*, downloads: const
  // std::vector<logic::update_task_row>* (logic/upload_record.h,
  // logic/store/file_record.h); valid for the call only.
  virtual HRESULT OnRestoreList(const void* uploads, const void* downloads) = 0;
  virtual HRESULT OnStartupDone(int32_t reserved) = 0;
  virtual HRESULT OnThumbnailResult(int64_t id, int32_t error, BSTR cloud_path, BSTR local_file) = 0;
  virtual HRESULT OnShareResult(int64_t id, int32_t error, BSTR path, uint8_t cancelled, BSTR link) = 0;
  virtual HRESULT OnTransferStat(const transfer_stat_record* record) = 0;
  virtual HRESULT OnNetCheckReport(BSTR report) = 0;
  virtual HRESULT OnSearchResult(int64_t id, int32_t error, BSTR folder, const std::vector<ListingEntry>* results) = 0;

 protected:
  ~INimboLogicEvents() = default;
};

// The optional second sink: the events above, then three more.
struct INimboLogicEvents2 : INimboLogicEvents {
  // Our own choice: no other component defines this id.
  static constexpr IID iid = make_guid("{DCC3D189-133E-43D3-88FB-5CFECA1842A5}");
  virtual HRESULT OnDownloadResultEx(int64_t id, int32_t error, BSTR local_path, BSTR cloud_path) = 0;
  // kind 0 upload, 1 download.
  virtual HRESULT OnProgressEx(int64_t id, int32_t kind, BSTR cloud_path, int64_t done, int64_t total) = 0;
  // entries: const std::vector<delta_entry>*, empty when error is not 0.
  virtual HRESULT OnDeltaResult(int64_t id, int32_t error, uint8_t reset, BSTR cursor, const void* entries,
                                uint8_t has_more, int64_t quota, int64_t consumed) = 0;

 protected:
  ~INimboLogicEvents2() = default;
};

// Calls that start work return at once (posting calls answer 1, not S_OK);
// their outcome arrives later as an event carrying the same request id.
// E_FAIL means a required text was empty and nothing was started.
struct INimboLogic : IUnknown {
  static constexpr IID iid = make_guid("{E0240088-7B17-48FE-84DD-2B8F0519A74E}");
  virtual HRESULT Advise(INimboLogicEvents* sink) = 0;
  virtual HRESULT Unadvise(INimboLogicEvents* sink) = 0;
  virtual HRESULT ListFolder(int64_t id, const char16_t* path, int32_t reserved, int32_t priority,
                             const char16_t* folder_hash, void* reserved_pointer) = 0;
  virtual HRESULT GetAccountInfo(int64_t id) = 0;
  virtual HRESULT CreateFolder(int64_t id, const char16_t* path) = 0;
  virtual HRESULT Upload(int64_t id, const char16_t* local_path, const char16_t* cloud_path) = 0;
  virtual HRESULT Download(int64_t id, const char16_t* cloud_path, const char16_t* local_path, int64_t size) = 0;
  virtual HRESULT Delete(int64_t id, const char16_t* path) = 0;
  virtual HRESULT Copy(int64_t id, const char16_t* source, const char16_t* destination) = 0;
  virtual HRESULT Move(int64_t id, const char16_t* source, const char16_t* destination) = 0;
  virtual HRESULT PauseAll(int64_t reserved) = 0;
  virtual HRESULT ResumeAll(int64_t reserved) = 0;
  virtual HRESULT CancelTask(int64_t id, int32_t discard) = 0;
  virtual HRESULT Reserved16(int32_t) = 0;
  virtual HRESULT Reserved17(int32_t, int32_t) = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT GetThumbnail(int64_t id, const char16_t* cloud_path, const char16_t* local_file,
                               int32_t size_kind) = 0;
  virtual HRESULT Share(int64_t id, const char16_t* path, int32_t cancel) = 0;
  // Both run on the caller's thread against the user's databases: 0 or 1.
  virtual HRESULT SetConfigValue(const char16_t* key, const char16_t* value) = 0;
  // *value receives a new BSTR (empty when not found) that the caller frees.
  virtual HRESULT GetConfigValue(const char16_t* key, BSTR* value) = 0;
  virtual HRESULT Login(const char16_t* access_token, int64_t user_id, const char16_t* expire_time) = 0;
  virtual HRESULT RefreshToken(const char16_t* unused) = 0;
  virtual HRESULT LoginWithCode(const char16_t* code) = 0;
  // The sub folder is one plain name (the account's user id), optionally
  // followed by separators.
  virtual HRESULT SetUserFolder(const char16_t* base_folder, const char16_t* sub_folder) = 0;
  virtual HRESULT SetAccessToken(const char16_t* access_token) = 0;
  virtual HRESULT SetAppCredentials(const app_credentials* credentials) = 0;
  virtual HRESULT PauseTask(int64_t id) = 0;
  // Bytes per second; 0 is unlimited.
  virtual HRESULT SetSpeedLimits(int32_t download, int32_t upload) = 0;
  virtual HRESULT StartNetCheck() = 0;
  virtual HRESULT StopNetCheck() = 0;
  virtual HRESULT UploadDetectReport(int64_t id, const char16_t* report) = 0;
  virtual HRESULT Search(int64_t id, const char16_t* folder, const char16_t* keyword, int32_t limit,
                         int32_t include_deleted) = 0;

 protected:
  ~INimboLogic() = default;
};

struct INimboLogic2 : INimboLogic {
  static constexpr IID iid = make_guid("{6C1BD8E0-8577-4085-ACED-FE418D5A7DA8}");
  // Keeps the first sink given; later calls are ignored until it is released.
  virtual HRESULT SetExtendedSink(INimboLogicEvents2* sink) = 0;
  virtual HRESULT ReleaseExtendedSink(int32_t unused) = 0;
  virtual HRESULT ListFolderMarked(int64_t id, const char16_t* path) = 0;
  virtual HRESULT GetDelta(int64_t id, const char16_t* cursor) = 0;
  virtual HRESULT ResumeDownload(int64_t id, const char16_t* cloud_path, const char16_t* local_path) = 0;
  virtual HRESULT UploadUnrecorded(int64_t id, const char16_t* local_path, const char16_t* cloud_path) = 0;

 protected:
  ~INimboLogic2() = default;
};

// Direct access to the signed-in user's transfer records, on the caller's
// thread. Every method answers 0, or 1 on failure or when no user database
// is open.
struct INimboDB : IUnknown {
  static constexpr IID iid = make_guid("{F550E7A1-7DB9-4C08-9AE7-25EBBF7DDB7E}");
  virtual HRESULT BeginBatch() = 0;
  virtual HRESULT CommitBatch() = 0;
  virtual HRESULT AddUploadRecord(int64_t id, const char16_t* local_path, const char16_t* cloud_path,
                                  int64_t size) = 0;
  virtual HRESULT AddDownloadRecord(int64_t id, const char16_t* local_path, const char16_t* cloud_path,
                                    int64_t size) = 0;
  // Appends to the caller's vector, newest first.
  virtual HRESULT ListHistory(std::vector<history_record>* out) = 0;
  virtual HRESULT ClearHistory() = 0;
  virtual HRESULT DeleteHistory(int64_t id) = 0;
  virtual HRESULT DeleteHistoryBefore(int64_t time) = 0;

 protected:
  ~INimboDB() = default;
};
