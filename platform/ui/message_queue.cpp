/*
 * Gives each thread a Win32-style message queue, created on first use and closed by a thread_local
 * holder when the thread ends. Other threads add posted or sent messages under the queue's mutex,
 * set its signalled flag and notify it; the owner takes them out through one retrieval routine
 * that also makes up quit, paint and timer messages from the queue's state. Message loops, hooks
 * and dispatch are built on that routine. A thread waiting for a reply keeps serving messages sent
 * to it. Queue locks are released before window procedures, handlers or the window table are used.
 */
#include "platform/ui/message_queue.h"

#include <atomic>
#include <chrono>
#include <map>
#include <unordered_map>

#include "platform/sync.h"
#include "platform/ui/internal.h"

namespace ui {

using detail::sent_record;
using detail::thread_queue;
using detail::timer_rec;

// ---- time -------------------------------------------------------------------

namespace {
std::mutex& time_mutex() {
  static std::mutex m;
  return m;
}
time_source& installed_time() {
  static time_source s;
  return s;
}
// Lets now_ms skip the mutex while no source is installed, and tells the timer wait that real time
// says nothing about when a timer falls due.
std::atomic<bool> g_fake_time{false};

uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Milliseconds left until `deadline`, rounded up (at least 1); 0 once it has passed.
uint32_t ms_left(std::chrono::steady_clock::time_point deadline) {
  // The extra millisecond keeps 0 free to mean "passed": 0.4 ms left is cut to 0 and answered as
  // 1, 2.5 ms as 3, so a wait never ends just short of its deadline.
  auto now = std::chrono::steady_clock::now();
  if (now >= deadline) return 0;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
}
}  // namespace

uint64_t now_ms() {
  if (!g_fake_time.load(std::memory_order_relaxed)) return steady_ms();
  // The source runs under this mutex, so it must not call now_ms or set_time_source. It is tested
  // again because it may have been removed since the flag was read.
  std::lock_guard<std::mutex> g(time_mutex());
  return installed_time() ? installed_time()() : steady_ms();
}

void set_time_source(time_source source) {
  {
    std::lock_guard<std::mutex> g(time_mutex());
    g_fake_time = static_cast<bool>(source);
    installed_time() = std::move(source);
  }
  // Called with time_mutex released: this locks each queue, while retrieval reads the clock with
  // its queue locked, and holding both in the opposite order could deadlock.
  notify_time_changed();
}

struct fake_clock::state {
  std::atomic<uint64_t> now;
};

fake_clock::fake_clock(uint64_t start_ms) : state_(new state) {
  state_->now = start_ms;
  state* s = state_;
  set_time_source([s] { return s->now.load(); });
}

fake_clock::~fake_clock() {
  // The source must go before the state it reads. As now_ms calls it under time_mutex, no thread
  // can still be inside it once this returns.
  set_time_source(nullptr);
  delete state_;
}

// Waking the queues makes sleeping threads look at their timers again. A jump gives one tick per
// timer: with a 100 ms timer set at 0, advance(250) makes it due once, and if taken then it is
// next due at 350.
void fake_clock::advance(uint64_t ms) {
  state_->now += ms;
  notify_time_changed();
}

uint64_t fake_clock::now() const { return state_->now.load(); }

// ---- queue registry -----------------------------------------------------------

namespace detail {

namespace {
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
// Holds weak references, so that the registry does not keep a queue alive after its thread. The
// map is never freed, so threads that end during process exit can still use it.
std::unordered_map<uint32_t, std::weak_ptr<thread_queue>>& registry() {
  static auto* r = new std::unordered_map<uint32_t, std::weak_ptr<thread_queue>>;
  return *r;
}

void finish_queue(const std::shared_ptr<thread_queue>& q);

// Ends the thread's queue with the thread: later posts fail, waiting senders
// are released, undelivered payloads go to the orphan handler.
struct queue_holder {
  std::shared_ptr<thread_queue> q;
  ~queue_holder() {
    if (q) finish_queue(q);
  }
};
thread_local queue_holder t_queue;
}  // namespace

void thread_queue::wake() {
  {
    std::lock_guard<std::mutex> g(m);
    signalled = true;
  }
  notify();
}

// Reaches both kinds of sleeper: one on the condition variable and one inside a back end's event
// loop, which the variable cannot wake.
void thread_queue::notify() {
  cv.notify_all();
  if (custom_wake) custom_wake();
}

std::shared_ptr<thread_queue> current_queue() {
  if (!t_queue.q) {
    auto q = std::make_shared<thread_queue>();
    q->tid = platform::current_thread_id();
    {
      std::lock_guard<std::mutex> g(registry_mutex());
      registry()[q->tid] = q;
    }
    // The holder has the lasting reference; its destructor runs finish_queue at thread exit.
    t_queue.q = q;
  }
  return t_queue.q;
}

// Answers nullptr also for a running thread that has not used its queue yet, since current_queue
// is what registers it.
std::shared_ptr<thread_queue> queue_of_thread(uint32_t tid) {
  std::lock_guard<std::mutex> g(registry_mutex());
  auto it = registry().find(tid);
  if (it == registry().end()) return nullptr;
  return it->second.lock();
}

bool queue_post(const std::shared_ptr<thread_queue>& q, const MSG& m) {
  {
    std::lock_guard<std::mutex> g(q->m);
    if (!q->alive) return false;
    // Pointer motion coalesces as in Win32: only the latest position matters.
    if (m.message == WM_MOUSEMOVE && !q->posted.empty() && q->posted.back().message == WM_MOUSEMOVE &&
        q->posted.back().hwnd == m.hwnd) {
      q->posted.back() = m;
    } else {
      q->posted.push_back(m);
    }
    q->signalled = true;
  }
  q->notify();
  return true;
}

// Keeps each window in the list at most once, and wakes the thread only when a window is newly
// added.
void queue_mark_paint(const std::shared_ptr<thread_queue>& q, HWND hwnd, bool needs) {
  bool woke = false;
  {
    std::lock_guard<std::mutex> g(q->m);
    auto it = std::find(q->paint.begin(), q->paint.end(), hwnd);
    if (needs && it == q->paint.end()) {
      q->paint.push_back(hwnd);
      q->signalled = true;
      woke = true;
    } else if (!needs && it != q->paint.end()) {
      q->paint.erase(it);
    }
  }
  if (woke) q->notify();
}

void queue_kill_window_timers(const std::shared_ptr<thread_queue>& q, HWND hwnd) {
  std::lock_guard<std::mutex> g(q->m);
  std::erase_if(q->timers, [&](const timer_rec& t) { return t.hwnd == hwnd; });
}

namespace {

// Writes the result under the sender's mutex, where await_reply tests done. The record is shared,
// so an answer that comes after the sender timed out still has somewhere to go.
void reply(const std::shared_ptr<sent_record>& r, LRESULT result) {
  if (!r->want_reply || !r->sender) return;
  {
    std::lock_guard<std::mutex> g(r->sender->m);
    r->result = result;
    r->done = true;
    r->sender->signalled = true;
  }
  r->sender->notify();
}

void finish_queue(const std::shared_ptr<thread_queue>& q) {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<sent_record>> sent;
  {
    // Posting and sending test alive under this same mutex, so nothing can slip in after the swap.
    // The contents are then handled without the lock, because replies and handlers take other
    // locks.
    std::lock_guard<std::mutex> g(q->m);
    q->alive = false;
    posted.swap(q->posted);
    sent.swap(q->sent);
    q->timers.clear();
    q->paint.clear();
  }
  {
    std::lock_guard<std::mutex> g(registry_mutex());
    auto it = registry().find(q->tid);
    // Erases the entry only if it is still this queue's, in case the thread id has been registered
    // again.
    if (it != registry().end() && it->second.lock() == q) registry().erase(it);
  }
  // Releases the waiting senders with the result 0; to them the send counts as answered.
  for (auto& r : sent) reply(r, 0);
  forget_thread_windows(q);
  if (q->orphan)
    for (auto& m : posted)
      if (m.message != WM_QUIT) q->orphan(m);
  // These functions may own captured objects, so they are dropped here and not whenever the last
  // reference to the queue goes.
  q->orphan = nullptr;
  q->hooks.clear();
  q->custom_wait = nullptr;
  q->custom_wake = nullptr;
}

// Services every message sent to this thread; answers how many.
int service_sent(const std::shared_ptr<thread_queue>& q) {
  int n = 0;
  for (;;) {
    std::shared_ptr<sent_record> r;
    {
      std::lock_guard<std::mutex> g(q->m);
      if (q->sent.empty()) return n;
      // Takes one record at a time and unlocks before the call, because the procedure may itself
      // send, post or retrieve and so come back into this queue.
      r = q->sent.front();
      q->sent.pop_front();
    }
    ++n;
    LRESULT result = 0;
    // The window may have gone while the message was queued; its sender is still answered, with 0.
    if (is_window(r->hwnd)) {
      ++q->in_send;
      result = call_window_proc(r->hwnd, r->msg, r->wp, r->lp);
      --q->in_send;
    }
    reply(r, result);
  }
}

// A window filter with its descendants, taken before the queue is locked
// (the window table is never locked inside a queue's lock).
struct msg_filter {
  HWND hwnd = nullptr;
  UINT min = 0;
  UINT max = 0;
  std::vector<HWND> family;

