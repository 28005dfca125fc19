/*
 * Runs look-ups on a worker thread that shares one locked block with the window's side. Start
 * makes a fresh block for each thread, Note overwrites the state the next answer is compared with,
 * and Stop raises a flag and waits for the worker to report its end.
 */
#include "client/mainwnd/network_monitor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/ui/message_queue.h"

namespace client {

struct network_monitor::shared {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  // Lets Stop wait with a limit, which joining a std::thread does not offer.
  bool ended = false;
  bool known = true;  // the state the window shows
  uint64_t probes = 0;
};

bool network_monitor::Start(ui::HWND target, UINT message, std::string host, resolver resolve, bool online,
                            uint32_t period_ms) {
  if (!target || m_thread.joinable()) return false;
  m_shared = std::make_shared<shared>();
  m_shared->known = online;
  if (!resolve) resolve = [](const std::string&) { return false; };
  m_thread = std::thread([s = m_shared, target, message, host = std::move(host), resolve = std::move(resolve),
                          period_ms] {
    std::unique_lock<std::mutex> guard(s->lock);
    while (!s->stop) {
      // The look-up runs unlocked, so Note and Stop need not wait for it.
      guard.unlock();
      // No host set: nothing can be reached.
      const bool resolved = !host.empty() && resolve(host);
      guard.lock();
      ++s->probes;
      // A Stop during the look-up ends the loop here, before a message is posted.
      if (s->stop) break;
      // With known true, a first failed look-up posts 0 and a second posts nothing.
      if (resolved != s->known) {
        s->known = resolved;
        ui::post_message(target, message, resolved ? 1 : 0, 0);
      }
      s->wake.wait_for(guard, std::chrono::milliseconds(period_ms), [&] { return s->stop; });
    }
    s->ended = true;
    s->wake.notify_all();
  });
  return true;
}

void network_monitor::Note(bool online) {
  if (!m_shared) return;
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->known = online;
}

bool network_monitor::Stop(uint32_t limit_ms) {
  if (!m_thread.joinable()) return true;
  std::unique_lock<std::mutex> guard(m_shared->lock);
  m_shared->stop = true;
  m_shared->wake.notify_all();
  const bool ended =
      m_shared->wake.wait_for(guard, std::chrono::milliseconds(limit_ms), [&] { return m_shared->ended; });
  guard.unlock();
  // This join is short: ended is set just before the thread returns.
  if (ended) m_thread.join();
  else m_thread.detach();
  return ended;
}

uint64_t network_monitor::Probes() const {
  if (!m_shared) return 0;
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->probes;
}

}  // namespace client
