/*
 * Encodes the configuration request and decodes its answer. Both classes set their identity and
 * defaults in reset(), which the constructors also run; the answer's body is a result byte, then a
 * counted list of string triples.
 */
#include "netrelay/protocol/cmd_getconfig.h"

#include "netrelay/common/debug_assert.h"
#include "netrelay/common/string_utility.h"
#include "netrelay/protocol/cmd_bytes_stream.h"

namespace netrelay {

cmd_getconfig::cmd_getconfig() {
  encrypt = true;
  cmd_getconfig::reset();
}

command* cmd_getconfig::create_response() { return new cmd_getconfig_resp(); }

void cmd_getconfig::reset() {
  // The base is reset first, so that the values set below are the ones that stand.
  stracker_command::reset();
  id = '7';
  name = "cmd_getconfig";
  version = 101;
  config_version.clear();
  peer_id.clear();
  peer_ability = 0;
  product_flag = 0;
  product_release_id = 0;
  network_type = 0xFFFFFFFF;
  internal_ip = 0;
  p2p_capability = 0;
  os_type = 0xFFFFFFFF;
  os_detail.clear();
}

uint32_t cmd_getconfig::body_size() {
  // The 40 fixed bytes are three string length prefixes (3 * 4) and seven u32 fields (7 * 4). A
  // field added to encode_body() must be counted here too.
  return 40 + static_cast<uint32_t>(config_version.size() + peer_id.size() + os_detail.size());
}

void cmd_getconfig::encode_body(uint8_t* body, uint32_t& length) {
  cmd_bytes_stream s(body, length);
  s.write_string(config_version)
      .write_string(peer_id)
      .write_u32(peer_ability)
      .write_u32(product_flag)
      .write_u32(product_release_id)
      .write_u32(network_type)
      .write_u32(internal_ip)
      .write_u32(p2p_capability)
      .write_u32(os_type)
      .write_string(os_detail);
  // On entry length is the room in the buffer; on return it is the number of bytes used.
  length = s.bytes_written();
}

void cmd_getconfig::params_to_string(std::string& out) {
  out = "config_version: " + config_version + "\n" + "Peer Id: " + peer_id + "\n" +
        "Peer Ability: " + std::to_string(peer_ability) + "\n" + "Product Flag: " + std::to_string(product_flag) +
        "\n" + "Product Release ID: " + std::to_string(product_release_id) + "\n" +
        "Network Type: " + std::to_string(network_type) + "\n" + "Internal IP: " + ip_to_string(internal_ip) + "\n" +
        "P2P Capability: " + std::to_string(p2p_capability) + "\n" + "OS Type: " + std::to_string(os_type) + "\n" +
        "OS Detail: " + os_detail + "\n";
}

cmd_getconfig_resp::cmd_getconfig_resp() {
  encrypt = true;
  cmd_getconfig_resp::reset();
}

void cmd_getconfig_resp::reset() {
  stracker_command::reset();
  id = '8';
  name = "cmd_getconfig_resp";
  version = 101;
  result = 0;
  entries.clear();
}

void cmd_getconfig_resp::encode_body(uint8_t*, uint32_t& length) {
  NR_ASSERT(!"cmd_getconfig_resp is never encoded");
  length = 0;
  throw io_exception("cmd_getconfig_resp is never encoded");
}

uint32_t cmd_getconfig_resp::body_size() {
  NR_ASSERT(!"cmd_getconfig_resp is never encoded");
  return 0;
}

void cmd_getconfig_resp::decode_body(uint8_t* body, uint32_t length) {
  cmd_bytes_stream s(body, length);
  s.read_u8(result);
  // A non-zero result ends the decoding, so the count and the entries are not read.
  if (result != 0) return;
  uint32_t count = 0;
  s.read_u32(count);
  // The count comes from the wire and reserves no memory. If it promises more entries than the
  // body holds, read_string() throws, and the entries decoded before that stay in the list.
  for (uint32_t i = 0; i < count; ++i) {
    entry e;
    s.read_string(std::get<0>(e)).read_string(std::get<1>(e)).read_string(std::get<2>(e));
    entries.push_back(std::move(e));
  }
}

void cmd_getconfig_resp::params_to_string(std::string& out) {
  out = "Result: " + std::to_string(static_cast<uint32_t>(result)) + "\n" +
        "Configuration that will be serialized into master_pre.dat: " + "\n";
  for (const entry& e : entries)
    out += "[" + std::get<0>(e) + "]   [" + std::get<1>(e) + "]   [" + std::get<2>(e) + "]\n";
}

}  // namespace netrelay
