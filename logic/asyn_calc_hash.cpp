#include "logic/asyn_calc_hash.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/hash.h"
#include "framework/path_util.h"
#include "platform/file.h"

namespace logic {

namespace {

constexpr uint32_t kBlockSize = 1048576;

bool on_frame_thread() { return framework::asyn_io_frame::instance()->is_frame_thread(); }

// Closes the handle on every way out of hash_file.
struct file_closer {
  platform::file_handle h = 0;
  ~file_closer() { close(); }
  void close() {
    if (h != 0 && h != platform::INVALID_FILE_HANDLE) platform::close_file(h);
    h = 0;
  }
};

template <class H>
std::string hex_digest(H& h) {
  uint8_t digest[H::DIGEST_SIZE];
  h.final(digest);
  return framework::bytes_to_hex(digest, H::DIGEST_SIZE);
}

// The three digests of a job: the range's MD5 and SHA-1 and, with a part
// size, the parts' MD5 list.
class job_digests {
 public:
  explicit job_digests(uint32_t part_size) : m_part_size(part_size) {}

  void feed_md5(const uint8_t* data, uint32_t size) { m_md5.update(data, size); }
  void feed_sha1(const uint8_t* data, uint32_t size) { m_sha1.update(data, size); }
  // In pieces that never cross a part boundary.
  void feed_parts(const uint8_t* data, uint32_t size) {
    for (uint32_t used = 0; used < size;) {
      const auto piece = static_cast<uint32_t>(std::min<uint64_t>(size - used, m_part_size - m_part_done));
      m_part.update(data + used, piece);
      used += piece;
      m_part_done += piece;
      if (m_part_done == m_part_size) finish_part();
    }
  }
  bool has_parts() const { return m_part_size != 0; }

  void finish(std::string& md5, std::string& sha1, std::string& parts) {
    md5 = hex_digest(m_md5);
    sha1 = hex_digest(m_sha1);
    if (m_part_size != 0 && m_part_done != 0) finish_part();
    parts = std::move(m_parts);
  }

 private:
  void finish_part() {
    if (!m_parts.empty()) m_parts += ',';
    m_parts += hex_digest(m_part);
    m_part_done = 0;
  }

  uint32_t m_part_size;
  framework::md5_hasher m_md5;
  framework::sha1_hasher m_sha1;
  framework::md5_hasher m_part;
  uint64_t m_part_done = 0;  // bytes of the current part
  std::string m_parts;
};

// One reader (the hashing thread) and a thread per digest, each fed every
// block in order from a ring of blocks: the slowest digest sets the pace
// rather than the sum of the three. Without threads (a range of one block,
// or no thread to be had) the reader feeds the digests itself.
class digest_pipeline {
 public:
  static constexpr uint32_t RING = 8;

  digest_pipeline(uint32_t part_size, bool threaded) : m_digests(part_size) {
    const size_t blocks = threaded ? RING : 1;
    for (size_t i = 0; i < blocks; ++i) m_blocks.emplace_back(new uint8_t[kBlockSize]);
    if (!threaded) return;
    m_lanes = m_digests.has_parts() ? 3 : 2;
    m_threads.reserve(m_lanes);  // only starting a thread can fail below
    try {
      for (uint32_t lane = 0; lane < m_lanes; ++lane) m_threads.emplace_back([this, lane] { digest_lane(lane); });
    } catch (const std::system_error&) {
      // No thread to be had: this thread feeds every digest.
      close(true);
      m_lanes = 0;
    }
  }
  // Ends the digest threads, dropping what they had not yet taken.
  ~digest_pipeline() { close(true); }
  digest_pipeline(const digest_pipeline&) = delete;
  digest_pipeline& operator=(const digest_pipeline&) = delete;

  // Reader: the block to read the next piece into, once every digest is done
  // with what it held before.
  uint8_t* free_block() {
    if (m_threads.empty()) return m_blocks[0].get();
    std::unique_lock<std::mutex> g(m_mu);
    m_taken.wait(g, [this] { return m_published - finished_by_all() < m_blocks.size(); });
    return m_blocks[m_published % m_blocks.size()].get();
  }

  // Reader: the block from free_block holds `size` bytes.
  void publish(uint32_t size) {
    if (m_threads.empty()) {
      const uint8_t* data = m_blocks[0].get();
      m_digests.feed_md5(data, size);
      m_digests.feed_sha1(data, size);
      if (m_digests.has_parts()) m_digests.feed_parts(data, size);
      return;
    }
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_sizes[m_published % m_blocks.size()] = size;
      ++m_published;
    }
    m_ready.notify_all();
  }

