/*
 * Builds the local word: 0x01, 0x08, 0x20 and 0x40 give 0x69.
 */
#include "netrelay/common/peer_ability.h"

namespace netrelay {

uint32_t peer_ability::local() {
  peer_ability a(0);
  a.set_choke(1);
  a.set_resource_optimization(1);
  a.set_fin(1);
  a.set_extradata(1);
  return a.value();
}

}  // namespace netrelay
