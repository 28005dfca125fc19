/*
 * Links a plain receiver to a reference-counted sink that the frame can hold. The receiver's
 * constructor makes the sink and points it back at itself; the frame then calls the sink, which
 * forwards to the receiver's virtual methods.
 */
#include "framework/asyn_frame/asyn_message_events.h"

#include <cstddef>

#include "framework/asyn_frame/base_com_factory.h"
#include "framework/assert.h"
#include "platform/module_lock.h"

namespace framework {

asyn_message_events::asyn_message_events() {
  BaseComFactory::Instance();
  CAsynMessageEvents* message_events_ptr = new CAsynMessageEvents();
  BRISKEN_ASSERT(NULL != message_events_ptr, "AsynMessageEvents", __LINE__);
  message_events_ptr->SetMessageEvents(this);
  // The sink starts with one reference and this adds a second; the Release below drops the first,
  // leaving the one that m_message_events owns until the destructor.
  message_events_ptr->QueryInterface(IAsynMessageEvents::iid, reinterpret_cast<void**>(&m_message_events));
  message_events_ptr->Release();
}

asyn_message_events::~asyn_message_events() {
  if (m_message_events) m_message_events->Release();
}

// Each living sink holds one module lock, given back when it is deleted.
CAsynMessageEvents::CAsynMessageEvents() { platform::module_lock(); }
CAsynMessageEvents::~CAsynMessageEvents() { platform::module_unlock(); }

HRESULT CAsynMessageEvents::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IAsynMessageEvents::iid) return E_NOINTERFACE;
  *ppv = static_cast<IAsynMessageEvents*>(this);
  AddRef();
  return S_OK;
}

ULONG CAsynMessageEvents::AddRef() { return ++m_dwRef; }

ULONG CAsynMessageEvents::Release() {
  // The count is kept in a local because the member is gone after the delete.
  ULONG n = --m_dwRef;
  if (n == 0) delete this;
  return n;
}

HRESULT CAsynMessageEvents::OnMessage(int32_t type, void* payload, intptr_t parameter) {
  BRISKEN_ASSERT(NULL != m_message_events_ptr, "AsynMessageEvents", __LINE__);
  m_message_events_ptr->on_message(type, payload, static_cast<int32_t>(parameter));
  return S_OK;
}

HRESULT CAsynMessageEvents::OnMessageRelease(int32_t type, void* payload, intptr_t parameter) {
  // Unlike OnMessage, a sink without a receiver is accepted here and does nothing.
  if (m_message_events_ptr) m_message_events_ptr->on_message_release(type, payload, static_cast<int32_t>(parameter));
  return S_OK;
}

}  // namespace framework
