// Plain objects receive frame messages by deriving from asyn_message_events;
// CAsynMessageEvents is the COM sink that the frame calls on their behalf.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/interfaces/frame_interfaces.h"

namespace framework {

class CAsynMessageEvents;

class asyn_message_events {
 public:
  // The frame client's factory must exist already.
  asyn_message_events();
  asyn_message_events(const asyn_message_events&) = delete;
  asyn_message_events& operator=(const asyn_message_events&) = delete;
  virtual ~asyn_message_events();

  // On the frame thread; the receiver owns the payload from here on.
  virtual void on_message(int32_t type, void* payload, int32_t parameter) {}
  // A posted message that will not be delivered; frees what on_message would.
  virtual void on_message_release(int32_t type, void* payload, int32_t parameter) {}

  IAsynMessageEvents* message_sink() const { return m_message_events; }

 private:
  IAsynMessageEvents* m_message_events = nullptr;  // one reference
};

class CAsynMessageEvents : public IAsynMessageEvents {
 public:
  CAsynMessageEvents();
  CAsynMessageEvents(const CAsynMessageEvents&) = delete;
  CAsynMessageEvents& operator=(const CAsynMessageEvents&) = delete;

  // Set once, right after creation.
  void SetMessageEvents(asyn_message_events* events) { m_message_events_ptr = events; }

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnMessage(int32_t type, void* payload, intptr_t parameter) override;
  HRESULT OnMessageRelease(int32_t type, void* payload, intptr_t parameter) override;

 private:
  virtual ~CAsynMessageEvents();
  std::atomic<ULONG> m_dwRef{1};
  asyn_message_events* m_message_events_ptr = nullptr;
};

}  // namespace framework
