// The process-wide holder of the engine's peer configuration store
// (IPeerConf), which the configuration client reads its version from and
// writes the server's answer into. Made when the host publishes a store
// (at Init or later), destroyed by the entry's Uninit; frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "netrelay/plugin/engine_interfaces.h"

namespace netrelay {

class peer_conf {
 public:
  // Makes the holder once and installs the reference (replacing an earlier one).
  static void create(IPeerConf* store);
  static void destroy();
  static peer_conf* instance();

  peer_conf(const peer_conf&) = delete;
  peer_conf& operator=(const peer_conf&) = delete;
  virtual ~peer_conf() = default;

  bool has_store() const { return static_cast<bool>(store_); }
  // The store withdrawn: the holder stays, empty.
  void drop() { store_.reset(); }
  std::string get_string(const std::string& section, const std::string& key, const std::string& def) const;
  void set_string(const std::string& section, const std::string& key, const std::string& value);
  void set_int64(const std::string& section, const std::string& key, int64_t value);
  void save();

 private:
  peer_conf() = default;
  com_ptr<IPeerConf> store_;
  static peer_conf* s_instance;
};

}  // namespace netrelay
