#include "logic/asyn_calc_hash.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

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
    std::unique_ptr<uint8_t[]> block(new uint8_t[kBlockSize]);
    framework::md5_hasher md5;
    framework::sha1_hasher sha1;
    framework::md5_hasher part;
    uint64_t part_done = 0;  // bytes of the current part
    std::string parts;
    auto finish_part = [&] {
      if (!parts.empty()) parts += ',';
      parts += hex_digest(part);
      part_done = 0;
    };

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
      uint64_t done = 0;
      while (result == HASH_OK && done < job->length) {
        if (stop_event().is_set()) return false;
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(job->length - done, kBlockSize));
        const int32_t got =
            framework::read_file_at(file.h, static_cast<int64_t>(job->offset + done), block.get(), want);
        // The layer reads until the count or the end of the file: a short
        // read means the file is now shorter than the range.
        if (got != static_cast<int32_t>(want)) {
          result = HASH_READ_FAILED;
          break;
        }
        md5.update(block.get(), want);
        sha1.update(block.get(), want);
        done += want;
        if (job->part_size == 0) continue;
        for (uint32_t used = 0; used < want;) {
          const auto piece = static_cast<uint32_t>(std::min<uint64_t>(want - used, job->part_size - part_done));
          part.update(block.get() + used, piece);
          used += piece;
          part_done += piece;
          if (part_done == job->part_size) finish_part();
        }
      }
    }
    if (result == HASH_OK) {
      job->md5 = hex_digest(md5);
      job->sha1 = hex_digest(sha1);
      if (job->part_size != 0 && part_done != 0) finish_part();
      job->part_md5_list = std::move(parts);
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
