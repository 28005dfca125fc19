// The component objects of Nimbo_dl_stat: the reporter (Stat_V2), the record
// (Stat_Data_V2), their class factories and the library's class-object entries.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/module.h"
#include "platform/module_lock.h"
#include "stat/protocol_stat.h"
#include "stat/stat_interfaces.h"
#include "stat/stat_registration.h"

namespace nimbo_stat {

namespace {

// Reference counts are plain integers: both classes are single-threaded
// objects whose callers make one call at a time.
template <class I>
class single_thread_object : public I {
 public:
  // Each living object holds one count of the module lock, which DllCanUnloadNow reads, so the
  // library is not reported as unloadable while an object exists.
  single_thread_object() { platform::module_lock(); }
  // Release deletes through this base class, so the destructor must be virtual for the derived
  // object's members to be destroyed.
  virtual ~single_thread_object() { platform::module_unlock(); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_of<I>()) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because `delete this` ends the life of refs_ before the
    // return.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // A new object starts without a reference. Its creator must call AddRef before any balanced
  // QueryInterface and Release, or that Release would delete it.
  ULONG refs_ = 0;
};

class CStat_Data_V2 final : public single_thread_object<IStat_Data_V2> {
 public:
  // A null text leaves an earlier value of the key in place, while an empty text replaces it.
  HRESULT SetValue(STAT_PARAM_KEY statKey, const char* sz_Value) override {
    if (sz_Value) values_[statKey] = sz_Value;  // a null text has nothing to store
    return S_OK;
  }

  // The result is S_OK on every path, so the caller has to look at the pointer: it stays null when
  // the line is empty or malloc fails.
  HRESULT GetString(char** pszString) override {
    if (!pszString) return S_OK;
    *pszString = nullptr;
    std::string line = build_line();
    if (line.empty()) return S_OK;
    char* out = static_cast<char*>(std::malloc(line.size() + 1));
    if (out) std::memcpy(out, line.c_str(), line.size() + 1);
    *pszString = out;
    return S_OK;
  }

  HRESULT ClearData() override {
    values_.clear();
    return S_OK;
  }

  // The qualified name is needed: inside the class, plain value_of would find this member instead
  // of the namespace function.
  std::string value_of(int32_t key) const { return nimbo_stat::value_of(values_, key); }

  // The record's line without its final "\n".
  std::string build_line() const {
    std::string line = protocol_stat_V2::instance().build_line(values_);
    // pop_back needs a non-empty string, so the protocol's build_line must return at least the
    // final "\n" even for an empty record.
    line.pop_back();
    return line;
  }

 private:
  stat_record values_;
};

// Holds nothing itself: every reporter of the process shares protocol_stat_V2.
class CStat_V2 final : public single_thread_object<IStat_V2> {
 public:
  CStat_V2() { protocol_stat_V2::instance().init_env(); }

  HRESULT Init(const char* szAppKey) override {
    protocol_stat_V2::instance().set_app_key(szAppKey);
    return S_OK;
  }
  HRESULT SetKovaId(uint64_t uKovaId) override {
    protocol_stat_V2::instance().set_kova_id(uKovaId);
    return S_OK;
  }
  HRESULT SetNimboId(uint64_t uNimboId) override {
    protocol_stat_V2::instance().set_nimbo_id(uNimboId);
    return S_OK;
  }
  // Works through the interface alone, so any IStat_Data_V2 implementation can be passed, provided
  // its GetString allocates with malloc, as free() is called here. A null record or null text
  // reports nothing and still gives S_OK.
  HRESULT Report_String(IStat_Data_V2* pStatData) override {
    if (!pStatData) return S_OK;
    char* text = nullptr;
    pStatData->GetString(&text);
    if (text) {
      // GetString leaves off the line end, and the log needs complete lines, so it is put back
      // here.
      protocol_stat_V2::instance().report(std::string(text) + "\n");
      std::free(text);
    }
    return S_OK;
  }
  HRESULT SetClientIP(const char* sz_ip) override {
    protocol_stat_V2::instance().set_client_ip(sz_ip);
    return S_OK;
  }
  HRESULT Archive() override {
    protocol_stat_V2::instance().request_archive();
    return S_OK;
  }
  HRESULT ReportCustomError(int32_t code) override {
    protocol_stat_V2::instance().report_custom_error(code);
    return S_OK;
  }
};

// Factories live as long as the library; only LockServer counts.
template <class T>
class class_factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers, not a count: the factories are static objects that Release must not delete,
  // which is also why QueryInterface above skips AddRef.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    // This reference keeps the object alive through QueryInterface. On success the count goes 1,
    // 2, then back to 1 for the caller; for an unsupported interface it goes 1, then 0, and
    // Release deletes the object.
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

  // Uses the same counter as the living objects, so each call with TRUE needs one with FALSE
  // before the library can unload.
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      platform::module_lock();
    else
      platform::module_unlock();
    return S_OK;
  }
};

class_factory<CStat_V2> g_stat_factory;
class_factory<CStat_Data_V2> g_stat_data_factory;

}  // namespace

}  // namespace nimbo_stat

// The out pointer is cleared before the class id is checked, so an unknown class leaves null
// behind. The caller gets a static factory it need not release for the library to unload.
NIMBO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  if (clsid == CLSID_Stat_V2)
    factory = &nimbo_stat::g_stat_factory;
  else if (clsid == CLSID_Stat_Data_V2)
    factory = &nimbo_stat::g_stat_data_factory;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(riid, ppv);
}

// S_OK needs both no living object and no open LockServer call; factory pointers still held by a
// client do not count.
NIMBO_EXPORT HRESULT DllCanUnloadNow() { return platform::module_lock_count() == 0 ? S_OK : S_FALSE; }

namespace {
// An address inside this library is enough to find its file, and an exported function of its own
// serves as that address.
std::string library_path() { return platform::module_path_of(reinterpret_cast<const void*>(&DllCanUnloadNow)); }
}  // namespace

// Registers for the whole machine; only DllInstall can choose the per-user hive.
NIMBO_EXPORT HRESULT DllRegisterServer() {
  return nimbo_stat::register_server(platform::registry_hive::local_machine, library_path());
}

NIMBO_EXPORT HRESULT DllUnregisterServer() {
  return nimbo_stat::unregister_server(platform::registry_hive::local_machine);
}

NIMBO_EXPORT HRESULT DllInstall(BOOL install, const char16_t* command_line) {
  return nimbo_stat::install_server(install != FALSE, command_line, library_path());
}
