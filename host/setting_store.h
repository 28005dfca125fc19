// The settings store behind ISetting: a runtime layer (seeds, the settings
// text file and every write of this run; never saved) over a persisted layer
// (the encrypted "nimbo_config.dat", read when the store is built and saved
// when it goes). Both are keyed by the (section, key) pair itself.
//
// A settings file that cannot be read, is damaged or was written under
// another installation key adds nothing (a file cut short adds what came
// before the cut); the reason is logged, and before the first save over it
// the file is moved aside to "nimbo_config.dat.bad" (replacing an older one),
// so the settings it held can still be recovered.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "framework/com_utility/lock.h"

namespace host {

constexpr char SETTINGS_TEXT_FILE[] = "i18n_config.ini";

class setting_store {
 public:
  using key_type = std::pair<std::string, std::string>;

  // The process's store, over the files in the host library's folder.
  setting_store();
  // A store over the files in `folder` (ends with "/"); an empty file key
  // keeps the persisted layer in memory only.
  setting_store(const std::string& folder, std::string file_key);
  setting_store(const setting_store&) = delete;
  setting_store& operator=(const setting_store&) = delete;
  // Saves the persisted layer when it changed.
  ~setting_store();

  // The runtime layer's text, else the persisted layer's.
  std::optional<std::string> get(const key_type& key);
  // Stores `text` in both layers and answers the previous value: the runtime
  // layer's, else (the key new to this run) the text just written.
  std::string set(const key_type& key, const std::string& text);

  bool dirty();

 private:
  void build(const std::string& folder);
  void load_text_file();
  void load_record_file();
  void found_unreadable(const std::string& reason);
  bool keep_unreadable_aside();

  framework::mutex m_lock;
  std::map<key_type, std::string> m_runtime;
  std::map<key_type, std::string> m_persisted;
  bool m_dirty = false;
  std::string m_text_path;
  std::string m_record_path;
  std::string m_file_key;
  // The settings file found unreadable, by device and inode, so that only
  // that file is moved aside, not one another process saved since.
  bool m_unreadable = false;
  uint64_t m_unreadable_device = 0;
  uint64_t m_unreadable_inode = 0;
};

}  // namespace host
