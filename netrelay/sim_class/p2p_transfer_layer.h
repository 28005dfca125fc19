// The process-wide holder of the engine's transfer layer, which may arrive
// after the plug-in starts and may be withdrawn and published again. Without
// a layer the answers are the engine-less defaults. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "netrelay/plugin/engine_interfaces.h"

namespace netrelay {

class p2p_transfer_layer {
 public:
  static constexpr char NO_PEER_ID[] = "aaaaaaaaaaaaaaaa";

  // Makes the holder when there is none; installs `layer` when not null.
  static void create(IP2pTransferLayer* layer);
  static void destroy();
  static p2p_transfer_layer* instance();

  p2p_transfer_layer(const p2p_transfer_layer&) = delete;
  p2p_transfer_layer& operator=(const p2p_transfer_layer&) = delete;

  void drop() { layer_.reset(); }
  bool is_ready() const { return static_cast<bool>(layer_); }
  std::string get_peer_id() const;
  uint32_t get_peer_ability() const;
  uint32_t get_internal_ip() const;
  uint32_t get_network_type() const;

 private:
  p2p_transfer_layer() = default;
  ~p2p_transfer_layer() = default;
  com_ptr<IP2pTransferLayer> layer_;
  static p2p_transfer_layer* s_instance;
};

}  // namespace netrelay
