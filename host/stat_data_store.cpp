/*
 * Reads a record file into a two-level map when the store is built and answers lookups from that
 * map. A lookup recomputes a salted digest and compares it with the stored one, so a value changed
 * without its digest gives the caller's default. One lock guards loading, saving and lookups;
 * loading may save while it holds that lock, so the mutex must let its owner lock it again.
 */
#include "host/stat_data_store.h"

#include "host/host_digest.h"
#include "host/host_log.h"
#include "host/host_paths.h"
#include "host/host_text.h"
#include "platform/install_config.h"
#include "host/record_file.h"

namespace host {

std::string stat_value_digest(std::string_view salt, std::string_view text) {
  std::string input(salt);
  input.append(text);
  const auto digest = record_sha1(input);
  return digest_to_upper_hex(digest.data(), digest.size());
}

stat_data_store::stat_data_store() : m_path(common_app_data_folder(true, true) + STAT_RECORD_FILE) {
  try {
    const platform::install_config cfg = platform::current_install_config();
    m_file_key = cfg.settings_key();
    m_salt = cfg.stat_salt();
  } catch (const platform::install_config_error& e) {
    // m_usable stays false on this early return, so the destructor's save cannot write without a
    // key.
    log_host_error(std::string(e.what()) + "; statistics values are not read");
    return;
  }
  m_usable = true;
  load();
}

stat_data_store::stat_data_store(std::string path, std::string file_key, std::string salt)
    : m_path(std::move(path)), m_file_key(std::move(file_key)), m_salt(std::move(salt)) {
  m_usable = m_file_key.size() == RECORD_KEY_LENGTH;
  if (m_usable) load();
}

stat_data_store::~stat_data_store() { save(); }

void stat_data_store::load() {
  framework::mutex_guard g(m_lock);
  std::string error;
  std::optional<std::string> bytes = read_whole_file(m_path, &error);
  if (!bytes) {
    // A file we cannot read is not ours to replace; carry on without values.
    if (!error.empty()) log_host_error("cannot read statistics values: " + error + "; they are not used");
    return;
  }
  record_read_result read = parse_record_file(*bytes, m_file_key);
  switch (read.status) {
    case record_read_status::empty:
      return;
    case record_read_status::ok:
      for (record_entry& e : read.entries) m_values[e.section][e.key] = std::move(e.value);
      return;
    case record_read_status::damaged:
    case record_read_status::broken:
      // A damaged file is replaced by an empty one.
      m_values.clear();
      // Marked dirty so that the save below does not return early.
      m_dirty = true;
      save();
      return;
  }
}

void stat_data_store::save() {
  framework::mutex_guard g(m_lock);
  if (!m_dirty) return;
  m_dirty = false;
  if (m_usable) write_record_file(m_path, m_values, m_file_key);
}

std::string stat_data_store::get_value(const std::string& section, const std::string& key,
                                       const std::string& default_value) {
  framework::mutex_guard g(m_lock);
  // Returns a pointer into m_values, valid only while the lock is held; the result is copied out
  // before the guard goes.
  auto find = [&](const std::string& s) -> const std::string* {
    auto sec = m_values.find(s);
    if (sec == m_values.end()) return nullptr;
    auto it = sec->second.find(key);
    return it == sec->second.end() ? nullptr : &it->second;
  };
  const std::string* stored_value = find(section);
  const std::string& value = stored_value ? *stored_value : default_value;
  const std::string* stored_digest = find(section + "_e");
  // For section "auto_load_delay", key "NimboLogic.dll" and value "3000", the hashed text is the
  // salt followed by "3000NimboLogic.dll", and the digest is looked up in "auto_load_delay_e". A
  // missing digest counts as a mismatch.
  if (stored_digest && *stored_digest == stat_value_digest(m_salt, value + key)) return value;
  return default_value;
}

int32_t stat_data_store::get_int(const std::string& section, const std::string& key) {
  return string_to_long(get_value(section, key, "0"));
}

int32_t stat_data_store::logic_auto_load_delay() { return get_int("auto_load_delay", "NimboLogic.dll"); }

}  // namespace host
