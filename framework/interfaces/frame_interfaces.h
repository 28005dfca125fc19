// The asynchronous frame: one frame thread with timers and posted or sent
// messages. The frame object is published under IAsynFrame's id; the socket
// and name-lookup interface joins it later as a second interface of the same
// object, running on the same frame thread.
#pragma once

#include <cstdint>

#include "platform/com.h"

struct IAsynFrameEvents : IUnknown {
  static constexpr IID iid = make_guid("{0A75E6C8-2A3E-48D5-86BB-514823D80E89}");
  // On the frame thread, once it runs.
  virtual HRESULT OnAfterStartAsynFrameThread() = 0;
  // On the frame thread, before it ends.
  virtual HRESULT OnBeforeStopAsynFrameThread() = 0;

 protected:
  ~IAsynFrameEvents() = default;
};

struct IAsynTimerEvents : IUnknown {
  static constexpr IID iid = make_guid("{066765B7-E6C5-4A3C-BB69-E75AA440946F}");
  virtual HRESULT OnTimer(uint32_t id) = 0;

 protected:
  ~IAsynTimerEvents() = default;
};

// The third argument is pointer-wide: a posted message carries its 32-bit
// parameter (sign-extended), a sent one the address of the caller's 32-bit
// result (0 when the caller passed none).
struct IAsynMessageEvents : IUnknown {
  static constexpr IID iid = make_guid("{E0913DE3-B289-4A4D-A244-8D90D67A4B68}");
  // The receiver owns the payload from here on.
  virtual HRESULT OnMessage(int32_t type, void* payload, intptr_t parameter) = 0;
  // A posted message that will never be delivered; its owner frees the payload.
  virtual HRESULT OnMessageRelease(int32_t type, void* payload, intptr_t parameter) = 0;

 protected:
  ~IAsynMessageEvents() = default;
};

struct IAsynFrame : IUnknown {
  static constexpr IID iid = make_guid("{FF350499-441C-40BF-A40A-88A7E3FCEAE8}");
  virtual HRESULT AttachFrameEvents(IAsynFrameEvents* sink) = 0;
  virtual HRESULT DetachFrameEvents(IAsynFrameEvents* sink) = 0;
  // Setting a running (sink, id) again restarts it with the new period.
  virtual HRESULT SetTimer(IAsynTimerEvents* sink, uint32_t id, uint32_t milliseconds, int32_t repeat) = 0;
  virtual HRESULT KillTimer(IAsynTimerEvents* sink, uint32_t id) = 0;
  virtual HRESULT KillAllTimers(IAsynTimerEvents* sink) = 0;
  virtual HRESULT AttachMessageEvents(IAsynMessageEvents* sink) = 0;
  virtual HRESULT DetachMessageEvents(IAsynMessageEvents* sink) = 0;
  virtual HRESULT PostAsynMessage(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t parameter) = 0;
  virtual HRESULT SendAsynMessage(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result) = 0;
  // S_OK on the frame thread, S_FALSE elsewhere.
  virtual HRESULT IsInFrameThread() = 0;

 protected:
  ~IAsynFrame() = default;
};
