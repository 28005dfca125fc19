// A module's class factory for one class: a static object (its own
// references lock nothing) that makes a new object for every CreateInstance.
#pragma once

#include "platform/com.h"
#include "platform/module_lock.h"

namespace framework {

template <class T>
class class_factory : public IClassFactory {
 public:
  // `make` gives a new object with one reference; an exception from it
  // answers E_OUTOFMEMORY.
  using make_fn = T* (*)();
  explicit constexpr class_factory(make_fn make) : make_(make) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T* object = nullptr;
    try {
      object = make_();
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock) platform::module_lock();
    else platform::module_unlock();
    return S_OK;
  }

 private:
  make_fn make_;
};

}  // namespace framework
