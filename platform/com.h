// The component object model the suite's modules speak to each other:
// IUnknown, IClassFactory, interface identities and module entry points.
// Vtable slot order is declaration order.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/types.h"

#define NIMBO_EXPORT extern "C" __attribute__((visibility("default")))
#define STDMETHODCALLTYPE

inline constexpr IID IID_IUnknown = make_guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = make_guid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
  static constexpr const IID& iid = IID_IUnknown;
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr const IID& iid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The identity an interface type declares as its static member `iid`.
template <class I>
constexpr const IID& iid_of() {
  return I::iid;
}

// Entry points every component module exports.
typedef HRESULT (*DllGetClassObjectFn)(REFCLSID clsid, REFIID riid, void** ppv);
typedef HRESULT (*DllCanUnloadNowFn)();
typedef HRESULT (*DllRegisterServerFn)();
typedef HRESULT (*DllUnregisterServerFn)();
typedef HRESULT (*DllInstallFn)(BOOL install, const char16_t* cmdline);

// Owning interface pointer; releases what it holds.
template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(T* p) : p_(p) {  // NOLINT: adopts with a new reference, like CComPtr
    if (p_) p_->AddRef();
  }
  com_ptr(const com_ptr& o) : com_ptr(o.p_) {}
  com_ptr(com_ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~com_ptr() { reset(); }
  com_ptr& operator=(const com_ptr& o) {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      if (p_) p_->AddRef();
      if (old) old->Release();
    }
    return *this;
  }
  com_ptr& operator=(com_ptr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  // Takes over a reference the caller already owns.
  static com_ptr attach(T* p) {
    com_ptr r;
    r.p_ = p;
    return r;
  }
  T* detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out-parameter slot; the old pointer is released first.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  template <class U>
  HRESULT query(com_ptr<U>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid_of<U>(), out.put_void());
  }

 private:
  T* p_ = nullptr;
};