  msg_filter(HWND h, UINT lo, UINT hi) : hwnd(h), min(lo), max(hi) {
    if (h == nullptr || h == HWND_THREAD_ONLY) return;
    family.push_back(h);
    std::lock_guard<std::mutex> g(table_mutex());
    // The list grows as it is walked, so children, grandchildren and so on are all reached. It is
    // indexed because inserting can move the elements.
    for (size_t i = 0; i < family.size(); ++i)
      if (window_rec* w = find_rec_locked(family[i]))
        family.insert(family.end(), w->children.begin(), w->children.end());
  }

  bool matches(HWND target, UINT message) const {
    // A range of 0 to 0 means no range at all; otherwise both ends are included.
    if ((min != 0 || max != 0) && (message < min || message > max)) return false;
    if (hwnd == nullptr) return true;
    if (hwnd == HWND_THREAD_ONLY) return target == nullptr;
    return std::find(family.begin(), family.end(), target) != family.end();
  }
};

bool timer_due_locked(thread_queue& q, uint64_t now) {
  for (auto& t : q.timers)
    if (t.due <= now) return true;
  return false;
}

// Milliseconds until the next timer (INFINITE_WAIT with none, or when a fake
// clock drives time: its changes wake the queue).
uint32_t next_timer_wait_locked(thread_queue& q, uint64_t now) {
  // The queue's own timers decide how long a sleep may last. With timers due at 1200 and 1500 and
  // the time at 1000, the answer is 200; one already due gives 0.
  if (q.timers.empty() || g_fake_time.load()) return platform::INFINITE_WAIT;
  uint64_t next = UINT64_MAX;
  for (auto& t : q.timers) next = std::min(next, t.due);
  if (next <= now) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(next - now, 0x7FFFFFFF));
}

bool has_work_locked(thread_queue& q) {
  return !q.sent.empty() || !q.posted.empty() || q.quit || !q.paint.empty() || timer_due_locked(q, now_ms());
}

// Sleeps until signalled or timeout_ms passed (INFINITE_WAIT: no limit).
void sleep_on_queue(const std::shared_ptr<thread_queue>& q, std::unique_lock<std::mutex>& lk, uint32_t timeout_ms) {
  if (q->signalled) {
    q->signalled = false;
    return;
  }
  if (q->custom_wait) {
    // The back end's loop can run window code that uses this queue, so the lock cannot be held
    // across it.
    lk.unlock();
    q->custom_wait(timeout_ms);
    lk.lock();
    q->signalled = false;
    return;
  }
  if (timeout_ms == platform::INFINITE_WAIT) {
    q->cv.wait(lk, [&] { return q->signalled; });
  } else {
    q->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return q->signalled; });
  }
  q->signalled = false;
}

