/*
 * Opens one user's configuration and task databases and answers the account's settings from them.
 * `open` picks two file names by application key, opens the configuration store, loads the account
 * values, opens the task store, and only then sets `m_open`, which the public setters test before
 * they write. Single settings are read by loading the key/value table afresh, while the quota
 * comes from members filled by `load_account`. Secrets pass through platform protection on the way
 * in and out. The device identifier belongs to the process and outlives a `close`.
 */
#include "logic/store/sync_database.h"

#include <cstdio>

#include "framework/device_id.h"
#include "framework/path_util.h"
#include "framework/string_util.h"
#include "logic/protocol/handler_pools.h"
#include "logic/store/config_sqlite.h"
#include "logic/store/file_record.h"
#include "logic/upload_record.h"
#include "platform/data_protection.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

namespace {

constexpr char OTHER_APP_KEY[] = "other_app_key";

// The device identifier of the process, shared by every open.
std::mutex g_device_lock;
// Empty means not known yet. It has its own lock because `m_lock` belongs to one object. That lock
// is taken inside `m_lock` and held only for a copy, so the two cannot wait on each other.
std::string g_device_id;

std::string device_id_now() {
  std::lock_guard<std::mutex> g(g_device_lock);
  return g_device_id;
}
void set_device_id_now(const std::string& id) {
  std::lock_guard<std::mutex> g(g_device_lock);
  g_device_id = id;
}

// `set_config_value` and `get_config_value` choose the protected path by this list. A key added
// here makes rows already stored in clear go to `unprotect_data` as they stand.
bool is_secret(const std::string& key) { return key == "access_token" || key == "pw" || key == "fresh_token"; }

std::string utf8(const std::u16string& s) { return platform::utf16_to_utf8(s); }
std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

}  // namespace

SyncDatabase::SyncDatabase() = default;

SyncDatabase::~SyncDatabase() { close(); }

// Both names are cleared first, so a refused key leaves them empty. An empty key is refused before
// the comparisons because it would equal an empty installation value. If both settings hold the
// same key, the first one wins.
bool SyncDatabase::database_names(const std::u16string& app_key, std::string& config_name, std::string& task_name) {
  config_name.clear();
  task_name.clear();
  if (app_key.empty()) return false;
  const platform::install_config cfg = platform::current_install_config();
  const std::string key = utf8(app_key);
  if (cfg.value(platform::INSTALL_SECTION, platform::INSTALL_APP_KEY) == key) {
    config_name = "user_flax.db";
    task_name = "filerecord_flax.db";
  } else if (cfg.value(platform::INSTALL_SECTION, OTHER_APP_KEY) == key) {
    config_name = "user.db";
    task_name = "taskrecord.db";
  } else {
    std::fprintf(stderr, "nimbo logic: the application key is neither [install] %s nor [install] %s of %s\n",
                 platform::INSTALL_APP_KEY, OTHER_APP_KEY, cfg.path().c_str());
    return false;
  }
  return true;
}

// The names are resolved before anything is closed, so an unknown key leaves the stores that are
// open untouched. The same folder, compared without regard to case, is refused and stays open;
// another folder closes the present stores first.
bool SyncDatabase::open(const std::u16string& folder, const std::u16string& app_key) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::string config_name, task_name;
  if (!database_names(app_key, config_name, task_name)) return false;
  if (m_open) {
    if (!m_folder.empty() && framework::compare_no_case(m_folder, folder) == 0) return false;
    close();
  }
  m_config_store = std::make_unique<ConfigSqlite>();
  m_config_store->set_path(utf8(framework::join_path(folder, wide(config_name))));
  // `load_account` can run before `m_open` is set because `load` and `get_protected` depend only
  // on the store pointer.
  if (!m_config_store->open() || !load_account()) return false;
  m_task_store = std::make_unique<file_record>();
  m_task_store->set_path(utf8(framework::join_path(folder, wide(task_name))));
  if (!m_task_store->open()) {
    m_task_store.reset();
    return false;
  }
  m_open = true;
  m_folder = folder;
  // Called for its effect, hence the unused `id`. It has to follow `m_open = true`: with the flag
  // false, `get_device_id` neither reads nor writes the "mac_addr" row.
  std::string id;
  get_device_id(id);
  return true;
}

