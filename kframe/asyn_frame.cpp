/*
 * Runs one thread over an Asio io_context and brings timers, queued messages and frame events to
 * it. start() launches the thread, and stop() posts the shutdown to it and joins. Timer entries
 * sit in a map by (sink, id) under timers_mu_, but their waits are armed and cancelled on the
 * frame thread only, so other threads mark an entry inactive under the lock and post the rest.
 * Queued messages are handled in rounds posted by schedule_drain().
 */
#include "kframe/asyn_frame.h"

#include <algorithm>
#include <system_error>

#include "kframe/asyn_io.h"


namespace kframe {

namespace {
// Messages per drain handler before timers and other handlers get a turn.
constexpr size_t DRAIN_BUDGET = 4096;
}  // namespace

CAsynFrame::CAsynFrame() : messages_([this] { schedule_drain(); }) {}

CAsynFrame::~CAsynFrame() {
  // Owners stop the frame before dropping it; this covers one that did not.
  if (thread_.joinable()) {
    if (in_frame_thread()) thread_.detach();
    else stop();
  }
}

bool CAsynFrame::start() {
  if (thread_.joinable()) return true;
  // The work guard keeps run() from returning while nothing is queued. It has to exist before the
  // thread does, or run() could find no work and end at once.
  work_.emplace(io_.get_executor());
  try {
    thread_ = std::thread([this] { thread_main(); });
  } catch (const std::system_error&) {
    // Without the guard the frame is as it was before the call, so start() can be tried again.
    work_.reset();
    return false;
  }
  return true;
}

void CAsynFrame::thread_main() {
  // The id is stored before the sinks run, so their calls count as coming from the frame thread:
  // SetTimer arms directly and stop() is refused.
  frame_thread_.store(std::this_thread::get_id(), std::memory_order_release);
  frame_events_.fire([](IAsynFrameEvents* s) { s->OnAfterStartAsynFrameThread(); });
  io_.run();
  // Thread ids are reused once this thread is gone.
  frame_thread_.store(std::thread::id(), std::memory_order_release);
}

HRESULT CAsynFrame::stop() {
  if (in_frame_thread()) return E_ACCESSDENIED;
  if (!thread_.joinable()) return S_FALSE;
  // The shutdown waits its turn behind handlers already posted. S_FALSE above means there is no
  // thread to stop.
  asio::post(io_, [this] { shutdown_on_frame_thread(); });
  thread_.join();
  return S_OK;
}

// The sinks are told first, while messages, sockets and timers still work. The work guard goes
// last, since run() may end once nothing is pending.
void CAsynFrame::shutdown_on_frame_thread() {
  frame_events_.fire([](IAsynFrameEvents* s) { s->OnBeforeStopAsynFrameThread(); });
  messages_.close();
  {
    // Their cancelled waits complete (with an error) before run() returns.
    std::lock_guard<std::recursive_mutex> g(io_mu_);
    io_closed_ = true;
    // Closing one object may destroy another, whose destructor erases it from the set on this same
    // thread. So the loop walks a copy and skips pointers no longer in the set.
    std::vector<io_object*> objects(io_objects_.begin(), io_objects_.end());
    for (io_object* o : objects)
      if (io_objects_.count(o)) o->shutdown_io();
  }
  std::vector<timer_ptr> all;
  {
    std::lock_guard<std::mutex> g(timers_mu_);
    // Set under the lock that SetTimer takes, so no timer can slip in after this sweep.
    timers_closed_ = true;
    for (auto& [key, t] : timers_) {
      t->active = false;
      all.push_back(t);
    }
    timers_.clear();
  }
  cancel(std::move(all));
  // run() returns once the cancelled waits have come back.
  work_.reset();
}

// One round handles at most 4096 messages and then queues itself again behind the other handlers:
// 10000 messages take three rounds.
void CAsynFrame::schedule_drain() {
  asio::post(io_, [this] {
    if (messages_.drain(DRAIN_BUDGET)) schedule_drain();
  });
}

HRESULT CAsynFrame::AttachFrameEvents(IAsynFrameEvents* sink) { return frame_events_.AttachEvents(sink); }
HRESULT CAsynFrame::DetachFrameEvents(IAsynFrameEvents* sink) { return frame_events_.DetachEvents(sink); }

// Sets a timer or replaces the one with the same sink and id. The old entry turns inactive under
// the lock, so it stays silent even if its wait has already run out.
HRESULT CAsynFrame::SetTimer(IAsynTimerEvents* sink, uint32_t id, uint32_t milliseconds, int32_t repeat) {
  if (!sink) return E_POINTER;
  // The frame client refuses 0; a repeating 0 here would only spin the thread.
  auto t = std::make_shared<timer_entry>(io_, sink, id, std::max<uint32_t>(milliseconds, 1), repeat != 0);
  timer_ptr old;
  {
    std::lock_guard<std::mutex> g(timers_mu_);
    if (timers_closed_) return E_UNEXPECTED;
    timer_ptr& slot = timers_[timer_key(sink, id)];
    old = std::move(slot);
    if (old) old->active = false;
    slot = t;
  }
  if (old) {
    // fired() copies the sink under this lock, so clearing it needs the lock too.
    std::lock_guard<std::mutex> g(timers_mu_);
    old->sink.reset();
  }
  if (in_frame_thread()) {
    if (old) old->timer.cancel();
    arm(t);
  } else {
    asio::post(io_, [this, t, old] {
      if (old) old->timer.cancel();
      bool active;
      {
        // The timer may have been killed before this handler got its turn. A kill after this check
        // is still caught in fired().
        std::lock_guard<std::mutex> g(timers_mu_);
        active = t->active;
      }
      if (active) arm(t);
    });
  }
  return S_OK;
}

void CAsynFrame::arm(const timer_ptr& t) {
  t->timer.expires_after(t->period);
  t->timer.async_wait([this, t](const std::error_code& ec) { fired(t, ec); });
}

// A cancelled wait arrives with an error, but one that ran out just before the cancel does not, so
// the active flag decides. The sink is called without the lock, because OnTimer may set or kill
// timers and the mutex is not recursive.
void CAsynFrame::fired(const timer_ptr& t, const std::error_code& ec) {
  if (ec) return;
  com_ptr<IAsynTimerEvents> sink;
  {
    std::lock_guard<std::mutex> g(timers_mu_);
    if (!t->active) return;
    sink = t->sink;
    if (t->repeat) {
      // Counted from the planned time, so small delays do not add up. With a period of 100, a tick
      // due at 1000 and handled at 1030 is next due at 1100; handled at 1250, it is next due at
      // 1350.
      auto next = t->timer.expiry() + t->period;
      auto now = asio::steady_timer::clock_type::now();
      // A late tick does not make up for the periods it missed.
      t->timer.expires_at(next > now ? next : now + t->period);
      t->timer.async_wait([this, t](const std::error_code& e) { fired(t, e); });
    } else {
      t->active = false;
      auto it = timers_.find(timer_key(t->sink.get(), t->id));
      if (it != timers_.end() && it->second == t) timers_.erase(it);
      t->sink.reset();  // dropped below, after the call
    }
  }
  sink->OnTimer(t->id);
}

void CAsynFrame::cancel(std::vector<timer_ptr> timers) {
  if (timers.empty()) return;
  // The sinks go now, not when the cancelled waits come back: their module
  // may be unloaded right after the kill returns.
  {
    // Declared outside the locked block, so the references drop after the unlock: a sink's
    // destructor may call back into the timer methods.
    std::vector<com_ptr<IAsynTimerEvents>> sinks;
    {
      std::lock_guard<std::mutex> g(timers_mu_);
      for (auto& t : timers) sinks.push_back(std::move(t->sink));
    }
  }
  if (in_frame_thread()) {
    for (auto& t : timers) t->timer.cancel();
    return;
  }
  asio::post(io_, [timers = std::move(timers)] {
    for (auto& t : timers) t->timer.cancel();
  });
}

HRESULT CAsynFrame::KillTimer(IAsynTimerEvents* sink, uint32_t id) {
  std::vector<timer_ptr> killed;
  {
    std::lock_guard<std::mutex> g(timers_mu_);
    auto it = timers_.find(timer_key(sink, id));
    if (it == timers_.end()) return S_OK;
    it->second->active = false;
    killed.push_back(std::move(it->second));
    timers_.erase(it);
  }
  cancel(std::move(killed));
  return S_OK;
}

// Keys sort by sink and then by id, so (sink, 0) is the lowest key a sink can have and its timers
// follow in one run.
HRESULT CAsynFrame::KillAllTimers(IAsynTimerEvents* sink) {
  std::vector<timer_ptr> killed;
  {
    std::lock_guard<std::mutex> g(timers_mu_);
    auto it = timers_.lower_bound(timer_key(sink, 0));
    while (it != timers_.end() && it->first.first == sink) {
      it->second->active = false;
      killed.push_back(std::move(it->second));
      it = timers_.erase(it);
    }
  }
  cancel(std::move(killed));
  return S_OK;
}

HRESULT CAsynFrame::AttachMessageEvents(IAsynMessageEvents* sink) { return messages_.attach(sink); }
HRESULT CAsynFrame::DetachMessageEvents(IAsynMessageEvents* sink) { return messages_.detach(sink); }

HRESULT CAsynFrame::PostAsynMessage(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t parameter) {
  return messages_.post(sink, type, payload, parameter);
}

// A sender on the frame thread takes the direct way, because queued messages are handled by that
// very thread.
HRESULT CAsynFrame::SendAsynMessage(IAsynMessageEvents* sink, int32_t type, void* payload, int32_t* result) {
  if (in_frame_thread()) return messages_.send_direct(sink, type, payload, result);
  return messages_.send_queued(sink, type, payload, result);
}

HRESULT CAsynFrame::IsInFrameThread() { return in_frame_thread() ? S_OK : S_FALSE; }

HRESULT CAsynFrame::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IAsynFrame::iid) {
    *ppv = static_cast<IAsynFrame*>(this);
    AddRef();
    return S_OK;
  }
  return framework::com_object<IAsynIoFrame>::QueryInterface(riid, ppv);
}