POINT cursor_now() {
  POINT p;
  get_cursor_pos(&p);
  return p;
}

// Looks for work in a fixed order: sent messages, posted ones, quit, paint, then timers. Paint and
// timers therefore come up only when no matching posted message is left. Sent messages are run
// here and never returned to the caller.
bool retrieve(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait) {
  auto q = current_queue();
  for (;;) {
    service_sent(q);
    msg_filter f(filter, min, max);
    std::vector<HWND> paint;
    {
      std::unique_lock<std::mutex> lk(q->m);
      // A message sent while the filter was being built is served before any posted one is taken.
      if (!q->sent.empty()) continue;
      for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!f.matches(it->hwnd, it->message)) continue;
        *out = *it;
        if (remove) q->posted.erase(it);
        lk.unlock();
        // The key state follows the messages as they are taken, not as they arrive, so a mere peek
        // leaves it alone.
        if (remove) sync_key_state(*out);
        return true;
      }
      if (q->quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quit_code), 0, static_cast<DWORD>(now_ms()), {}};
        if (remove) q->quit = false;
        return true;
      }
      // Copied so that the window table can be locked below without this queue's lock being held.
      paint = q->paint;
    }
    for (HWND h : paint) {
      bool needs = false;
      {
        std::lock_guard<std::mutex> g(table_mutex());
        window_rec* w = find_rec_locked(h);
        needs = w && w->update && is_visible_locked(w);
      }
      // A window that is gone, valid or hidden leaves the list here. One that needs painting stays
      // even when remove is set: WM_PAINT returns until its update region is cleared.
      if (!needs) {
        queue_mark_paint(q, h, false);
        continue;
      }
      if (!f.matches(h, WM_PAINT)) continue;
      *out = MSG{h, WM_PAINT, 0, 0, static_cast<DWORD>(now_ms()), cursor_now()};
      return true;
    }
    {
      std::unique_lock<std::mutex> lk(q->m);
      uint64_t now = now_ms();
      timer_rec* best = nullptr;
      for (auto& t : q->timers) {
        if (t.due > now || !f.matches(t.hwnd, WM_TIMER)) continue;
        // The timer longest overdue wins. Its due time then moves past now, so a fast timer cannot
        // keep a slower one waiting for ever.
        if (!best || t.due < best->due) best = &t;
      }
      if (best) {
        *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<DWORD>(now),
                   {}};
        // One tick however late: the next one is a full interval from now.
        if (remove) best->due = now + best->interval;
        // best points into the timer list, so everything needed from it is used before the lock
        // goes.
        lk.unlock();
        out->pt = cursor_now();
        return true;
      }
      if (!wait) return false;
      // Either may have arrived since the scan above; other arrivals have set signalled, which
      // makes the sleep return at once.
      if (!q->sent.empty() || q->quit) continue;
      sleep_on_queue(q, lk, next_timer_wait_locked(*q, now));
    }
  }
}

}  // namespace
}  // namespace detail

