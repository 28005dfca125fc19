// The client's binding to the component host: "kdm.so" is loaded from the
// program's folder, started (it starts the frame and the logic), and asked
// for the logic object, the logic's database object and the settings object;
// the client's event sink is attached to the logic. CNimboMgr wraps the logic
// object for the rest of the client.
//
// The binding is counted: the first acquire loads, the release that takes
// the count to 0 unloads (newest first, the host stopped before the library
// is freed). The library is freed only when its DllCanUnloadNow exists and
// answers S_OK; otherwise it stays loaded and is forgotten.
//
// A missing object leaves its pointer empty: the wrappers then answer false.
// Acquire and release run on the user-interface thread; the wrappers are
// called between them from any thread.
#pragma once

#include <cstdint>

#include "framework/interfaces/host_interfaces.h"
#include "logic/logic_interfaces.h"

namespace client {

class NimboLogicEvents;
class nimbo_db_holder;

// The binding's token; only its life matters.
class DownloadService {
 public:
  virtual ~DownloadService() = default;
};

void AcquireHostBinding();
// Also releases the statistics client's objects with the last release.
int ReleaseHostBinding();
// The binding's use count.
int32_t HostBindingCount();

// 0 when the library loaded, -1 when it did not (nothing is then held).
int load_component_host();
// Nonzero when the library was freed; 0 when there was none or it may not be
// unloaded yet.
int unload_component_host();

// What the binding holds; null when absent or not bound. No reference is
// added: valid until the binding is released.
IDownloadLib* bound_host();
INimboLogic* bound_logic();
ISetting* bound_setting();
nimbo_db_holder* bound_database();
NimboLogicEvents* bound_event_sink();

}  // namespace client
