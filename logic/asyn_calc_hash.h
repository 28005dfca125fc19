// The file hashing service: MD5 and SHA-1 of a byte range of a local file
// and, when asked, the MD5 of each fixed-size part of it, computed off the
// frame thread so that it never waits for the disk while other transfers go
// on. The hashing thread reads the file once; for a range of more than one
// block, each digest runs on a thread of its own for the job, fed the same
// blocks in order, so a job takes as long as its slowest digest.
//
// One process singleton (singleton_ex<asyn_calc_hash>), made and deleted on
// the frame thread. Jobs are added and cancelled on any thread (calls from
// other threads are posted to the frame thread); listeners are only ever
// called on the frame thread. A listener has at most one job: adding a job
// replaces its earlier one without a call.
//
// The job list and the jobs' running flags are guarded by one lock, which is
// never held across a read. A running job is never freed by the frame thread
// (cancelling only clears its listener), so the hashing thread reads its
// fields without the lock.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/com_utility/singleton.h"
#include "framework/thread.h"
#include "platform/sync.h"

namespace framework {
class asyn_message_sender;
}

namespace logic {

// Part size of the MD5 list of a multipart upload.
inline constexpr uint32_t HASH_PART_SIZE = 4194304;

// Results of a job; on anything but HASH_OK the texts are empty.
enum hash_result : int32_t {
  HASH_OK = 0,
  HASH_OPEN_FAILED = 1,     // the file cannot be opened (missing, denied, in use)
  HASH_READ_FAILED = 2,     // a read failed, or the file ended before the range did
  HASH_FILE_EXCEPTION = 3,  // reading ended with an exception
};

// The owner of a hash job. Frame thread only.
class asyn_hash_listener {
 public:
  // md5: 32 lower-case hex characters; sha1: 40; part_md5_list: the parts'
  // MD5 texts joined by "," (empty without a part size or for an empty range).
  virtual void on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                            const std::string& part_md5_list) = 0;
  // The pending job was cancelled through asyn_calc_hash::cancel.
  virtual void on_hash_cancelled() = 0;

 protected:
  virtual ~asyn_hash_listener() = default;
};

struct hash_range {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// One job; the service owns it from the add until its result is delivered.
struct calc_hash_job {
  bool running = false;                    // under the service's lock
  asyn_hash_listener* listener = nullptr;  // under the lock; null once cancelled while running
  std::u16string path;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint32_t part_size = 0;  // 0: no part digests
  std::string md5;
  std::string sha1;
  std::string part_md5_list;
};

class asyn_calc_hash : public framework::singleton_ex<asyn_calc_hash>,
                       public framework::thread,
                       public framework::asyn_message_events {
 public:
  // Frame thread; the frame client's factory must exist. Starts the thread.
  asyn_calc_hash();
  // Frame thread: stops the thread (a running job ends at its next block,
  // unreported) and frees every job still listed.
  ~asyn_calc_hash() override;

  // Any thread. Hashes `length` bytes of `path` from `offset`; an empty path
  // hashes no data. Replaces the listener's earlier job.
  void add_job(asyn_hash_listener* listener, const hash_range& range, const std::u16string& path,
               uint32_t part_size);
  // Any thread. Drops the listener's job; when it had one, on_hash_cancelled
  // is called (on the frame thread) and on_hash_done never is for it.
  void cancel(asyn_hash_listener* listener);

  void on_message(int32_t type, void* payload, int32_t parameter) override;
  void on_message_release(int32_t type, void* payload, int32_t parameter) override;

  enum message : int32_t {
    MSG_ADD = 0,     // payload: add_request
    MSG_CANCEL = 1,  // payload: the listener
    MSG_DONE = 2,    // payload: the job; parameter: the hash_result
  };

 protected:
  void run() override;

 private:
  struct add_request {
    asyn_hash_listener* listener;
    hash_range range;
    std::u16string path;
    uint32_t part_size;
  };

  void handle_add(add_request* request);
  void handle_cancel(asyn_hash_listener* listener);
  void handle_done(calc_hash_job* job, int32_t result);
  // Under the lock. A running job only loses its listener; a queued one is
  // freed. False when the listener has no job.
  bool remove_listener(asyn_hash_listener* listener);
  // Hashing thread: the first queued job, now marked running; null if none.
  calc_hash_job* take_job();
  // Hashing thread. False when the stop event abandoned the job (nothing is
  // posted then).
  bool hash_file(calc_hash_job* job);
  void post_done(calc_hash_job* job, int32_t result);

  framework::asyn_message_sender* m_sender = nullptr;
  platform::critical_section m_lock;
  std::list<calc_hash_job*> m_jobs;
  platform::event m_work{false, false};
};

}  // namespace logic
