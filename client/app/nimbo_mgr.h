// CNimboMgr: the client's one road for ordinary logic calls. Each wrapper
// copies its texts into BSTRs, passes the request id first where the call has
// one and answers success as a boolean; without a logic object no call is
// made and the answer is false. The few logic operations without a wrapper
// go through logic().
//
// SetConfigValue, GetConfigValue and SetUserFolder answer 1 on failure, so
// only 0 counts as success for them; the calls that queue work answer 1 for
// "queued", so for those any success code counts.
//
// One instance per process, made by the host binding (host_binding.h) and
// deleted when it unloads; wrappers may be called from any thread in between.
#pragma once

#include <cstdint>
#include <string>

#include "logic/logic_interfaces.h"

namespace client {

// Appends `count` characters to *bstr (a new BSTR replaces and frees the old
// one). Nothing to do for null characters, or for an existing BSTR and count
// 0; E_OUTOFMEMORY when the length overflows or the allocation fails.
HRESULT bstr_append(BSTR* bstr, const char16_t* chars, uint32_t count);

class CNimboMgr {
 public:
  // Takes a reference on the logic object (null: every wrapper answers false).
  explicit CNimboMgr(INimboLogic* logic);
  virtual ~CNimboMgr();
  CNimboMgr(const CNimboMgr&) = delete;
  CNimboMgr& operator=(const CNimboMgr&) = delete;

  // The process's instance: made once by Create, gone after Destroy.
  static void Create(INimboLogic* logic);
  static void Destroy();
  static CNimboMgr* Instance();

  INimboLogic* logic() const { return m_logic; }

  // The raw answer: 1 when queued, E_NOTIMPL without a logic object.
  HRESULT ListFolder(int64_t id, const std::u16string& folder, int32_t priority, const std::u16string& folder_hash);
  bool CreateFolder(int64_t id, const std::u16string& cloud_path);
  bool Upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path);
  bool Download(int64_t id, const std::u16string& cloud_path, const std::u16string& local_path, int64_t size);
  bool Delete(int64_t id, const std::u16string& cloud_path);
  bool Copy(int64_t id, const std::u16string& from, const std::u16string& to);
  // Also renames.
  bool Move(int64_t id, const std::u16string& from, const std::u16string& to);
  // At most SEARCH_LIMIT results.
  bool Search(int64_t id, const std::u16string& folder, const std::u16string& keyword);
  // With `discard`, the task's row in the client's record database goes first.
  bool CancelTask(int64_t id, int32_t discard);
  // A thumbnail file that exists already is not asked for: WM_THUMBNAIL_READY
  // (ok) is posted to the main window at once, and the answer is false.
  bool GetThumbnail(int64_t id, const std::u16string& cloud_path, const std::u16string& local_file, int32_t size_kind);
  bool Share(int64_t id, const std::u16string& cloud_path, int32_t cancel);
  bool SetConfigValue(const std::u16string& key, const std::u16string& value);
  // `value` gets what the logic answered (empty for a missing key), even on failure.
  bool GetConfigValue(const std::u16string& key, std::u16string& value);
  bool Login(const std::u16string& access_token, int64_t user_id, const std::u16string& expire_time);
  bool RefreshToken(const std::u16string& access_token);
  bool LoginWithCode(const std::u16string& code);
  bool SetUserFolder(const std::u16string& users_folder, const std::u16string& sub_folder);
  // False without a call for a key over 10 or a secret over 32 characters.
  bool SetAppCredentials(const std::u16string& app_key, const std::u16string& app_secret);
  bool UploadDetectReport(int64_t id, const std::u16string& report);

  static constexpr int32_t SEARCH_LIMIT = 1000;

 private:
  INimboLogic* m_logic;  // one reference
};

// The logic's database object for the history records; one reference.
class nimbo_db_holder {
 public:
  explicit nimbo_db_holder(INimboDB* db);
  ~nimbo_db_holder();
  nimbo_db_holder(const nimbo_db_holder&) = delete;
  nimbo_db_holder& operator=(const nimbo_db_holder&) = delete;
  INimboDB* db() const { return m_db; }

 private:
  INimboDB* m_db;
};

}  // namespace client
