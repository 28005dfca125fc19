/*
 * Turns the layer's out-parameter calls into plain return values. Holder and layer have separate
 * lifetimes: drop empties the holder, and a later create fills the same one again.
 */
#include "netrelay/sim_class/p2p_transfer_layer.h"

#include "netrelay/common/debug_assert.h"

namespace netrelay {

p2p_transfer_layer* p2p_transfer_layer::s_instance = nullptr;

// A null layer makes an empty holder or leaves an existing one's layer in place; it does not clear
// it.
void p2p_transfer_layer::create(IP2pTransferLayer* layer) {
  if (!s_instance) s_instance = new p2p_transfer_layer();
  if (layer) s_instance->layer_ = layer;
}

void p2p_transfer_layer::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

p2p_transfer_layer* p2p_transfer_layer::instance() { return s_instance; }

// NO_PEER_ID stands for an absent layer only; a failed call asserts and returns whatever the
// setter received.
std::string p2p_transfer_layer::get_peer_id() const {
  if (!layer_) return NO_PEER_ID;
  std::string id;
  CStringSetter setter(&id);
  HRESULT lr = layer_->GetPeerId(&setter);
  NR_ASSERT(SUCCEEDED( lr ));
  return id;
}

uint32_t p2p_transfer_layer::get_peer_ability() const {
  uint32_t v = 0;
  if (!layer_) return v;
  HRESULT lr = layer_->GetPeerAbility(&v);
  NR_ASSERT(SUCCEEDED( lr ));
  return v;
}

uint32_t p2p_transfer_layer::get_internal_ip() const {
  uint32_t v = 0;
  if (!layer_) return v;
  HRESULT lr = layer_->GetInternalIp(&v);
  NR_ASSERT(SUCCEEDED( lr ));
  return v;
}

uint32_t p2p_transfer_layer::get_network_type() const {
  uint32_t v = 0;
  if (!layer_) return v;
  HRESULT lr = layer_->GetNetworkType(&v);
  NR_ASSERT(SUCCEEDED( lr ));
  return v;
}

}  // namespace netrelay
