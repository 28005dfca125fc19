/*
 * Answers typed reads from the host's settings object, which one shared instance holds. The static
 * read functions go through that instance, and its getters query the settings object by length and
 * pointer. A missing instance, a missing settings object and a failed query all end in the
 * caller's default.
 */
#include "netrelay/sim_class/setting.h"

namespace netrelay {

setting* setting::s_instance = nullptr;

void setting::create(ISetting* settings) {
  // The first call fixes the settings object, even a null one; another can be installed after
  // destroy().
  if (!s_instance) s_instance = new setting(settings);
}

void setting::destroy() {
  delete s_instance;
  s_instance = nullptr;
}

setting* setting::instance() { return s_instance; }

namespace {
int32_t length_of(const std::string& s) { return static_cast<int32_t>(s.size()); }
}  // namespace

std::string setting::get_string(const std::string& section, const std::string& key, const std::string& def) const {
  if (!settings_) return def;
  std::string value;
  CStringSetter setter(&value);
  if (FAILED(settings_->GetString(length_of(section), section.data(), length_of(key), key.data(), &setter))) return def;
  return value;
}

int32_t setting::get_int(const std::string& section, const std::string& key, int32_t def) const {
  if (!settings_) return def;
  int64_t value = 0;
  if (FAILED(settings_->GetInt64(length_of(section), section.data(), length_of(key), key.data(), &value))) return def;
  // A stored 4294967295 comes back as -1 and 4294967296 as 0.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

bool setting::get_bool(const std::string& section, const std::string& key, bool def) const {
  if (!settings_) return def;
  int32_t value = 0;
  if (FAILED(settings_->GetBool(length_of(section), section.data(), length_of(key), key.data(), &value))) return def;
  // A stored 2 or -1 reads as false, not as the default, because the query itself succeeded.
  return value == 1;
}

std::string setting::read_string(const std::string& section, const std::string& key, const std::string& def) {
  return s_instance ? s_instance->get_string(section, key, def) : def;
}

int32_t setting::read_int(const std::string& section, const std::string& key, int32_t def) {
  return s_instance ? s_instance->get_int(section, key, def) : def;
}

bool setting::read_bool(const std::string& section, const std::string& key, bool def) {
  return s_instance ? s_instance->get_bool(section, key, def) : def;
}

}  // namespace netrelay
