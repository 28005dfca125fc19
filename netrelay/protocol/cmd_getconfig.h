// The configuration request ('7') and its answer ('8'), both in the tracker
// form. Field order is wire order.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "netrelay/protocol/command.h"

namespace netrelay {

class cmd_getconfig : public stracker_command {
 public:
  cmd_getconfig();

  command* create_response() override;
  void reset() override;
  void params_to_string(std::string& out) override;
  void encode_body(uint8_t* body, uint32_t& length) override;
  void decode_body(uint8_t*, uint32_t) override {}
  uint32_t body_size() override;
  virtual bool need_encrypt() { return true; }

  std::string config_version;
  // peer_id: the base field, second on the wire.
  uint32_t peer_ability = 0;
  uint32_t product_flag = 0;
  uint32_t product_release_id = 0;
  uint32_t network_type = 0xFFFFFFFF;
  uint32_t internal_ip = 0;  // network order
  uint32_t p2p_capability = 0;
  uint32_t os_type = 0xFFFFFFFF;
  std::string os_detail;
};

class cmd_getconfig_resp : public stracker_command {
 public:
  using entry = std::tuple<std::string, std::string, std::string>;  // section, key, value

  cmd_getconfig_resp();

  void reset() override;
  void params_to_string(std::string& out) override;
  // An answer is only ever decoded: encoding it is a broken invariant.
  void encode_body(uint8_t* body, uint32_t& length) override;
  void decode_body(uint8_t* body, uint32_t length) override;
  uint32_t body_size() override;
  virtual bool need_encrypt() { return true; }

  uint8_t result = 0;
  std::vector<entry> entries;
};

}  // namespace netrelay
