/*
 * Keeps typed values in one map, filled by the test through the std::string setters or by the code
 * under test through the ISetting calls, which pass texts as a length and a pointer. Both routes
 * take the same mutex around the map. The integer and bool calls share store and load, where the
 * C++ type of the value picks the variant alternative; strings have their own pair because they
 * travel through a setter object.
 */
#include "tests/support/memory_setting.h"

namespace nimbo_test {

// The length decides, not a terminator: length 3 with "network" gives "net". A negative length
// counts as zero.
memory_setting::key_type memory_setting::make_key(int32_t sl, const char* s, int32_t kl, const char* k) {
  return {std::string(s, static_cast<size_t>(sl > 0 ? sl : 0)), std::string(k, static_cast<size_t>(kl > 0 ? kl : 0))};
}

// Call with mu_ held: the result points into the map and may dangle once another thread can write.
// A value of another type gives null, just like an absent key.
template <class T>
const T* memory_setting::find(const key_type& k) const {
  auto it = values_.find(k);
  return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
}

void memory_setting::set_int(const std::string& section, const std::string& key, int64_t v) {
  std::lock_guard<std::mutex> g(mu_);
  values_[{section, key}] = v;
}

void memory_setting::set_bool(const std::string& section, const std::string& key, int32_t v) {
  std::lock_guard<std::mutex> g(mu_);
  values_[{section, key}] = v;
}

void memory_setting::set_string(const std::string& section, const std::string& key, const std::string& v) {
  std::lock_guard<std::mutex> g(mu_);
  values_[{section, key}] = v;
}

void memory_setting::erase(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> g(mu_);
  values_.erase({section, key});
}

HRESULT memory_setting::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != ISetting::iid) return E_NOINTERFACE;
  *ppv = static_cast<ISetting*>(this);
  AddRef();
  return S_OK;
}

template <class T>
HRESULT memory_setting::store(int32_t sl, const char* s, int32_t kl, const char* k, T v) {
  std::lock_guard<std::mutex> g(mu_);
  // Replaces the old value together with its type, so a SetBool over an integer makes a later
  // GetInt64 fail.
  values_[make_key(sl, s, kl, k)] = v;
  return S_OK;
}

template <class T>
HRESULT memory_setting::load(int32_t sl, const char* s, int32_t kl, const char* k, T* v) {
  if (!v) return E_POINTER;
  std::lock_guard<std::mutex> g(mu_);
  const T* found = find<T>(make_key(sl, s, kl, k));
  if (!found) return E_FAIL;
  *v = *found;
  return S_OK;
}

HRESULT memory_setting::SetInt64(int32_t sl, const char* s, int32_t kl, const char* k, int64_t v) {
  return store(sl, s, kl, k, v);
}

HRESULT memory_setting::GetInt64(int32_t sl, const char* s, int32_t kl, const char* k, int64_t* v) {
  return load(sl, s, kl, k, v);
}

HRESULT memory_setting::SetBool(int32_t sl, const char* s, int32_t kl, const char* k, int32_t v) {
  return store(sl, s, kl, k, v);
}

HRESULT memory_setting::GetBool(int32_t sl, const char* s, int32_t kl, const char* k, int32_t* v) {
  return load(sl, s, kl, k, v);
}

HRESULT memory_setting::SetString(int32_t sl, const char* s, int32_t kl, const char* k, int32_t vl, const char* v) {
  std::lock_guard<std::mutex> g(mu_);
  // A null text is stored as an empty string, so the key exists and GetString succeeds.
  values_[make_key(sl, s, kl, k)] = std::string(v ? v : "", static_cast<size_t>(v && vl > 0 ? vl : 0));
  return S_OK;
}

HRESULT memory_setting::GetString(int32_t sl, const char* s, int32_t kl, const char* k, IStringSetter* sink) {
  std::string copy;
  {
    std::lock_guard<std::mutex> g(mu_);
    const std::string* found = find<std::string>(make_key(sl, s, kl, k));
    if (!found) return E_FAIL;
    // Copied so that the setter runs without the lock; mu_ is not recursive, and a setter calling
    // back into this object would deadlock.
    copy = *found;
  }
  // An empty value leaves the setter uncalled, as the store does.
  if (!copy.empty() && sink) sink->SetString(static_cast<int32_t>(copy.size()), copy.c_str());
  return S_OK;
}

}  // namespace nimbo_test
