// CSetting: the host's ISetting object over the process's settings store.
// Writes to section "env" that change a value raise change events, posted to
// the frame and fired there.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/com_utility/events_raiser.h"
#include "framework/com_utility/singleton.h"
#include "framework/interfaces/frame_interfaces.h"
#include "framework/interfaces/host_interfaces.h"
#include "host/setting_store.h"

namespace host {

// The frame thread's id once it runs (0 before): events are fired there only.
extern std::atomic<uint32_t> g_frame_thread_id;

// One change of a value in section "env", posted to the frame and freed there.
struct setting_change {
  enum kind_type : int32_t { boolean = 0, int64 = 1, string = 2 };
  int32_t kind = boolean;
  std::string section;
  std::string key;
  std::string previous_string;
  std::string new_string;
  int32_t previous_bool = 0;
  int32_t new_bool = 0;
  int64_t previous_int64 = 0;
  int64_t new_int64 = 0;
};

class CSetting : public ISetting, public CEventsRaiser<ISettingEvents>, public IAsynMessageEvents {
 public:
  CSetting();
  CSetting(const CSetting&) = delete;
  CSetting& operator=(const CSetting&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT SetInt64(int32_t section_length, const char* section, int32_t key_length, const char* key,
                   int64_t value) override;
  HRESULT GetInt64(int32_t section_length, const char* section, int32_t key_length, const char* key,
                   int64_t* value) override;
  HRESULT SetBool(int32_t section_length, const char* section, int32_t key_length, const char* key,
                  int32_t value) override;
  HRESULT GetBool(int32_t section_length, const char* section, int32_t key_length, const char* key,
                  int32_t* value) override;
  HRESULT SetString(int32_t section_length, const char* section, int32_t key_length, const char* key,
                    int32_t value_length, const char* value) override;
  HRESULT GetString(int32_t section_length, const char* section, int32_t key_length, const char* key,
                    IStringSetter* sink) override;
  HRESULT AttachEvents(ISettingEvents* sink) override { return CEventsRaiser::AttachEvents(sink); }
  HRESULT DetachEvents(ISettingEvents* sink) override { return CEventsRaiser::DetachEvents(sink); }

  HRESULT OnMessage(int32_t type, void* payload, intptr_t parameter) override;
  HRESULT OnMessageRelease(int32_t type, void* payload, intptr_t parameter) override;

  // Moves the message sink to `frame` (none: detached).
  void AttachFrame(IAsynFrame* frame);

 private:
  virtual ~CSetting();
  // A value read from the store and converted by `parse`; E_FAIL when absent.
  template <class T, class Parse>
  HRESULT read(const setting_store::key_type& k, T* value, Parse parse);
  // Builds and posts the change record of a changed value in section "env".
  template <class Fill>
  void post_if_changed(const setting_store::key_type& k, int32_t kind, bool changed, Fill fill);
  // Posts the change when a frame is attached; frees it otherwise.
  void post(setting_change* change);

  std::atomic<ULONG> m_ref{1};
  // The store stays while any settings object is alive, even one a caller
  // keeps past its host.
  framework::singleton_ref<setting_store> m_store;
  framework::mutex m_frame_lock;
  com_ptr<IAsynFrame> m_frame;
};

}  // namespace host
