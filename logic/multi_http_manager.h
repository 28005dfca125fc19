// The logic's single HTTP engine: handlers give it their request
// descriptions; one worker thread drives every transfer through one libcurl
// multi handle and posts each event of a transfer back to its handler on the
// frame thread. Handlers never touch libcurl.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/asyn_frame/asyn_message_events.h"
#include "framework/asyn_frame/asyn_message_sender.h"
#include "framework/com_utility/singleton.h"
#include "framework/hash.h"
#include "framework/thread.h"
#include "platform/sync.h"

namespace logic {

class http_handler_base;

// The engine's messages to a handler (numbers 6, 9 and 10 are not used).
enum http_message : int32_t {
  HTTP_MSG_COMPLETE = 0,         // param: libcurl result code
  HTTP_MSG_PROGRESS = 1,
  HTTP_MSG_CONTENT_LENGTH = 2,
  HTTP_MSG_HEADERS = 3,
  HTTP_MSG_READ_ERROR = 4,       // param: Win32 error code
  HTTP_MSG_WRITE_ERROR = 5,      // param: Win32 error code
  HTTP_MSG_STARTED = 7,
  HTTP_MSG_REQUEST_SENT = 8,
  HTTP_MSG_REQUEST_HEADER = 11,  // payload: request_header_copy
};

// A handler's network error is this plus the libcurl code.
inline constexpr int32_t HTTP_NETWORK_ERROR_BASE = 8000;

// What an answer held in memory (a command's, or a download's error body)
// may grow to, decoded, unless [nimbo_logic] max_answer_bytes says
// otherwise; one past it fails with libcurl's "maximum file size exceeded"
// code.
inline constexpr int32_t DEFAULT_ANSWER_LIMIT = 64 * 1024 * 1024;

enum http_direction : int32_t { HTTP_DIR_NONE = 0, HTTP_DIR_UPLOAD = 1, HTTP_DIR_DOWNLOAD = 2 };

// One queued exchange. The engine's lists own one reference, every posted
// message one more; the last release deletes it (closing its file).
struct http_request {
  http_request() = default;
  http_request(const http_request&) = delete;
  http_request& operator=(const http_request&) = delete;
  ~http_request();

  void add_ref() { m_ref.fetch_add(1, std::memory_order_relaxed); }
  void release();
  int32_t ref_count() const { return m_ref.load(std::memory_order_acquire); }
  void close_file();
  bool file_attached() const { return m_direction != HTTP_DIR_NONE; }

  // Set: the destructor deletes the file after closing it.
  std::atomic<bool> m_discard_file{false};

