/*
 * Reads typed values from the host's settings object through one process-wide instance. The
 * getters build length-counted section and key texts, ask the store, and fall back to the caller's
 * default if the store is null or its call fails. The free functions add the same fallback for
 * when no instance exists, so callers need not care whether create has run.
 */
#include "framework/setting.h"

namespace framework {

setting* setting::s_instance = nullptr;

setting::setting(ISetting* store) : m_setting(store) {
  if (m_setting) m_setting->AddRef();
}

setting::~setting() {
  if (m_setting) m_setting->Release();
  // Clearing the pointer here makes a second destroy() a harmless delete of null and lets create()
  // build a new instance later.
  if (s_instance == this) s_instance = nullptr;
}

void setting::create(ISetting* store) {
  if (s_instance) return;
  s_instance = new setting(store);
}

void setting::destroy() { delete s_instance; }

std::string setting::get_string(const std::string& key, const std::string& section, const std::string& def) {
  if (!m_setting) return def;
  std::string value;
  CStringSetter setter(&value);
  tagSTRING s(section), k(key);
  if (FAILED(m_setting->GetString(s.length, s.text, k.length, k.text, &setter))) return def;
  return value;
}

int32_t setting::get_int(const std::string& key, const std::string& section, int32_t def) {
  if (!m_setting) return def;
  int64_t value = 0;
  tagSTRING s(section), k(key);
  if (FAILED(m_setting->GetInt64(s.length, s.text, k.length, k.text, &value))) return def;
  // Going through unsigned types drops the high half: a stored 0x100000005 reads as 5, and
  // 0xFFFFFFFF as -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

bool setting::get_bool(const std::string& key, const std::string& section, bool def) {
  if (!m_setting) return def;
  int32_t value = 0;
  tagSTRING s(section), k(key);
  if (FAILED(m_setting->GetBool(s.length, s.text, k.length, k.text, &value))) return def;
  // A stored 2 therefore reads as false, not as the default.
  return value == 1;
}

std::string setting_string(const std::string& key, const std::string& section, const std::string& def) {
  setting* s = setting::instance();
  return s ? s->get_string(key, section, def) : def;
}

int32_t setting_int(const std::string& key, const std::string& section, int32_t def) {
  setting* s = setting::instance();
  return s ? s->get_int(key, section, def) : def;
}

bool setting_bool(const std::string& key, const std::string& section, bool def) {
  setting* s = setting::instance();
  return s ? s->get_bool(key, section, def) : def;
}

}  // namespace framework
