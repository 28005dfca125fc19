// Per-thread message queues with Win32 semantics, display-free.
//
// A thread gets its queue the first time it needs one (a post to it, a window,
// a timer, a get or peek). Retrieval order: messages sent from other threads
// are serviced first (never returned), then posted messages in order, then
// WM_QUIT once the posted messages are gone, then WM_PAINT for invalid
// windows, then WM_TIMER for due timers. Timers are not queued: a due timer
// yields one WM_TIMER however late it is, so ticks coalesce.
//
// Ownership of posted payloads: post_message answers whether the message was
// queued. The sender frees the payload only when it was not; the receiver
// frees it otherwise. A posted message whose window is gone by the time it is
// dispatched, or that is still queued when its thread ends, goes to the
// thread's orphan handler (when one is set) so the payload can be freed;
// nothing dereferences the destroyed window.
//
// send_message to a window of another thread waits for the answer while
// servicing messages sent to the waiting thread, so two threads that send to
// each other do not deadlock. Waiting loops on a UI thread must keep servicing
// sent messages and painting: use wait_pumping rather than a bare wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/types.h"

namespace ui {

// Time of the layer in milliseconds. Tests install a fake source and move it
// with advance_fake_time; queues waiting for a timer wake on every change.
using time_source = std::function<uint64_t()>;
uint64_t now_ms();
void set_time_source(time_source source);  // empty: the monotonic clock
void notify_time_changed();
// A fake clock installed for the lifetime of the object.
class fake_clock {
 public:
  explicit fake_clock(uint64_t start_ms = 1000);
  fake_clock(const fake_clock&) = delete;
  fake_clock& operator=(const fake_clock&) = delete;
  ~fake_clock();
  void advance(uint64_t ms);
  uint64_t now() const;

 private:
  struct state;
  state* state_;
};

// Posts to the window's thread; hwnd nullptr posts a thread message to the
// calling thread. False when the window does not exist (or its thread ended).
bool post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
bool post_thread_message(uint32_t thread_id, UINT msg, WPARAM wp, LPARAM lp);
// Synchronous call of the window procedure; 0 for a window that does not exist
// or goes away before answering.
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// As send_message with a time limit for a window of another thread; false on
// time-out or when the window does not exist. The message may still be handled
// after a time-out; its answer is then dropped.
bool send_message_timeout(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, uint32_t timeout_ms, LRESULT* result);
// Queues the message to the window's thread without waiting (SendNotifyMessage):
// serviced with sent messages, ahead of posted ones. Same thread: called at once.
bool send_notify_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void post_quit_message(int exit_code);

// Filters as Win32: hwnd nullptr takes any message of the thread;
// HWND_THREAD_ONLY only thread messages; a window also takes its children's.
// min == max == 0 takes every number.
bool get_message(MSG* msg, HWND hwnd = nullptr, UINT min = 0, UINT max = 0);  // false on WM_QUIT
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
bool peek_message(MSG* msg, HWND hwnd = nullptr, UINT min = 0, UINT max = 0, UINT flags = PM_REMOVE);
bool translate_message(const MSG* msg);
LRESULT dispatch_message(const MSG* msg);
// Blocks until the calling thread's queue has something to retrieve or the
// time runs out; true when something is there.
bool wait_message(uint32_t timeout_ms);
// Services sent messages without retrieving posted ones (ReplyMessage-style
// yield); answers how many were serviced.
int service_sent_messages();
// True while the calling thread is handling a message sent from another thread.
bool in_send_message();

// The calling thread's handler for posted messages that can no longer be
// delivered (window destroyed, thread ending).
using orphan_handler = std::function<void(const MSG&)>;
void set_orphan_handler(orphan_handler handler);

// Timers. hwnd must be a window of the calling thread; nullptr makes a thread
// timer whose id is chosen by the layer. With a callback, WM_TIMER is
// dispatched to it instead of the window procedure. 0 on failure.
UINT_PTR set_timer(HWND hwnd, UINT_PTR id, UINT interval_ms, TIMERPROC callback = nullptr);
bool kill_timer(HWND hwnd, UINT_PTR id);

// Registered message numbers: the same name gives the same number (0xC000..).
UINT register_window_message(const std::u16string& name);

// Pre-translate hooks of the calling thread, asked in order, newest first;
// a hook that answers true has consumed the message.
using pretranslate_hook = std::function<bool(MSG&)>;
int add_pretranslate_hook(pretranslate_hook hook);
void remove_pretranslate_hook(int id);
bool run_pretranslate_hooks(MSG& msg);

// The main loop: get, hooks, translate, dispatch until WM_QUIT; answers its code.
int run_message_loop();

// A nested loop that runs until `done` answers true after a dispatch (true)
// or WM_QUIT arrives (false; the quit is posted again for the outer loop).
bool run_modal_loop(const std::function<bool()>& done);

// Waits for `ready` up to timeout_ms while servicing sent messages and
// painting (posted messages stay queued); true when ready. For long waits on
// a UI thread (listings answered by another thread).
bool wait_pumping(const std::function<bool()>& ready, uint32_t timeout_ms);

uint32_t queue_thread_id();  // the calling thread's id as the queues know it

}  // namespace ui
