// The process-wide holder of the engine's statistics store (IStatData),
// with typed reads that fall back to the caller's default. Made by the
// entry's Init, destroyed by its Uninit; frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "netrelay/plugin/engine_interfaces.h"

namespace netrelay {

class stat_data {
 public:
  // Makes the holder once and installs the reference (null: an empty holder).
  static void create(IStatData* store);
  static void destroy();
  static stat_data* instance();

  stat_data(const stat_data&) = delete;
  stat_data& operator=(const stat_data&) = delete;
  virtual ~stat_data() = default;

  // The low 32 bits of the stored value, or the default.
  int32_t get_int(const std::string& section, const std::string& key, int32_t def) const;
  int64_t get_int64(const std::string& section, const std::string& key, int64_t def) const;
  // Sign-extended to 64 bits.
  void set_int(const std::string& section, const std::string& key, int32_t value);
  void set_int64(const std::string& section, const std::string& key, int64_t value);

 private:
  stat_data() = default;
  com_ptr<IStatData> store_;
  static stat_data* s_instance;
};

}  // namespace netrelay