  // Reader: waits for the digests to take in every block. False when one of
  // them failed (an allocation of its text).
  bool finish(std::string& md5, std::string& sha1, std::string& parts) {
    close(false);
    if (m_failed) return false;
    m_digests.finish(md5, sha1, parts);
    return true;
  }

  // The job ends without a result.
  void abandon() { close(true); }

 private:
  // Blocks every lane has finished.
  uint64_t finished_by_all() const {
    uint64_t done = m_published;
    for (uint32_t lane = 0; lane < m_lanes; ++lane) done = std::min(done, m_finished[lane]);
    return done;
  }

  void close(bool drop) {
    {
      std::lock_guard<std::mutex> g(m_mu);
      m_closed = true;
      m_dropped = m_dropped || drop;
    }
    m_ready.notify_all();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
  }

  void digest_lane(uint32_t lane) {
    for (uint64_t next = 0;; ++next) {
      const uint8_t* data;
      uint32_t size;
      {
        std::unique_lock<std::mutex> g(m_mu);
        m_ready.wait(g, [&] { return next < m_published || m_closed; });
        if (m_dropped || next >= m_published) return;
        data = m_blocks[next % m_blocks.size()].get();
        size = m_sizes[next % m_blocks.size()];
      }
      try {
        if (lane == 0) m_digests.feed_md5(data, size);
        else if (lane == 1) m_digests.feed_sha1(data, size);
        else m_digests.feed_parts(data, size);
      } catch (const std::exception&) {
        // The lane goes on taking blocks, so the reader never waits on it.
        m_failed = true;
      }
      {
        std::lock_guard<std::mutex> g(m_mu);
        m_finished[lane] = next + 1;
      }
      m_taken.notify_one();
    }
  }

  job_digests m_digests;  // each digest touched by its own lane only
  std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
  uint32_t m_lanes = 0;
  std::vector<std::thread> m_threads;
  std::mutex m_mu;
  std::condition_variable m_ready;  // a block was published, or the end
  std::condition_variable m_taken;  // a lane finished a block
  uint32_t m_sizes[RING] = {};
  uint64_t m_published = 0;
  uint64_t m_finished[3] = {};
  bool m_closed = false;
  bool m_dropped = false;
  std::atomic<bool> m_failed{false};
};

}  // namespace

asyn_calc_hash::asyn_calc_hash() : m_sender(new framework::asyn_message_sender(this)) { start(); }

asyn_calc_hash::~asyn_calc_hash() {
  stop_and_wait();
  // Detaching hands back the add requests still in flight; results still in
  // flight name jobs that are listed and freed below.
  delete m_sender;
  m_sender = nullptr;
  for (calc_hash_job* job : m_jobs) delete job;
  m_jobs.clear();
}

void asyn_calc_hash::add_job(asyn_hash_listener* listener, const hash_range& range, const std::u16string& path,
                             uint32_t part_size) {
  if (!listener) return;  // a result nobody hears is not worth the disk time
  auto request = std::make_unique<add_request>(add_request{listener, range, path, part_size});
  if (on_frame_thread()) {
    handle_add(request.release());
    return;
  }
  if (SUCCEEDED(m_sender->post(MSG_ADD, request.get(), 0))) request.release();
}

void asyn_calc_hash::cancel(asyn_hash_listener* listener) {
  if (!listener) return;
  if (on_frame_thread()) {
    handle_cancel(listener);
    return;
  }
  m_sender->post(MSG_CANCEL, listener, 0);
}

void asyn_calc_hash::on_message(int32_t type, void* payload, int32_t parameter) {
  switch (type) {
    case MSG_ADD:
      handle_add(static_cast<add_request*>(payload));
      break;
    case MSG_CANCEL:
      handle_cancel(static_cast<asyn_hash_listener*>(payload));
      break;
    case MSG_DONE:
      handle_done(static_cast<calc_hash_job*>(payload), parameter);
      break;
    default:
      break;
  }
}

void asyn_calc_hash::on_message_release(int32_t type, void* payload, int32_t) {
  // A finished job stays listed until the service goes; only a request is
  // the message's own.
  if (type == MSG_ADD) delete static_cast<add_request*>(payload);
}

void asyn_calc_hash::handle_add(add_request* request) {
  std::unique_ptr<add_request> owned(request);
  auto* job = new calc_hash_job;
  job->listener = owned->listener;
  job->path = std::move(owned->path);
  job->offset = owned->range.offset;
  job->length = owned->range.length;
  job->part_size = owned->part_size;
  {
    std::lock_guard<platform::critical_section> g(m_lock);
    remove_listener(job->listener);
    m_jobs.push_back(job);
  }
  m_work.set();
}

