// A small in-memory settings object for tests: typed values by section and
// key; reading a key that is absent (or of another type) fails, as the host's
// store does. Usable from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "framework/interfaces/host_interfaces.h"

namespace nimbo_test {

class memory_setting : public ISetting {
 public:
  memory_setting() = default;
  memory_setting(const memory_setting&) = delete;
  memory_setting& operator=(const memory_setting&) = delete;
  virtual ~memory_setting() = default;

  void set_int(const std::string& section, const std::string& key, int64_t value);
  void set_bool(const std::string& section, const std::string& key, int32_t value);
  void set_string(const std::string& section, const std::string& key, const std::string& value);
  void erase(const std::string& section, const std::string& key);

  // Counts without deleting: tests own the object.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT SetInt64(int32_t, const char*, int32_t, const char*, int64_t) override;
  HRESULT GetInt64(int32_t, const char*, int32_t, const char*, int64_t*) override;
  HRESULT SetBool(int32_t, const char*, int32_t, const char*, int32_t) override;
  HRESULT GetBool(int32_t, const char*, int32_t, const char*, int32_t*) override;
  HRESULT SetString(int32_t, const char*, int32_t, const char*, int32_t, const char*) override;
  HRESULT GetString(int32_t, const char*, int32_t, const char*, IStringSetter*) override;
  HRESULT AttachEvents(ISettingEvents*) override { return E_NOTIMPL; }
  HRESULT DetachEvents(ISettingEvents*) override { return E_NOTIMPL; }

  std::atomic<ULONG> refs{1};

 private:
  using value = std::variant<int64_t, int32_t, std::string>;  // int, bool, string
  using key_type = std::pair<std::string, std::string>;
  static key_type make_key(int32_t sl, const char* s, int32_t kl, const char* k);
  template <class T>
  const T* find(const key_type& k) const;
  template <class T>
  HRESULT store(int32_t sl, const char* s, int32_t kl, const char* k, T v);
  template <class T>
  HRESULT load(int32_t sl, const char* s, int32_t kl, const char* k, T* v);

  mutable std::mutex mu_;
  std::map<key_type, value> values_;
};

}  // namespace nimbo_test
