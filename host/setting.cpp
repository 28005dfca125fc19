/*
 * Gives typed access to a shared store that holds every value as text, and reports changes in
 * section "env" to attached listeners. A setter turns its value into text, stores it and compares
 * the value with the previous one the store answers. A difference becomes a heap record that goes
 * through the attached frame's messages to OnMessage, which fires the events and frees the record.
 * With no frame attached the value is still stored, but no event follows.
 */
#include "host/setting.h"

#include "host/host_text.h"
#include "platform/module_lock.h"

namespace host {

std::atomic<uint32_t> g_frame_thread_id{0};

namespace {

// The length counts bytes, so no terminator is needed; a null pointer or a length of zero or less
// gives the empty text.
std::string text_of(int32_t length, const char* text) {
  return length > 0 && text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

setting_store::key_type key_of(int32_t section_length, const char* section, int32_t key_length, const char* key) {
  return {text_of(section_length, section), text_of(key_length, key)};
}

int32_t bool_of(const std::string& text) { return string_to_long(text) != 0 ? 1 : 0; }


}  // namespace

// Counted for as long as the object lives, so that DllCanUnloadNow answers S_FALSE meanwhile.
CSetting::CSetting() { platform::module_lock(); }

CSetting::~CSetting() {
  // Detached here, while virtual calls still reach this class: the frame may call OnMessageRelease
  // for changes it has queued.
  AttachFrame(nullptr);
  platform::module_unlock();
}

HRESULT CSetting::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both accepted ids lead to the same ISetting base pointer; IAsynMessageEvents is implemented
  // but not handed out here.
  if (riid != IID_IUnknown && riid != ISetting::iid) return E_NOINTERFACE;
  *ppv = static_cast<ISetting*>(this);
  AddRef();
  return S_OK;
}

ULONG CSetting::AddRef() { return ++m_ref; }

ULONG CSetting::Release() {
  // The count is copied because m_ref no longer exists after the delete.
  const ULONG n = --m_ref;
  if (n == 0) delete this;
  return n;
}

template <class T, class Parse>
HRESULT CSetting::read(const setting_store::key_type& k, T* value, Parse parse) {
  if (!value) return E_POINTER;
  const std::optional<std::string> text = m_store->get(k);
  if (!text) return E_FAIL;  // the output stays as it was
  *value = parse(*text);
  return S_OK;
}

template <class Fill>
void CSetting::post_if_changed(const setting_store::key_type& k, int32_t kind, bool changed, Fill fill) {
  // Only section "env", spelled exactly so, raises events.
  if (!changed || k.first != "env") return;
  auto* change = new setting_change();
  change->kind = kind;
  change->section = k.first;
  change->key = k.second;
  fill(*change);
  post(change);
}

HRESULT CSetting::SetInt64(int32_t section_length, const char* section, int32_t key_length, const char* key,
                           int64_t value) {
  const auto k = key_of(section_length, section, key_length, key);
  // The store answers the new text itself when its runtime layer did not hold the key yet, so such
  // a first write raises no event. A later write of 7 over 5 gives previous 5 and posts a record.
  const int64_t previous = string_to_int64(m_store->set(k, int64_to_string(value)));
  post_if_changed(k, setting_change::int64, previous != value, [&](setting_change& c) {
    c.previous_int64 = previous;
    c.new_int64 = value;
  });
  return S_OK;
}

HRESULT CSetting::GetInt64(int32_t section_length, const char* section, int32_t key_length, const char* key,
                           int64_t* value) {
  return read(key_of(section_length, section, key_length, key), value, string_to_int64);
}

HRESULT CSetting::SetBool(int32_t section_length, const char* section, int32_t key_length, const char* key,
                          int32_t value) {
  const auto k = key_of(section_length, section, key_length, key);
  const int32_t previous = bool_of(m_store->set(k, int_to_string(value)));
  post_if_changed(k, setting_change::boolean, previous != value, [&](setting_change& c) {
    c.previous_bool = previous;
    c.new_bool = value;
  });
  return S_OK;
}

HRESULT CSetting::GetBool(int32_t section_length, const char* section, int32_t key_length, const char* key,
                          int32_t* value) {
  return read(key_of(section_length, section, key_length, key), value, bool_of);
}

HRESULT CSetting::SetString(int32_t section_length, const char* section, int32_t key_length, const char* key,
                            int32_t value_length, const char* value) {
  const auto k = key_of(section_length, section, key_length, key);
  std::string text = text_of(value_length, value);
  std::string previous = m_store->set(k, text);
  // The comparison is made before the call, so the lambda may move both strings away; the store
  // already has its own copy.
  post_if_changed(k, setting_change::string, previous != text, [&](setting_change& c) {
    c.previous_string = std::move(previous);
    c.new_string = std::move(text);
  });
  return S_OK;
}

HRESULT CSetting::GetString(int32_t section_length, const char* section, int32_t key_length, const char* key,
                            IStringSetter* sink) {
  if (!sink) return E_POINTER;
  // The store answers a copy and has released its lock by now, so the sink may call back into the
  // settings and its text cannot change under it.
  auto text = m_store->get(key_of(section_length, section, key_length, key));
  if (!text) return E_FAIL;
  sink->SetString(static_cast<int32_t>(text->size()), text->data());
  return S_OK;
}

void CSetting::post(setting_change* change) {
  com_ptr<IAsynFrame> frame;
  {
    // The lock covers only the copying of the pointer; the counted reference keeps the frame alive
    // while the post runs outside the lock.
    framework::mutex_guard g(m_frame_lock);
    frame = m_frame;
  }
  // A successful post hands the record over, to be freed in OnMessage or OnMessageRelease;
  // otherwise it is freed here.
  if (!frame || FAILED(frame->PostAsynMessage(this, 0, change, 0))) delete change;
}

HRESULT CSetting::OnMessage(int32_t type, void* payload, intptr_t parameter) {
  const uint32_t frame_thread = g_frame_thread_id.load(std::memory_order_acquire);
  // A call from another thread is turned away before the payload is read or freed. While the id is
  // still 0, no thread is refused.
  if (frame_thread != 0 && frame_thread != platform::current_thread_id()) return E_ACCESSDENIED;
  auto* c = static_cast<setting_change*>(payload);
  if (c) {
    const auto section_length = static_cast<int32_t>(c->section.size());
    const auto key_length = static_cast<int32_t>(c->key.size());
    // The sinks get pointers into the record, which is freed right after the firing, so a sink
    // must copy what it wants to keep.
    fire([&](ISettingEvents* sink) {
      switch (c->kind) {
        case setting_change::boolean:
          sink->OnBoolChanged(section_length, c->section.data(), key_length, c->key.data(), c->previous_bool,
                              c->new_bool);
          break;
        case setting_change::int64:
          sink->OnInt64Changed(section_length, c->section.data(), key_length, c->key.data(), c->previous_int64,
                               c->new_int64);
          break;
        default:
          sink->OnStringChanged(section_length, c->section.data(), key_length, c->key.data(),
                                static_cast<int32_t>(c->previous_string.size()), c->previous_string.data(),
                                static_cast<int32_t>(c->new_string.size()), c->new_string.data());
          break;
      }
    });
  }
  return OnMessageRelease(type, payload, parameter);
}

HRESULT CSetting::OnMessageRelease(int32_t, void* payload, intptr_t) {
  delete static_cast<setting_change*>(payload);
  return S_OK;
}

void CSetting::AttachFrame(IAsynFrame* frame) {
  com_ptr<IAsynFrame> old;
  {
    // The pointer is swapped under the lock, but both frames are called outside it, so a frame
    // that calls back into post does not deadlock.
    framework::mutex_guard g(m_frame_lock);
    old = m_frame;
    m_frame = frame;
  }
  // Detaching drops queued changes through OnMessageRelease.
  if (old) old->DetachMessageEvents(this);
  if (frame) frame->AttachMessageEvents(this);
}

}  // namespace host