using detail::current_queue;

// ---- posting and sending --------------------------------------------------------

namespace {
std::shared_ptr<thread_queue> queue_of_window(HWND hwnd) {
  std::lock_guard<std::mutex> g(detail::table_mutex());
  detail::window_rec* w = detail::find_rec_locked(hwnd);
  if (!w) return nullptr;
  return w->queue;
}
}  // namespace

// A null window posts to the calling thread's own queue. False means that the window is gone or
// its thread has ended.
bool post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  std::shared_ptr<thread_queue> q = hwnd ? queue_of_window(hwnd) : current_queue();
  if (!q) return false;
  POINT pt;
  get_cursor_pos(&pt);
  return detail::queue_post(q, MSG{hwnd, msg, wp, lp, static_cast<DWORD>(now_ms()), pt});
}

bool post_thread_message(uint32_t thread_id, UINT msg, WPARAM wp, LPARAM lp) {
  auto q = detail::queue_of_thread(thread_id);
  if (!q) return false;
  POINT pt;
  get_cursor_pos(&pt);
  return detail::queue_post(q, MSG{nullptr, msg, wp, lp, static_cast<DWORD>(now_ms()), pt});
}

namespace {
// Waits for the answer of `r`, servicing messages sent to this thread.
bool await_reply(const std::shared_ptr<thread_queue>& me, const std::shared_ptr<sent_record>& r, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    detail::service_sent(me);
    std::unique_lock<std::mutex> lk(me->m);
    if (r->done) return true;
    if (!me->sent.empty()) continue;
    uint32_t wait = platform::INFINITE_WAIT;
    if (timeout_ms != platform::INFINITE_WAIT) {
      wait = ms_left(deadline);
      // The message is not withdrawn on a timeout; the target may still run it later.
      if (wait == 0) return false;
    }
    if (me->custom_wait) {
      // The back end's loop must keep running (painting); it is woken by the reply.
      detail::sleep_on_queue(me, lk, wait);
    } else if (wait == platform::INFINITE_WAIT) {
      me->cv.wait(lk, [&] { return r->done || !me->sent.empty(); });
    } else {
      me->cv.wait_for(lk, std::chrono::milliseconds(wait), [&] { return r->done || !me->sent.empty(); });
    }
  }
}

