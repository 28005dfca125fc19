/*
 * Forwards the calls of the sign-in and of the task records to the one CNimboMgr, looked up anew
 * for each call because it may be created or destroyed in between. Without it, calls with a bool
 * result return false and the others do nothing. The record database is reached directly, not
 * through the manager.
 */
#include "client/app/logic_services.h"

#include "client/app/app_log.h"
#include "client/app/nimbo_mgr.h"
#include "client/base/sync_database.h"
#include "platform/text.h"

namespace client {

bool logic_sign_in_services::set_user_folder(const std::u16string& base_folder, const std::u16string& sub_folder) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->SetUserFolder(base_folder, sub_folder);
}

std::u16string logic_sign_in_services::get_config_value(const std::u16string& key) {
  // CNimboMgr::GetConfigValue writes the text before it judges the result, so a failed read can
  // leave something here that has to be cleared.
  std::u16string value;
  // A failed read counts as a missing value.
  if (CNimboMgr* mgr = CNimboMgr::Instance(); !mgr || !mgr->GetConfigValue(key, value)) value.clear();
  return value;
}

void logic_sign_in_services::login(const std::u16string& access_token, int64_t user_id,
                                   const std::u16string& expire_time) {
  // The manager's bool is dropped, as this interface has no result: a refused call goes unnoticed
  // here.
  if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->Login(access_token, user_id, expire_time);
}

void logic_sign_in_services::refresh_token(const std::u16string& access_token) {
  if (CNimboMgr* mgr = CNimboMgr::Instance()) mgr->RefreshToken(access_token);
}

void logic_sign_in_services::acquire_record_database() { SyncDatabaseRef::Acquire(); }

void logic_sign_in_services::open_record_database(const std::string& folder) {
  SyncDatabase* db = SyncDatabase::instance();
  // Without a database instance the folder is skipped silently; a failed open is logged, but the
  // caller is not told.
  if (db && !db->open_folder(platform::utf8_to_utf16(folder))) app_log("The record database could not be opened");
}

bool nimbo_task_logic::Upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->Upload(id, local_path, cloud_path);
}

bool nimbo_task_logic::Download(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path,
                                int64_t size) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  // The manager takes the cloud path first, the reverse of this method and of Upload. Both are
  // plain strings, so a swap would compile unnoticed.
  return mgr && mgr->Download(id, cloud_path, local_path, size);
}

bool nimbo_task_logic::CreateFolder(int64_t id, const std::u16string& cloud_path) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->CreateFolder(id, cloud_path);
}

bool nimbo_task_logic::Move(int64_t id, const std::u16string& from, const std::u16string& to) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->Move(id, from, to);
}

bool nimbo_task_logic::Copy(int64_t id, const std::u16string& from, const std::u16string& to) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->Copy(id, from, to);
}

bool nimbo_task_logic::Delete(int64_t id, const std::u16string& cloud_path) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->Delete(id, cloud_path);
}

// On false, value may still have been overwritten; callers should use it only after true.
bool nimbo_task_logic::GetConfigValue(const std::u16string& key, std::u16string& value) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->GetConfigValue(key, value);
}

bool nimbo_task_logic::SetConfigValue(const std::u16string& key, const std::u16string& value) {
  CNimboMgr* mgr = CNimboMgr::Instance();
  return mgr && mgr->SetConfigValue(key, value);
}

int LoginInLogicProc(sign_in_dialog& dialog) {
  // Declared before sign_in, which is given a reference to it, and so destroyed after it.
  logic_sign_in_services services;
  account_sign_in sign_in(services, dialog, [](std::string_view line) { app_log(line); });
  return sign_in.login_in_logic_proc();
}

}  // namespace client
