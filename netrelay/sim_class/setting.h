// The process-wide holder of the host's settings object, with typed reads
// that fall back to the caller's default. Made once by the plug-in's Init.
#pragma once

#include <cstdint>
#include <string>

#include "framework/interfaces/host_interfaces.h"

namespace netrelay {

class setting {
 public:
  // Makes the holder once; later calls change nothing.
  static void create(ISetting* settings);
  static void destroy();
  static setting* instance();

  setting(const setting&) = delete;
  setting& operator=(const setting&) = delete;
  virtual ~setting() = default;

  std::string get_string(const std::string& section, const std::string& key, const std::string& def) const;
  // The low 32 bits of the stored integer.
  int32_t get_int(const std::string& section, const std::string& key, int32_t def) const;
  // Whether the stored value is 1.
  bool get_bool(const std::string& section, const std::string& key, bool def) const;

  // The value through the holder, or the default without one.
  static std::string read_string(const std::string& section, const std::string& key, const std::string& def);
  static int32_t read_int(const std::string& section, const std::string& key, int32_t def);
  static bool read_bool(const std::string& section, const std::string& key, bool def);

 private:
  explicit setting(ISetting* s) : settings_(s) {}
  com_ptr<ISetting> settings_;
  static setting* s_instance;
};

}  // namespace netrelay
