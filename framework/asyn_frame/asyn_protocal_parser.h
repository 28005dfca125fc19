// The parse pool: large answer texts are parsed on worker threads and the
// results handed back on the frame thread, so a big listing never stalls the
// frame.
//
// One process singleton (singleton_ex<asyn_protocal_parser>), made and
// deleted on the frame thread; parse, cancel and delivery run there too.
// A listener has at most one job: a new parse replaces the old one, and a
// replaced or cancelled job's result is freed unseen. Workers are made when
// every existing one is busy and are kept for reuse until the pool goes.
//
// Results derive from protocal_parse_output: the pool frees every result
// through its virtual destructor, after the listener's call or unseen.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/thread.h"
#include "platform/sync.h"

namespace framework {

class asyn_message_sender;

class protocal_parse_output {
 public:
  virtual ~protocal_parse_output() = default;
};

// Runs on a worker over the job's own copy of the text. Sets *result to a new
// object (or leaves it null) and returns early once `cancel` is set, looking
// at it (is_set) at regular points.
using protocal_parse_function = void (*)(const std::string* text, protocal_parse_output** result,
                                         platform::event* cancel);

// The listener: whoever wants a text parsed.
class protocal_parse_result {
 public:
  // Frame thread. The result stays the pool's (null when the parse made
  // none): take over what is kept during the call.
  virtual void on_parse_result(protocal_parse_output* result) = 0;

  protocal_parse_function parse_function() const { return m_parse_function; }

 protected:
  explicit protocal_parse_result(protocal_parse_function parse) : m_parse_function(parse) {}
  virtual ~protocal_parse_result() = default;

  protocal_parse_function m_parse_function;
};

// One parse request; the pool owns it from parse until its delivery.
struct protocal_parse_job {
  protocal_parse_job(protocal_parse_result* l, protocal_parse_function p, std::string t)
      : listener(l), parse(p), text(std::move(t)) {}
  protocal_parse_job(const protocal_parse_job&) = delete;
  protocal_parse_job& operator=(const protocal_parse_job&) = delete;
  ~protocal_parse_job() { delete result; }

  protocal_parse_result* listener;  // never dereferenced once its map entry is gone
  protocal_parse_function parse;
  std::string text;
  protocal_parse_output* result = nullptr;
};

class asyn_protocal_parser;

class protocal_parse_thread : public thread {
 public:
  explicit protocal_parse_thread(asyn_protocal_parser* owner) : m_owner(owner) {}

 protected:
  void run() override;

 private:
  friend class asyn_protocal_parser;

  asyn_protocal_parser* m_owner;
  // Set by the frame thread before the wake, cleared by the worker after the
  // post; the frame thread compares it when cancelling.
  std::atomic<protocal_parse_job*> m_job{nullptr};
  // Fresh for every job, so a late signal meant for an old job cannot stop
  // the next one. Replaced by the frame thread only while the worker is idle.
  std::unique_ptr<platform::event> m_cancel;
  platform::event m_wake{false, false};
  // Cleared by the frame thread at hand-over, set by the worker once it no
  // longer touches the job.
  std::atomic<bool> m_idle{true};
};

class asyn_protocal_parser : public asyn_message_events {
 public:
  // Frame thread; the frame client's factory must exist.
  asyn_protocal_parser();
  // Frame thread: stops every worker (running parses are told to cancel)
  // and frees every job still held.
  ~asyn_protocal_parser() override;

  // Frame thread: parses `text` for the listener, replacing any job it has.
  void parse(protocal_parse_result* listener, std::string text);
  // Frame thread: the listener's job, if any, is dropped and its worker told
  // to stop early; the listener is not called for it.
  void cancel(protocal_parse_result* listener);

  void on_message(int32_t type, void* payload, int32_t parameter) override;
  void on_message_release(int32_t type, void* payload, int32_t parameter) override;

  static constexpr int32_t MSG_JOB_DONE = 0;

 private:
  friend class protocal_parse_thread;

  // Worker thread: hands the finished job to the frame thread.
  void post_finished(protocal_parse_job* job);
  // Drops the job's map entry if it still has one.
  void forget(protocal_parse_job* job);

  std::vector<protocal_parse_thread*> m_workers;
  std::map<protocal_parse_result*, protocal_parse_job*> m_jobs;
  asyn_message_sender* m_sender = nullptr;
  // Jobs whose post failed (the frame has ended): freed with the pool.
  std::mutex m_undelivered_lock;
  std::vector<protocal_parse_job*> m_undelivered;
};

}  // namespace framework