// Hands a sent message to the target's thread and wakes it; nullptr when that
// thread has ended. Without a sender nobody waits for the reply.
std::shared_ptr<sent_record> queue_sent(const std::shared_ptr<thread_queue>& target, HWND hwnd, UINT msg, WPARAM wp,
                                        LPARAM lp, std::shared_ptr<thread_queue> sender) {
  auto r = std::make_shared<sent_record>();
  r->hwnd = hwnd;
  r->msg = msg;
  r->wp = wp;
  r->lp = lp;
  r->want_reply = sender != nullptr;
  r->sender = std::move(sender);
  {
    std::lock_guard<std::mutex> g(target->m);
    // Tested under the lock that finish_queue takes to close the queue, so a record is either
    // refused here or answered there.
    if (!target->alive) return nullptr;
    target->sent.push_back(r);
    target->signalled = true;
  }
  target->notify();
  return r;
}

bool send_internal(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t timeout_ms, LRESULT* result) {
  auto target = queue_of_window(hwnd);
  if (!target) return false;
  auto me = current_queue();
  // Within one thread the procedure is called directly, with no queueing, and the timeout has no
  // effect.
  if (target == me) {
    LRESULT v = call_window_proc(hwnd, msg, wp, lp);
    if (result) *result = v;
    return true;
  }
  auto r = queue_sent(target, hwnd, msg, wp, lp, me);
  if (!r || !await_reply(me, r, timeout_ms)) return false;
  if (result) *result = r->result;
  return true;
}
}  // namespace

// A failed send answers 0, the same as a procedure that returned 0; send_message_timeout tells
// them apart.
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT v = 0;
  send_internal(hwnd, msg, wp, lp, platform::INFINITE_WAIT, &v);
  return v;
}

bool send_message_timeout(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t timeout_ms, LRESULT* result) {
  return send_internal(hwnd, msg, wp, lp, timeout_ms, result);
}

// Runs at once for a window of the calling thread. Otherwise the record has no sender, so the call
// returns without waiting and the result is dropped.
bool send_notify_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto target = queue_of_window(hwnd);
  if (!target) return false;
  if (target == current_queue()) {
    call_window_proc(hwnd, msg, wp, lp);
    return true;
  }
  return queue_sent(target, hwnd, msg, wp, lp, nullptr) != nullptr;
}

void post_quit_message(int exit_code) {
  auto q = current_queue();
  {
    std::lock_guard<std::mutex> g(q->m);
    // Quit is a flag and not a queue entry, so matching messages posted before or after it are
    // still retrieved first. A second call before it is taken replaces the exit code.
    q->quit = true;
    q->quit_code = exit_code;
    q->signalled = true;
  }
  q->notify();
}

