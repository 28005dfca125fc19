// The logic's process-wide reader of the host's settings object: typed
// getters that answer the caller's default whenever a value cannot be read.
// It never writes, and caches nothing, so a changed setting is seen at once.
#pragma once

#include <cstdint>
#include <string>

#include "framework/interfaces/host_interfaces.h"

namespace framework {

class setting {
 public:
  // Makes the process instance once; later calls do nothing.
  static void create(ISetting* store);
  // Deletes the process instance (the logic's shutdown); none afterwards.
  static void destroy();
  // Null before create and after destroy.
  static setting* instance() { return s_instance; }

  setting(const setting&) = delete;
  setting& operator=(const setting&) = delete;
  virtual ~setting();

  std::string get_string(const std::string& key, const std::string& section, const std::string& def);
  // The low 32 bits of the stored 64-bit value.
  int32_t get_int(const std::string& key, const std::string& section, int32_t def);
  // True only for a stored 1.
  bool get_bool(const std::string& key, const std::string& section, bool def);

 private:
  explicit setting(ISetting* store);
  ISetting* m_setting;  // one reference
  static setting* s_instance;
};

// The getters of the process instance, answering the default while there is none.
std::string setting_string(const std::string& key, const std::string& section, const std::string& def);
int32_t setting_int(const std::string& key, const std::string& section, int32_t def);
bool setting_bool(const std::string& key, const std::string& section, bool def);

}  // namespace framework