// The set holds plain pointers without references. Sockets and resolvers add themselves when built
// and remove themselves when destroyed.
void CAsynFrame::add_io(io_object* o) {
  std::lock_guard<std::recursive_mutex> g(io_mu_);
  io_objects_.insert(o);
}

void CAsynFrame::remove_io(io_object* o) {
  std::lock_guard<std::recursive_mutex> g(io_mu_);
  io_objects_.erase(o);
}

HRESULT CAsynFrame::CreateIoOperation(IAsynIoOperationEvents* sink, IAsynIoOperation** operation) {
  if (!operation) return E_POINTER;
  *operation = new CAsynIoOperation(sink);
  return S_OK;
}

HRESULT CAsynFrame::CreateTcpSocket(IAsynTcpSocket** socket) {
  if (!socket) return E_POINTER;
  *socket = new CAsynTcpSocket(this);
  return S_OK;
}

HRESULT CAsynFrame::CreateUdpSocket(IAsynUdpSocket** socket) {
  if (!socket) return E_POINTER;
  *socket = new CAsynUdpSocket(this);
  return S_OK;
}

HRESULT CAsynFrame::CreateDnsResolver(IAsynDnsResolver** resolver) {
  if (!resolver) return E_POINTER;
  *resolver = new CAsynDnsResolver(this);
  return S_OK;
}

HRESULT CAsynFrame::CreateProxySocket(IAsynTcpSocket* socket, int32_t kind, tagSTRING host, uint16_t port,
                                      tagSTRING user, tagSTRING password, IAsynTcpSocket** proxy) {
  if (!proxy) return E_POINTER;
  *proxy = nullptr;
  if (kind != ASYN_PROXY_SOCKS5) return E_NOTIMPL;
  // Null for a socket of a foreign class. A socket of another frame is refused as well, since its
  // handlers run on another thread.
  com_ptr<CAsynTcpSocket> tcp = CAsynTcpSocket::from(socket);
  // The proxy drives the plain socket's Asio object directly.
  if (!tcp || tcp->frame() != this) return E_INVALIDARG;
  *proxy = new CAsynSocks5Socket(tcp, host.str(), port, user.str(), password.str());
  return S_OK;
}

}  // namespace kframe
