/*
 * Keeps live-object counts for the plug-in's classes and formats them, with two counters defined
 * elsewhere, into one line for the log.
 */
#include "netrelay/plugin/object_counters.h"

#include <sstream>

namespace netrelay {

std::atomic<int32_t> g_dwCommandSender{0};
std::atomic<int32_t> g_dwAsynMessageEvents{0};
std::atomic<int32_t> g_dwConnectionInfo{0};
std::atomic<int32_t> g_dwDebugConsoleObject{0};
std::atomic<int32_t> g_dwBackAgnet{0};
std::atomic<int32_t> g_dwP2pStatistic{0};

std::string object_counters_line() {
  // Counts are printed unsigned, so one decrement too many stands out: -1 appears as 4294967295.
  // Each counter is loaded separately, not as one snapshot.
  auto u = [](const std::atomic<int32_t>& c) { return static_cast<uint32_t>(c.load()); };
  std::ostringstream os;
  os << "backend_agnet uninit. " << "  g_dwCommandSender: " << u(g_dwCommandSender)
     << ", g_dwAsynIoOperationEvents: " << u(g_dwAsynIoOperationEvents)
     << ", g_dwAsynMessageEvents: " << u(g_dwAsynMessageEvents) << ", g_dwAsynTimerEvents: " << u(g_dwAsynTimerEvents)
     << ", g_dwConnectionInfo: " << u(g_dwConnectionInfo) << ", g_dwDebugConsoleObject: " << u(g_dwDebugConsoleObject)
     << ", g_dwBackAgnet: " << u(g_dwBackAgnet) << ", g_dwP2pStatistic: " << u(g_dwP2pStatistic);
  return os.str();
}

}  // namespace netrelay
