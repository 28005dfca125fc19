/*
 * Passes string reads, string and integer writes and the save on to the engine's store, held by
 * one shared object. A read without a store, or one the store fails, gives the caller's default.
 * Writes and the save return nothing, so their failure shows up only in the assertion.
 */
#include "netrelay/sim_class/peer_conf.h"

#include "netrelay/common/debug_assert.h"

namespace netrelay {

peer_conf* peer_conf::s_instance = nullptr;

void peer_conf::create(IPeerConf* store) {
  if (!s_instance) s_instance = new peer_conf();
  // A null argument keeps the store installed earlier; drop() is the call that withdraws one.
  if (store) s_instance->store_ = store;
}

void peer_conf::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

peer_conf* peer_conf::instance() { return s_instance; }

std::string peer_conf::get_string(const std::string& section, const std::string& key, const std::string& def) const {
  if (!store_) return def;
  std::string value;
  CStringSetter setter(&value);
  if (FAILED(store_->GetString(tagSTRING(section), tagSTRING(key), &setter))) return def;
  return value;
}

void peer_conf::set_string(const std::string& section, const std::string& key, const std::string& value) {
  // An empty holder yields E_UNEXPECTED, so writing without a store trips the same assertion as a
  // failed write.
  const HRESULT hr = store_ ? store_->SetString(tagSTRING(section), tagSTRING(key), tagSTRING(value)) : E_UNEXPECTED;
  NR_ASSERT(SUCCEEDED(hr));
}

void peer_conf::set_int64(const std::string& section, const std::string& key, int64_t value) {
  const HRESULT hr = store_ ? store_->SetInt64(tagSTRING(section), tagSTRING(key), value) : E_UNEXPECTED;
  NR_ASSERT(SUCCEEDED(hr));
}

void peer_conf::save() {
  const HRESULT hr = store_ ? store_->Save() : E_UNEXPECTED;
  NR_ASSERT(SUCCEEDED(hr));
}

}  // namespace netrelay
