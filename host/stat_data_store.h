// The statistics value store: a read-only table of section/key values kept in
// "nimbo_stat.dat" in the common application-data folder. A value counts only
// when its companion digest sits beside it, in section S + "_e" under the same
// key: the upper-case hexadecimal SHA-1 of the integrity salt, the value and
// the key. The host only ever rewrites the file, empty, when it is damaged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "framework/com_utility/lock.h"

namespace host {

constexpr char STAT_RECORD_FILE[] = "nimbo_stat.dat";

// 40 upper-case hexadecimal digits of SHA-1(salt + text).
std::string stat_value_digest(std::string_view salt, std::string_view text);

class stat_data_store {
 public:
  // The process's store (held through framework::singleton_ex): the file in
  // common_app_data_folder, the file key and salt from the installation
  // configuration. Without them the store holds no values and leaves the
  // file alone.
  stat_data_store();
  // A store over an explicit file, file key and salt.
  stat_data_store(std::string path, std::string file_key, std::string salt);
  stat_data_store(const stat_data_store&) = delete;
  stat_data_store& operator=(const stat_data_store&) = delete;
  ~stat_data_store();

  // The value when its companion digest matches, else `default_value`.
  std::string get_value(const std::string& section, const std::string& key, const std::string& default_value);
  // get_value with "0", as a signed decimal.
  int32_t get_int(const std::string& section, const std::string& key);
  // Milliseconds the default plug-in "NimboLogic.dll" waits before it is
  // loaded automatically ([auto_load_delay] NimboLogic.dll; 0 when unset).
  int32_t logic_auto_load_delay();

  const std::string& path() const { return m_path; }

  // Writes the values when they changed; the flag clears either way.
  void save();

 private:
  void load();

  framework::mutex m_lock;
  std::string m_path;
  std::string m_file_key;
  std::string m_salt;
  // False when the installation supplied no key or salt: nothing is read or written.
  bool m_usable = false;
  std::map<std::string, std::map<std::string, std::string>> m_values;
  bool m_dirty = false;
};

}  // namespace host
