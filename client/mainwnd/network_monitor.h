// The network monitor: a thread that resolves the sign-in host every period
// and posts WM_NETWORK_STATE (wParam 1 resolved, 0 not) to a window when the
// answer differs from the last one it knows, starting from the state the
// window had when the monitor started. The window tells it of a change it
// made itself (a failed probe of a command) through Note.
//
// The thread owns copies of everything it uses (host, look-up, window
// handle), so a look-up that hangs past Stop's limit touches nothing that
// is freed; Stop wakes the sleep at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/types.h"

namespace client {

class network_monitor {
 public:
  using resolver = std::function<bool(const std::string& host)>;
  static constexpr uint32_t kPeriodMs = 10000;
  static constexpr uint32_t kStopLimitMs = 2000;

  network_monitor() = default;
  ~network_monitor() { Stop(); }
  network_monitor(const network_monitor&) = delete;
  network_monitor& operator=(const network_monitor&) = delete;

  // The first probe runs at once. A null window starts nothing.
  bool Start(ui::HWND target, UINT message, std::string host, resolver resolve, bool online,
             uint32_t period_ms = kPeriodMs);
  // The window's own state changed (posted changes are compared to it).
  void Note(bool online);
  // Stops and joins within `limit_ms`; a thread still in a look-up then is
  // left to end by itself on its own copies. True when it was joined.
  bool Stop(uint32_t limit_ms = kStopLimitMs);
  bool Running() const { return m_thread.joinable(); }
  // Probes made so far (tests).
  uint64_t Probes() const;

 private:
  struct shared;
  std::shared_ptr<shared> m_shared;
  std::thread m_thread;
};

}  // namespace client