// ---- retrieval and dispatch -------------------------------------------------------

bool get_message(MSG* msg, HWND hwnd, UINT min, UINT max) {
  detail::retrieve(msg, hwnd, min, max, true, true);
  return msg->message != WM_QUIT;
}

// Never sleeps, but still runs the messages sent to this thread. WM_QUIT counts as a message and
// answers true, unlike in get_message.
bool peek_message(MSG* msg, HWND hwnd, UINT min, UINT max, UINT flags) {
  return detail::retrieve(msg, hwnd, min, max, (flags & PM_REMOVE) != 0, false);
}

bool translate_message(const MSG*) {
  // Characters are produced by the back ends' input methods next to the key
  // messages, so there is nothing to translate.
  return false;
}

LRESULT dispatch_message(const MSG* msg) {
  // A timer with a callback bypasses the window procedure; the retrieval put the callback in
  // lParam.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    if (msg->hwnd == nullptr || is_window(msg->hwnd)) proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  if (!is_window(msg->hwnd)) {
    auto q = current_queue();
    // The window went while its message was queued. The handler gets the message so that whatever
    // its parameters carry can be released; paint and timer messages are left out.
    if (q->orphan && msg->message != WM_PAINT && msg->message != WM_TIMER) q->orphan(*msg);
    return 0;
  }
  if (msg->message != WM_PAINT) return call_window_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  uint64_t before = detail::update_generation(msg->hwnd);
  LRESULT r = call_window_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // A procedure that neither painted nor invalidated must not be asked again
  // and again.
  if (detail::update_generation(msg->hwnd) == before) validate_rect(msg->hwnd, nullptr);
  return r;
}

bool wait_message(uint32_t timeout_ms) {
  auto q = current_queue();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lk(q->m);
  for (;;) {
    if (detail::has_work_locked(*q)) return true;
    uint32_t wait = detail::next_timer_wait_locked(*q, now_ms());
    if (timeout_ms != platform::INFINITE_WAIT) {
      uint32_t left = ms_left(deadline);
      if (left == 0) return false;
      // Sleeps until the nearer of the next timer and the deadline: a timer in 50 ms with 20 ms
      // left gives 20. The loop then decides which one it was.
      wait = std::min(wait, left);
    }
    detail::sleep_on_queue(q, lk, wait);
  }
}

int service_sent_messages() { return detail::service_sent(current_queue()); }

// True only while a message queued by another thread is being run; a send within the thread calls
// the procedure directly and is not counted.
bool in_send_message() { return current_queue()->in_send > 0; }

void set_orphan_handler(orphan_handler handler) { current_queue()->orphan = std::move(handler); }

// ---- timers -------------------------------------------------------------------------

UINT_PTR set_timer(HWND hwnd, UINT_PTR id, UINT interval_ms, TIMERPROC callback) {
  auto q = current_queue();
  if (hwnd) {
    auto wq = queue_of_window(hwnd);
    // Only the window's own thread may set its timers; a window that no longer exists fails here
    // too.
    if (wq != q) return 0;
  }
  uint32_t interval = std::max<uint32_t>(interval_ms, USER_TIMER_MINIMUM);
  {
    std::lock_guard<std::mutex> g(q->m);
    // A thread timer ignores the id passed in and gets a new one, the first being 0x7FF1, so the
    // caller must keep the returned value.
    if (!hwnd) id = ++q->next_thread_timer;
    uint64_t due = now_ms() + interval;
    for (auto& t : q->timers) {
      // Setting an existing window timer again restarts it with the new interval instead of adding
      // a second one.
      if (t.hwnd == hwnd && t.id == id) {
        t.interval = interval;
        t.due = due;
        t.proc = callback;
        return id == 0 ? 1 : id;
      }
    }
    q->timers.push_back(timer_rec{hwnd, id, interval, due, callback});
  }
  return id == 0 ? 1 : id;
}