// Also runs from the destructor and from `open` on a change of folder; the lock is recursive so
// that `open` can call it while holding it.
bool SyncDatabase::close() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open) {
    // A failed open may have left a store behind.
    m_config_store.reset();
    m_task_store.reset();
    return true;
  }
  clear_account();
  m_config_store.reset();
  m_task_store.reset();
  m_open = false;
  m_folder.clear();
  return true;
}

bool SyncDatabase::is_open() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_open;
}

// Changes members only; the rows in the database stay. -1 marks a space value as unknown, which
// `get_quota` refuses.
void SyncDatabase::clear_account() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_sync_path.clear();
  m_name.clear();
  m_pw.clear();
  m_used_space = m_max_space = -1;
}

bool SyncDatabase::load(std::map<std::string, std::string>& values) {
  return m_config_store && m_config_store->load_all(values);
}

// A missing key leaves its member as it was. The answer is that of the plain load alone: a secret
// that cannot be opened does not fail it.
bool SyncDatabase::load_account() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::map<std::string, std::string> values;
  bool ok = load(values);
  auto take = [&](const char* key, auto&& apply) {
    auto it = values.find(key);
    if (it != values.end()) apply(it->second);
  };
  take("sync_path", [&](const std::string& v) { m_sync_path = wide(v); });
  take("name", [&](const std::string& v) { m_name = v; });
  take("used_space", [&](const std::string& v) { framework::string_to_int64(v, m_used_space); });
  take("max_space", [&](const std::string& v) { framework::string_to_int64(v, m_max_space); });
  // The secrets in `values` are still sealed, so they are fetched through `get_protected` instead
  // of `take`.
  std::string clear;
  if (get_protected("pw", clear)) m_pw = clear;
  if (get_protected("fresh_token", clear)) m_fresh_token = clear;
  return ok;
}

// Callers have checked `m_open`, so the store pointer is not tested here. When sealing fails
// nothing is written and the earlier row stays; the message names the key, not its value.
bool SyncDatabase::set_protected(const std::string& key, const std::string& clear) {
  std::string error;
  std::optional<std::string> sealed = platform::protect_data(clear, &error);
  if (!sealed) {
    std::fprintf(stderr, "nimbo logic: \"%s\" is not stored: %s\n", key.c_str(), error.c_str());
    return false;
  }
  return m_config_store->set_value(key, *sealed);
}

// A missing key leaves `clear` untouched. The load's own answer is dropped, so without a store the
// key counts as missing.
bool SyncDatabase::get_protected(const std::string& key, std::string& clear) {
  std::map<std::string, std::string> values;
  load(values);
  auto it = values.find(key);
  if (it == values.end()) return false;
  // Stored empty: cleared, nothing to open.
  if (it->second.empty()) {
    clear.clear();
    return true;
  }
  // A value that cannot be opened (another user's key, damage) reads as empty.
  std::string error;
  std::optional<std::string> opened = platform::unprotect_data(it->second, &error);
  if (!opened) std::fprintf(stderr, "nimbo logic: \"%s\" cannot be read: %s\n", key.c_str(), error.c_str());
  clear = opened.value_or(std::string());
  return true;
}

bool SyncDatabase::get_config_value(const std::u16string& key, std::u16string& value) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::string text;
  // The keys with their own readers answer also while closed.
  using reader = bool (SyncDatabase::*)(std::string&);
  static const std::pair<const char16_t*, reader> own[] = {{u"mac_addr", &SyncDatabase::get_device_id},
                                                           {u"access_token", &SyncDatabase::get_access_token},
                                                           {u"expire_time", &SyncDatabase::get_expire_time}};
  // The reader's answer is ignored and `text` starts empty: while closed, "access_token" gives an
  // empty value and true, and "mac_addr" still gives the process's identifier.
  for (const auto& [name, read] : own) {
    if (key != name) continue;
    (this->*read)(text);
    value = wide(text);
    return true;
  }
  // The caller's variable is passed straight on, so while closed, or without such a row, it keeps
  // its old content although the answer is true.
  if (key == u"sync_path") {
    get_sync_path(value);
    return true;
  }
  if (!m_open) return false;
  const std::string k = utf8(key);
  // Only "pw" and "fresh_token" get this far; "access_token" was answered by the table above.
  if (is_secret(k)) {
    get_protected(k, text);
    value = wide(text);
    return true;
  }
  std::map<std::string, std::string> values;
  load(values);
  auto it = values.find(k);
  value = it == values.end() ? std::u16string() : wide(it->second);
  return true;
}

