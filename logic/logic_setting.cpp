/*
 * Reads settings through the factory's setting object, giving the caller's default when the
 * factory or that object is absent or the read fails. Nothing is cached here.
 */
#include "logic/logic_setting.h"

#include "framework/asyn_frame/base_com_factory.h"

namespace logic {
namespace {

ISetting* store() {
  framework::BaseComFactory* f = framework::BaseComFactory::s_Instance;
  return f ? f->m_spSetting.get() : nullptr;
}

int32_t length_of(const std::string& s) { return static_cast<int32_t>(s.size()); }

}  // namespace

int32_t setting_int(const std::string& key, const std::string& section, int32_t def) {
  ISetting* s = store();
  int64_t value = 0;
  if (!s || FAILED(s->GetInt64(length_of(section), section.c_str(), length_of(key), key.c_str(), &value))) return def;
  // Keeps the low 32 bits: a stored 4294967295 comes back as -1.
  return static_cast<int32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

bool setting_bool(const std::string& key, const std::string& section, bool def) {
  ISetting* s = store();
  int32_t value = 0;
  if (!s || FAILED(s->GetBool(length_of(section), section.c_str(), length_of(key), key.c_str(), &value))) return def;
  // Any stored number other than 1 reads as false, not as def.
  return value == 1;
}

}  // namespace logic
