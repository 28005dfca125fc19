// Base of heap COM objects with one interface: an interlocked count (such
// objects are released from whichever thread lets go last) and a lock on the
// module they live in for as long as they live.
#pragma once

#include <atomic>

#include "platform/com.h"
#include "platform/module_lock.h"

namespace framework {

template <class I>
class com_object : public I {
 public:
  com_object() { platform::module_lock(); }
  com_object(const com_object&) = delete;
  com_object& operator=(const com_object&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != I::iid) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_dwRef; }
  ULONG Release() override {
    ULONG n = --m_dwRef;
    if (n == 0) delete this;
    return n;
  }
  ULONG ref_count() const { return m_dwRef.load(); }

 protected:
  // Deleted through Release only.
  virtual ~com_object() { platform::module_unlock(); }

 private:
  std::atomic<ULONG> m_dwRef{1};
};

}  // namespace framework
