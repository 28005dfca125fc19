// The signed-in user's two databases (configuration and file records) in the
// user's folder, and the account values cached from them. The frame thread
// (scheduler, tasks, token keeper) and the client's calling thread (config
// values, the database object) both use it: one lock, taken by every
// operation and held across its store calls, serialises them. Secrets
// ("access_token", "pw", "fresh_token") are stored protected, never in clear.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/com_utility/singleton.h"

namespace logic {

class ConfigSqlite;
class file_record;
struct upload_record;

class SyncDatabase : public framework::singleton_ex<SyncDatabase> {
 public:
  SyncDatabase();
  ~SyncDatabase();
  SyncDatabase(const SyncDatabase&) = delete;
  SyncDatabase& operator=(const SyncDatabase&) = delete;

  // Opens both stores in `folder`, their names chosen by the application key
  // (this edition's or the other's, from the installation); false for any
  // other key, for the folder already open, or when a store cannot open.
  bool open(const std::u16string& folder, const std::u16string& app_key);
  bool close();
  bool is_open();

  void clear_account();
  bool load_account();

  bool get_config_value(const std::u16string& key, std::u16string& value);
  bool set_config_value(const std::u16string& key, const std::u16string& value);
  bool set_name(const std::string& name);
  // An empty token is refused here; clear_access_token stores none.
  bool set_access_token(const std::string& token);
  bool get_access_token(std::string& token);
  // Leaves "access_token" empty, so no later run signs in with the old one.
  bool clear_access_token();
  bool set_expire_time(const std::string& text);
  bool get_expire_time(std::string& text);
  bool get_sync_path(std::u16string& path);
  bool get_device_id(std::string& id);
  bool set_device_id();
  bool get_quota(int64_t& used, int64_t& max);
  bool save_commit_task(const upload_record& record);

  // The configuration database's file; empty while closed.
  std::string config_file();

  // Runs f(file_record&) under the lock; false without running it when the
  // stores are closed, else f's answer.
  template <class F>
  bool use_task_store(F f) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open || !m_task_store) return false;
    return f(*m_task_store);
  }

  // The database file names of an application key; false for an unknown key.
  static bool database_names(const std::u16string& app_key, std::string& config_name, std::string& task_name);

 private:
  bool set_protected(const std::string& key, const std::string& clear);
  // The clear value of a protected key (empty when it cannot be opened);
  // false when the key is missing.
  bool get_protected(const std::string& key, std::string& clear);
  bool load(std::map<std::string, std::string>& values);

  std::recursive_mutex m_lock;
  std::unique_ptr<ConfigSqlite> m_config_store;
  std::unique_ptr<file_record> m_task_store;
  std::u16string m_sync_path;
  std::u16string m_folder;
  std::string m_name;
  std::string m_pw;
  int64_t m_used_space = -1;
  int64_t m_max_space = -1;
  std::string m_fresh_token;
  bool m_open = false;
};

}  // namespace logic
