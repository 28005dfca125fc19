// Live objects of each COM class of the plug-in, logged by the entry's
// Uninit; every counter is 0 after a clean shutdown. The two sink counters
// live with their classes (com_class/).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "netrelay/com_class/AsynIoOperationEvents.h"
#include "netrelay/com_class/AsynTimerEvents.h"

namespace netrelay {

extern std::atomic<int32_t> g_dwCommandSender;
extern std::atomic<int32_t> g_dwAsynMessageEvents;
extern std::atomic<int32_t> g_dwConnectionInfo;
extern std::atomic<int32_t> g_dwDebugConsoleObject;
extern std::atomic<int32_t> g_dwBackAgnet;
extern std::atomic<int32_t> g_dwP2pStatistic;

// "backend_agnet uninit.   g_dwCommandSender: n, g_dwAsynIoOperationEvents: n, ..."
std::string object_counters_line();

}  // namespace netrelay
