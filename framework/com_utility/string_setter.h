// How text crosses the in-house interfaces: borrowed views and setters
// through which a callee hands text back.
#pragma once

#include <string>

#include "framework/com_utility/unknown_base.h"
#include "platform/com.h"

// Owns nothing: the text must stay alive and unchanged while the view is in use. The constructors
// replace a null text with "".
struct tagSTRING {
  int32_t length;
  const char* text;

  tagSTRING() : length(0), text("") {}
  tagSTRING(int32_t len, const char* t) : length(len), text(t ? t : "") {}
  tagSTRING(const std::string& s) : length(static_cast<int32_t>(s.size())), text(s.c_str()) {}  // NOLINT
  // Copies exactly length bytes, so embedded zeros survive; a zero or negative length gives an
  // empty string.
  std::string str() const { return length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string(); }
};

struct tagSTRING_ARRAY {
  uint32_t count;
  const tagSTRING* items;
};

struct IStringSetter : IUnknown {
  static constexpr IID iid = make_guid("{83A323B1-3B99-496F-91BE-5786FC213443}");
  virtual HRESULT SetString(int32_t length, const char* text) = 0;

 protected:
  // Protected, so a delete through the interface pointer does not compile; lifetime goes through
  // Release.
  ~IStringSetter() = default;
};

struct IStringArraySetter : IUnknown {
  static constexpr IID iid = make_guid("{93526DD3-B4DB-4B1B-AAF9-41028E847426}");
  virtual HRESULT SetStringArray(uint32_t count, const tagSTRING* items) = 0;

 protected:
  ~IStringArraySetter() = default;
};

// Writes what it is given into the caller's string; usually lives on the
// caller's stack for one call.
class CStringSetter : public IStringSetter, public CUnknownSingleThread {
 public:
  // The target is kept as a bare pointer and must outlive the setter.
  explicit CStringSetter(std::string* target) : CUnknownSingleThread("CStringSetter"), target_(target) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IStringSetter::iid || riid == IID_IUnknown) {
      *ppv = static_cast<IStringSetter*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Both bases declare the counting methods; these overrides route the interface's calls to the
  // one counter.
  ULONG AddRef() override { return CUnknownSingleThread::AddRef(); }
  ULONG Release() override { return CUnknownSingleThread::Release(); }

  HRESULT SetString(int32_t length, const char* text) override {
    // Zero length or null text clears the target. A negative length with text assigns zero
    // characters, so -1 with "abc" also leaves it empty.
    if (length != 0 && text) target_->assign(text, static_cast<size_t>(length > 0 ? length : 0));
    else target_->clear();
    return S_OK;
  }

 private:
  std::string* target_;
};