bool SyncDatabase::set_config_value(const std::u16string& key, const std::u16string& value) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (key.empty() || !m_open) return false;
  const std::string k = utf8(key);
  if (is_secret(k)) return set_protected(k, utf8(value));
  return m_config_store->set_value(k, utf8(value));
}

// The row is written before the member, so a failed write leaves `m_name` at the old name.
bool SyncDatabase::set_name(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (name.empty() || !m_open) return false;
  if (!m_config_store->set_value("name", name)) return false;
  m_name = name;
  return true;
}

bool SyncDatabase::set_access_token(const std::string& token) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open || token.empty()) return false;
  return set_protected("access_token", token);
}

// True means the database is open, not that a token exists. Without a row `token` keeps its
// content; a cleared or unreadable one makes it empty.
bool SyncDatabase::get_access_token(std::string& token) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open) return false;
  std::string clear;
  if (get_protected("access_token", clear)) token = clear;
  return true;
}

// Written without protection on purpose of the format: `get_protected` takes an empty row as
// cleared and does not try to open it.
bool SyncDatabase::clear_access_token() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open) return false;
  return m_config_store->set_value("access_token", std::string());
}

// The text is copied under the lock, since `path()` refers into a store that `close` destroys.
std::string SyncDatabase::config_file() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_open && m_config_store ? m_config_store->path() : std::string();
}

bool SyncDatabase::set_expire_time(const std::string& text) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open || text.empty()) return false;
  return m_config_store->set_value("expire_time", text);
}

bool SyncDatabase::get_expire_time(std::string& text) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open) return false;
  std::map<std::string, std::string> values;
  load(values);
  auto it = values.find("expire_time");
  if (it != values.end()) text = it->second;
  return true;
}

// Reads the row, not `m_sync_path`, so a path written by `set_config_value` is seen at once.
bool SyncDatabase::get_sync_path(std::u16string& path) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open) return false;
  std::map<std::string, std::string> values;
  load(values);
  auto it = values.find("sync_path");
  if (it != values.end()) path = wide(it->second);
  return true;
}

// The process's identifier comes first, then the stored row, then a computed one. If the first
// user's row holds A, A is remembered; opening another folder whose row holds B then overwrites B
// with A, so both databases agree.
bool SyncDatabase::get_device_id(std::string& id) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::string known = device_id_now();
  if (!known.empty()) {
    id = known;
    if (m_open) set_device_id();
    return true;
  }
  if (m_open) {
    std::map<std::string, std::string> values;
    load(values);
    auto it = values.find("mac_addr");
    if (it != values.end() && !it->second.empty()) {
      set_device_id_now(it->second);
      id = it->second;
      return true;
    }
  }
  std::string computed;
  framework::get_device_id(computed);
  set_device_id_now(computed);
  if (m_open) set_device_id();
  id = computed;
  return true;
}

bool SyncDatabase::set_device_id() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::string id = device_id_now();
  if (!m_open || id.empty()) return false;
  return m_config_store->set_value("mac_addr", id);
}

// A maximum of 0 counts as unknown but a use of 0 does not: 0 of 100 is answered, 0 of 0 is
// refused. On false the outputs are untouched.
bool SyncDatabase::get_quota(int64_t& used, int64_t& max) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_open || m_used_space < 0 || m_max_space <= 0) return false;
  used = m_used_space;
  max = m_max_space;
  return true;
}

bool SyncDatabase::save_commit_task(const upload_record& record) {
  return use_task_store([&](file_record& store) { return store.save_commit_task(record); });
}

}  // namespace logic
