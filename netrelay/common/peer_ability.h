// The 32-bit word with which the local peer announces its protocol features.
#pragma once

#include <cstdint>

namespace netrelay {

class peer_ability {
 public:
  static constexpr uint32_t CHOKE = 0x01;
  static constexpr uint32_t RESERVED = 0x02;  // never set in a stored word
  static constexpr uint32_t RESOURCE_OPTIMIZATION = 0x08;
  static constexpr uint32_t FIN = 0x20;
  static constexpr uint32_t EXTRADATA = 0x40;

  explicit peer_ability(uint32_t value = 0) : _value(value & ~RESERVED) {}

  // Only the flag's lowest bit counts.
  void set_choke(uint8_t flag) { set(CHOKE, flag); }
  void set_resource_optimization(uint8_t flag) { set(RESOURCE_OPTIMIZATION, flag); }
  void set_fin(uint8_t flag) { set(FIN, flag); }
  void set_extradata(uint8_t flag) { set(EXTRADATA, flag); }
  uint32_t value() const { return _value; }

  // The local peer's word: choke, resource optimisation, fin and extradata.
  static uint32_t local();

 private:
  void set(uint32_t mask, uint8_t flag) { _value = (flag & 1) ? (_value | mask) : (_value & ~mask); }
  uint32_t _value;
};

}  // namespace netrelay