  std::atomic<int32_t> m_ref{1};
  // Null once detached; the worker's callbacks read it without the list lock.
  std::atomic<http_handler_base*> m_handler{nullptr};
  CURL* m_easy = nullptr;
  std::string m_response_body;
  bool m_answer_too_large = false;  // worker only
  std::mutex m_header_lock;  // the worker appends while the frame thread reads
  std::string m_response_headers;
  int32_t m_direction = HTTP_DIR_NONE;
  std::u16string m_file_path;
  intptr_t m_file = 0;  // platform file handle; 0 when not open
  uint64_t m_upload_size = 0;
  std::atomic<double> m_content_length{0.0};
  std::atomic<int32_t> m_status{0};
  std::atomic<uint64_t> m_file_done{0};
  uint64_t m_file_offset = 0;
  // The SHA-1 of the file bytes read for the upload, when the handler asks
  // for it (worker until the completion, then the frame thread).
  std::unique_ptr<framework::sha1_hasher> m_sent_sha1;
  bool m_ranged = false;        // a download that asked for a byte range
  bool m_body_checked = false;  // the file body's headers were looked at (worker only)
  // Set by the worker: the libcurl code the transfer ends with because the
  // engine refused its body (nothing of it was written); 0 otherwise.
  int32_t m_refused = 0;
  uint32_t m_last_progress = 0;
  uint64_t m_progress_posted = 0;  // bytes of the last progress message (worker only)
  bool m_https = false;
  bool m_gzip = false;
  bool m_multipart = false;  // form fields as multipart parts, with or without a file
  std::string m_url;
  std::string m_method;
  std::string m_form_body;
  std::map<std::string, std::string> m_headers_to_send;
  std::map<std::string, std::string> m_form_fields;
  curl_slist* m_header_list = nullptr;
  curl_mime* m_mime = nullptr;
  std::atomic<uint64_t> m_bytes_sent{0};
  std::atomic<uint64_t> m_bytes_received{0};
  // Pacing of a capped transfer (worker only): a token bucket in bytes that
  // pauses the transfer while it is ahead of its share.
  uint32_t m_cap = 0;
  double m_tokens = 0;
  std::chrono::steady_clock::time_point m_bucket_time;
  bool m_paused = false;
  std::chrono::steady_clock::time_point m_resume_at;
  // The low-speed rule of file transfers (worker only): bytes moved when the
  // current period began.
  std::chrono::steady_clock::time_point m_period_start;
  uint64_t m_period_bytes = 0;
};

// Payload of HTTP_MSG_REQUEST_HEADER: a message parameter is 32 bits wide, so
// the copy of the header text travels beside the record.
struct request_header_copy {
  http_request* record;  // one reference
  std::string text;
};

class multi_http_manager : public framework::singleton_ex<multi_http_manager>,
                           public framework::thread,
                           public framework::asyn_message_events {
 public:
  multi_http_manager();
  ~multi_http_manager() override;

  // The start-up and shutdown of the logic: libcurl's global state, the multi
  // handle, the process engine and its worker.
  static void start_engine();
  static void stop_engine();

  // Given before the worker starts; owned by the caller.
  void set_multi_handle(CURLM* multi) { m_multi = multi; }
  CURLM* multi_handle() const { return m_multi; }
  // Wakes the worker and waits for it to end.
  void stop_worker();

  // Frame thread. A newer request of the same handler replaces an older one.
  void send_request(http_handler_base* handler);
  // Frame thread. No message of the withdrawn request reaches the handler.
  void cancel_request(http_handler_base* handler);
  // Frame thread. As cancel_request; the file the request was writing is
  // deleted once the engine has closed it (a running transfer holds it open
  // until the worker lets go).
  void discard_request(http_handler_base* handler);
  // Bytes per second, 0 = unlimited; shared evenly by the running transfers
  // of each direction. Applied by the worker.
  void set_speed_limit(uint32_t download_total, uint32_t upload_total);
  // The totals last set.
  uint32_t download_limit() {
    std::lock_guard<platform::critical_section> g(m_lock);
    return m_download_total;
  }
  uint32_t upload_limit() {
    std::lock_guard<platform::critical_section> g(m_lock);
    return m_upload_total;
  }

  void on_message(int32_t type, void* payload, int32_t parameter) override;
  void on_message_release(int32_t type, void* payload, int32_t parameter) override;

  // Tests: the worker's next multi call counts as failed.
  void inject_multi_failure() { m_fail_next_multi_call = true; }

 protected:
  void run() override;

 private:
  enum : uint32_t { DIRTY_DOWNLOAD = 1, DIRTY_UPLOAD = 2 };

  http_request* make_request(http_handler_base* handler);
  bool create_easy_handle(http_request* r);
  void remove_request(http_handler_base* handler);
  void start_pending_requests();
  void collect_done_requests(CURL* easy, CURLcode code);
  void release_finished_requests();
  void fail_running_requests(CURLMcode failure);
  void finish_running(http_request* r, int32_t curl_code);
  void apply_limit(int32_t direction);
  void apply_dirty_limits();
  // True when a chunk of a capped transfer has to wait (the transfer pauses).
  static bool must_wait(http_request* r, size_t length);
  // Resumes paused transfers whose time has come; returns the milliseconds to
  // the next resumption (or `longest`).
  int resume_paused(int longest);
  // Ends the file transfers that moved fewer bytes than the low-speed rule
  // asks over its last period.
  void end_slow_transfers();
  void wake_worker();
  void post(int32_t type, http_request* r, int32_t parameter);

  static size_t read_callback(char* buffer, size_t size, size_t count, void* data);
  // A body sent again (a reused connection that had closed) starts over.
  static int seek_callback(void* data, curl_off_t offset, int origin);
  static size_t write_callback(char* buffer, size_t size, size_t count, void* data);
  static size_t header_callback(char* buffer, size_t size, size_t count, void* data);
  static int debug_callback(CURL* easy, curl_infotype type, char* text, size_t size, void* data);
  size_t read_file(http_request* r, char* buffer, size_t length);
  size_t write_body(http_request* r, char* buffer, size_t length);
  // Appends to the answer held in memory, within the answer limit.
  size_t keep_answer(http_request* r, const char* buffer, size_t length);
  // Posts the file error and answers libcurl's failure value.
  size_t file_failed(int32_t type, http_request* r, uint32_t win_error);

  CURLM* m_multi = nullptr;
  platform::event m_work_event{true, false};
  std::vector<http_request*> m_pending;
  std::vector<http_request*> m_finished;
  std::vector<http_request*> m_running;
  framework::asyn_message_sender* m_sender = nullptr;
  platform::critical_section m_lock;  // the three lists, the totals, the dirty bits
  int32_t m_low_speed_time = 20;
  size_t m_answer_limit = DEFAULT_ANSWER_LIMIT;
  // The low-speed rule of file transfers: at least this many bytes per
  // second over each period of m_low_speed_period seconds (0: no rule).
  uint32_t m_low_speed_limit = 0;
  int32_t m_low_speed_period = 0;
  uint32_t m_download_total = 0;
  uint32_t m_upload_total = 0;
  uint32_t m_dirty_limits = 0;
  std::atomic<bool> m_fail_next_multi_call{false};
};

// [nimbo_logic] share_read_file, read when the engine is made.
extern bool g_share_read_file;

}  // namespace logic