bool kill_timer(HWND hwnd, UINT_PTR id) {
  auto q = current_queue();
  std::lock_guard<std::mutex> g(q->m);
  // Ticks are made at retrieval and never stored in the queue, so none is left behind by a removed
  // timer.
  auto n = std::erase_if(q->timers, [&](const timer_rec& t) { return t.hwnd == hwnd && t.id == id; });
  return n > 0;
}

void notify_time_changed() {
  std::vector<std::shared_ptr<thread_queue>> all;
  {
    std::lock_guard<std::mutex> g(detail::registry_mutex());
    for (auto& [tid, w] : detail::registry())
      if (auto q = w.lock()) all.push_back(q);
  }
  // The copied references keep the queues alive here, and the registry is unlocked because waking
  // can call into a back end.
  for (auto& q : all) q->wake();
}

// ---- registered messages and hooks ------------------------------------------------------

UINT register_window_message(const std::u16string& name) {
  static std::mutex m;
  static std::map<std::u16string, UINT> names;
  if (name.empty()) return 0;
  std::lock_guard<std::mutex> g(m);
  auto it = names.find(name);
  if (it != names.end()) return it->second;
  // Names are never removed, so the count gives the next free number: the first name gets 0xC000,
  // the second 0xC001. Past 0xFFFF no number is left and the answer is 0.
  UINT n = 0xC000 + static_cast<UINT>(names.size());
  if (n > 0xFFFF) return 0;
  names.emplace(name, n);
  return n;
}

int add_pretranslate_hook(pretranslate_hook hook) {
  auto q = current_queue();
  int id = q->next_hook++;
  q->hooks.emplace_back(id, std::move(hook));
  return id;
}

void remove_pretranslate_hook(int id) {
  auto q = current_queue();
  std::erase_if(q->hooks, [&](const auto& h) { return h.first == id; });
}

bool run_pretranslate_hooks(MSG& msg) {
  auto q = current_queue();
  if (q->hooks.empty()) return false;
  auto hooks = q->hooks;  // a hook may add or remove hooks
  // The newest hook is asked first, and the first to answer true consumes the message. As a copy
  // is walked, a hook removed during the run is still asked this once.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (it->second(msg)) return true;
  return false;
}

int run_message_loop() {
  MSG m;
  while (get_message(&m)) {
    if (run_pretranslate_hooks(m)) continue;
    translate_message(&m);
    dispatch_message(&m);
  }
  // The message that ended the loop was WM_QUIT, whose wParam is the exit code.
  return static_cast<int>(m.wParam);
}

bool run_modal_loop(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    MSG m;
    if (peek_message(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The outer loop must end too.
        post_quit_message(static_cast<int>(m.wParam));
        return false;
      }
      if (!run_pretranslate_hooks(m)) {
        translate_message(&m);
        dispatch_message(&m);
      }
      continue;
    }
    // The peek may have run sent messages that made done true without returning anything. Without
    // this second test the thread could go to sleep with its condition already met.
    if (done()) return true;
    wait_message(platform::INFINITE_WAIT);
  }
}

bool wait_pumping(const std::function<bool()>& ready, uint32_t timeout_ms) {
  auto q = current_queue();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    detail::service_sent(q);
    MSG m;
    while (peek_message(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) dispatch_message(&m);
    // Tested before the time limit, so even a timeout of 0 asks once.
    if (ready()) return true;
    // Whoever makes `ready` true need not know this thread: look again often.
    uint32_t slice = 10;
    if (timeout_ms != platform::INFINITE_WAIT) {
      uint32_t left = ms_left(deadline);
      if (left == 0) return false;
      // With 4 ms left the sleep is at most 4, not 10, which keeps the limit from being overrun by
      // a whole slice.
      slice = std::min(slice, left);
    }
    std::unique_lock<std::mutex> lk(q->m);
    // A sent message that arrived since the start of this pass is served now, as its sender is
    // waiting.
    if (!q->sent.empty()) continue;
    detail::sleep_on_queue(q, lk, slice);
  }
}

// Asking for the id also creates the queue, so another thread can post to this one from then on.
uint32_t queue_thread_id() { return current_queue()->tid; }

}  // namespace ui