void asyn_calc_hash::handle_cancel(asyn_hash_listener* listener) {
  bool found;
  {
    std::lock_guard<platform::critical_section> g(m_lock);
    found = remove_listener(listener);
  }
  if (found) listener->on_hash_cancelled();
}

void asyn_calc_hash::handle_done(calc_hash_job* job, int32_t result) {
  asyn_hash_listener* listener = nullptr;
  {
    std::lock_guard<platform::critical_section> g(m_lock);
    auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (it == m_jobs.end()) return;
    m_jobs.erase(it);
    listener = job->listener;
  }
  std::unique_ptr<calc_hash_job> owned(job);
  m_work.set();
  // Unlisted before the call, so a listener that adds or cancels from inside
  // it never meets this job again.
  if (listener) listener->on_hash_done(result, owned->md5, owned->sha1, owned->part_md5_list);
}

bool asyn_calc_hash::remove_listener(asyn_hash_listener* listener) {
  for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
    calc_hash_job* job = *it;
    if (job->listener != listener) continue;
    if (job->running) {
      job->listener = nullptr;
    } else {
      m_jobs.erase(it);
      delete job;
    }
    return true;
  }
  return false;
}

calc_hash_job* asyn_calc_hash::take_job() {
  std::lock_guard<platform::critical_section> g(m_lock);
  for (calc_hash_job* job : m_jobs) {
    if (job->running) continue;
    job->running = true;
    return job;
  }
  return nullptr;
}

void asyn_calc_hash::run() {
  for (;;) {
    const uint32_t woke = platform::wait_for_events({&stop_event(), &m_work}, false, platform::INFINITE_WAIT);
    if (woke != platform::WAIT_OBJECT_0 + 1) return;
    // Every queued job in turn, so none waits for another wake-up.
    while (calc_hash_job* job = take_job()) {
      if (!hash_file(job)) return;
    }
  }
}

void asyn_calc_hash::post_done(calc_hash_job* job, int32_t result) {
  if (result != HASH_OK) {
    job->md5.clear();
    job->sha1.clear();
    job->part_md5_list.clear();
  }
  // When the frame is gone the job stays listed and is freed with the service.
  m_sender->post(MSG_DONE, job, result);
}

bool asyn_calc_hash::hash_file(calc_hash_job* job) {
  int32_t result = HASH_OK;
  file_closer file;
  try {
    std::unique_ptr<digest_pipeline> digests;
    // Only an empty range may come without a file; a range of an unnamed
    // file fails to open like any other missing file.
    if (!job->path.empty() || job->length != 0) {
      file.h = framework::open_file(framework::OPEN_FLAG_OPEN_EXISTING | framework::OPEN_FLAG_READ, job->path,
                                    nullptr, nullptr);
      if (file.h == platform::INVALID_FILE_HANDLE) {
        post_done(job, HASH_OPEN_FAILED);
        return true;
      }
      constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      if (job->offset > kMaxPosition || job->length > kMaxPosition - job->offset) result = HASH_READ_FAILED;
      if (result == HASH_OK) digests = std::make_unique<digest_pipeline>(job->part_size, job->length > kBlockSize);
      uint64_t done = 0;
      while (result == HASH_OK && done < job->length) {
        if (stop_event().is_set()) {
          digests->abandon();
          return false;
        }
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(job->length - done, kBlockSize));
        uint8_t* block = digests->free_block();
        const int32_t got = framework::read_file_at(file.h, static_cast<int64_t>(job->offset + done), block, want);
        // The layer reads until the count or the end of the file: a short
        // read means the file is now shorter than the range.
        if (got != static_cast<int32_t>(want)) {
          result = HASH_READ_FAILED;
          break;
        }
        digests->publish(want);
        done += want;
      }
    } else {
      digests = std::make_unique<digest_pipeline>(job->part_size, false);
    }
    if (result == HASH_OK) {
      if (!digests->finish(job->md5, job->sha1, job->part_md5_list)) result = HASH_FILE_EXCEPTION;
    } else if (digests) {
      digests->abandon();
    }
  } catch (const std::exception&) {
    result = HASH_FILE_EXCEPTION;
  }
  // Closed before the owner hears of it, so the file is free again by then.
  file.close();
  post_done(job, result);
  return true;
}

}  // namespace logic
