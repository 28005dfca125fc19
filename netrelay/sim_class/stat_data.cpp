/*
 * Keeps integer statistics in the engine's store through one shared holder. The 32-bit calls
 * convert and delegate to the 64-bit ones, where the store is reached. Failed reads give the
 * default, and failed writes end in an assertion.
 */
#include "netrelay/sim_class/stat_data.h"

#include "netrelay/common/debug_assert.h"

namespace netrelay {

stat_data* stat_data::s_instance = nullptr;

void stat_data::create(IStatData* store) {
  if (!s_instance) s_instance = new stat_data();
  // Null makes an empty holder on the first call; later it keeps the earlier store.
  if (store) s_instance->store_ = store;
}

void stat_data::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

stat_data* stat_data::instance() { return s_instance; }

int32_t stat_data::get_int(const std::string& section, const std::string& key, int32_t def) const {
  // The default takes the same path and survives it: -1 widens, then narrows back to -1.
  return static_cast<int32_t>(static_cast<uint32_t>(get_int64(section, key, def)));
}

int64_t stat_data::get_int64(const std::string& section, const std::string& key, int64_t def) const {
  if (!store_) return def;
  int64_t value = 0;
  if (FAILED(store_->GetInt64(tagSTRING(section), tagSTRING(key), &value))) return def;
  return value;
}

void stat_data::set_int(const std::string& section, const std::string& key, int32_t value) {
  set_int64(section, key, static_cast<int64_t>(value));
}

void stat_data::set_int64(const std::string& section, const std::string& key, int64_t value) {
  const HRESULT hr = store_ ? store_->SetInt64(tagSTRING(section), tagSTRING(key), value) : E_UNEXPECTED;
  NR_ASSERT(SUCCEEDED(hr));
}

}  // namespace netrelay
