// The network check's writer thread: pings the host of each finished record
// (one ping per host and check) and appends the record to the report, in
// the order the records were handed over, so that neither a ping nor a disk
// write ever waits on the frame thread. A record of a check that has ended
// is dropped; a ping under way for it is killed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/thread.h"
#include "logic/debug/detect_content_mgr.h"
#include "logic/debug/detect_doc.h"
#include "platform/sync.h"

namespace logic {

class detect_writer : public framework::thread, public framework::asyn_message_events {
 public:
  class listener {
   public:
    // Frame thread: every record handed over before the mark is written.
    virtual void on_records_written(uint32_t opening) = 0;

   protected:
    virtual ~listener() = default;
  };

  // Frame thread; the frame client's factory must exist. Starts the thread.
  detect_writer(detect_doc* doc, listener* l);
  // Frame thread: kills a ping under way and waits for the thread.
  ~detect_writer() override;

  // Frame thread. A new check writing into the report opening `opening`,
  // pinging with `ping_program`.
  void begin(uint32_t opening, std::string ping_program);
  void add(const detect_content_mgr& record);
  // The listener hears once everything added so far is written.
  void mark();
  // Frame thread: what is left of the current check is dropped.
  void abandon();

  void on_message(int32_t type, void* payload, int32_t parameter) override;

 protected:
  void run() override;

 private:
  struct job {
    uint32_t opening;
    bool is_mark;
    detect_content_mgr record;
  };

  void push(job j);

  detect_doc* m_doc;
  listener* m_listener;
  framework::asyn_message_sender* m_sender = nullptr;
  std::mutex m_lock;  // the jobs and the ping program
  std::deque<job> m_jobs;
  std::string m_ping_program;
  std::atomic<uint32_t> m_opening{0};
  platform::event m_work{false, false};
  // Writer thread only.
  std::map<std::string, std::string> m_pings;
  uint32_t m_pings_opening = 0;
};

}  // namespace logic
