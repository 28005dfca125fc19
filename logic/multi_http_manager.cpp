/*
 * Runs HTTP requests for handlers on one libcurl multi handle that a worker thread drives.
 * send_request copies a handler's request into a reference-counted record, which moves from
 * m_pending to m_running to m_finished under m_lock. The libcurl callbacks run on the worker, read
 * or write the record's file or body, and post messages that on_message turns into handler calls
 * on the frame thread. Clearing a record's m_handler detaches it: later callbacks and messages
 * then do no handler work, and the worker frees the libcurl parts. stop_engine must end the worker
 * before the multi handle is cleaned up.
 */
#include "logic/multi_http_manager.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "framework/path_util.h"
#include "framework/setting.h"
#include "logic/http_handler_base.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace logic {

// Set from the settings when the manager is constructed; read_file looks at it each time it opens
// a file to upload.
bool g_share_read_file = true;

namespace {

// Least time between two progress messages of one transfer; the last bytes are reported without
// waiting for it.
constexpr uint32_t PROGRESS_INTERVAL_MS = 500;
// The idle worker also comes round without an event, because nothing signals it when the frame
// thread drops the last message of a finished record. This bounds how long such a record waits to
// be freed.
constexpr uint32_t IDLE_WAIT_MS = 500;
constexpr int BUSY_WAIT_MS = 1000;  // longest wait while transfers run
// Larger receive chunks: fewer callbacks and file writes per byte.
constexpr long DOWNLOAD_BUFFER_SIZE = 64 * 1024;
// Credit a capped transfer may save up while it is slower than its share.
constexpr double BURST_SECONDS = 0.1;
// Reported for the requests a failed multi call leaves behind.
int32_t code_of_multi_failure(CURLMcode failure) {
  return failure == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

std::string local_path(const std::u16string& path) { return platform::utf16_to_utf8(path); }

bool is_2xx(int32_t status) { return status >= 200 && status < 300; }

// The value of a header of the last answer; "" when it has none.
std::string answer_header(CURL* easy, const char* name) {
  // Index 0 and request -1 pick the first header of that name in the latest answer. The struct
  // belongs to libcurl and a later call may overwrite it, so the value is copied out.
  curl_header* h = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return {};
  std::string value = h->value;
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  size_t first = value.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first);
}

// The first byte position of a "bytes first-last/total" text; false when it
// names none.
bool content_range_start(const std::string& text, uint64_t& first) {
  if (text.size() < 7 || strncasecmp(text.c_str(), "bytes ", 6) != 0) return false;
  size_t i = 6;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t digits = i;
  first = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Stops before the multiplication could overflow: up to this bound, first * 10 + 9 still fits
    // in 64 bits.
    if (first > (UINT64_MAX - 9) / 10) return false;
    first = first * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return i > digits && i < text.size() && text[i] == '-';
}

// Why a download's 2xx body must not reach its file, as the libcurl code the
// transfer then ends with; 0 when it may. A body encoded for the transport
// is not the file's bytes; an answer to a range request that is not that
// range (a whole file, say) would be written at the range's place and
// recorded there.
int32_t body_refusal(http_request* r) {
  // A missing header counts as unencoded, the same as an explicit "identity".
  std::string encoding = answer_header(r->m_easy, "Content-Encoding");
  if (!encoding.empty() && strcasecmp(encoding.c_str(), "identity") != 0) return CURLE_BAD_CONTENT_ENCODING;
  if (!r->m_ranged) return 0;
  uint64_t first = 0;
  // With m_file_offset 1000 only a 206 whose range starts at 1000 passes. A 200, a missing
  // Content-Range or another start all end as a range error.
  if (r->m_status != 206 || !content_range_start(answer_header(r->m_easy, "Content-Range"), first) ||
      first != r->m_file_offset)
    return CURLE_RANGE_ERROR;
  return 0;
}

}  // namespace

// Runs when the last reference goes, so neither a list nor a message can still use the file. The
// file is closed first because write_body opens it with deletion by others denied.
http_request::~http_request() {
  close_file();
  if (m_discard_file && m_direction == HTTP_DIR_DOWNLOAD) framework::delete_path(m_file_path);
}

// The acquire-release order makes what the other thread wrote to the record visible to the thread
// that deletes it. A caller must not touch the record after giving up its own reference.
void http_request::release() {
  if (m_ref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Zero stands for no open file, so a second call does nothing and a later read or write would open
// the file again.
void http_request::close_file() {
  if (m_file > 0) platform::close_file(m_file);
  m_file = 0;
}

multi_http_manager::multi_http_manager() {
  m_low_speed_time = framework::setting_int("low_speed_timeout", "task_setting_oru", 20);
  // libcurl takes a low-speed time of 0 as no limit at all, so zero and negative settings fall
  // back to the default.
  if (m_low_speed_time <= 0) m_low_speed_time = 20;
  // A trickle of a few bytes a second would otherwise never end.
  const int64_t limit = framework::setting_int("low_speed_limit", "task_setting_oru", 256);
  // A negative setting becomes 0, which switches end_slow_transfers off.
  m_low_speed_limit = static_cast<uint32_t>(std::clamp<int64_t>(limit, 0, UINT32_MAX));
  m_low_speed_period = framework::setting_int("low_speed_limit_timeout", "task_setting_oru", 60);
  if (m_low_speed_period <= 0) m_low_speed_period = 60;
  g_share_read_file = framework::setting_bool("share_read_file", "nimbo_logic", true);
  const int32_t answer_limit = framework::setting_int("max_answer_bytes", "nimbo_logic", DEFAULT_ANSWER_LIMIT);
  m_answer_limit = static_cast<size_t>(answer_limit > 0 ? answer_limit : DEFAULT_ANSWER_LIMIT);
  m_sender = new framework::asyn_message_sender(this);
}

// The worker must have ended, and m_multi must be either null or still valid. Each list owns one
// reference to each of its records, and that is the one dropped here.
multi_http_manager::~multi_http_manager() {
  // Hands back the messages not yet delivered (their references drop).
  delete m_sender;
  m_sender = nullptr;
  for (auto* list : {&m_pending, &m_running, &m_finished}) {
    for (http_request* r : *list) {
      if (r->m_easy) {
        // An easy handle has to leave the multi handle before it is cleaned up. The header list
        // and the form are freed after that, since the easy handle only points to them.
        if (m_multi) curl_multi_remove_handle(m_multi, r->m_easy);
        curl_easy_cleanup(r->m_easy);
      }
      curl_slist_free_all(r->m_header_list);
      curl_mime_free(r->m_mime);
      r->m_handler = nullptr;
      r->release();
    }
    list->clear();
  }
}

// The multi handle is stored before start(), because run() uses m_multi without testing it for
// null.
void multi_http_manager::start_engine() {
  curl_global_init(CURL_GLOBAL_ALL);
  acquire();
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 100L);
  instance()->set_multi_handle(multi);
  instance()->start();
}

// The order matters. The worker stops first, as it uses the multi handle; release() may destroy
// the manager, whose destructor still takes easy handles out of the multi handle; only then is
// that handle cleaned up. If the manager lives on, its pointer is cleared so that wake_worker does
// not use a dead handle.
void multi_http_manager::stop_engine() {
  multi_http_manager* engine = instance();
  if (!engine) return;
  engine->stop_worker();
  CURLM* multi = engine->multi_handle();
  release();
  if (instance() == engine) engine->set_multi_handle(nullptr);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
}

void multi_http_manager::stop_worker() {
  if (is_finished()) return;
  stop();
  // Comes after stop(), so a worker woken from curl_multi_poll finds the stop event set on its
  // next turn instead of polling again.
  wake_worker();
  stop_and_wait();
}

// curl_multi_wakeup may be called from another thread than the one polling. A wake-up sent while
// no poll is running makes the next poll return at once, so it is not lost.
void multi_http_manager::wake_worker() {
  if (m_multi) curl_multi_wakeup(m_multi);
}

void multi_http_manager::send_request(http_handler_base* handler) {
  handler->m_in_flight = true;
  {
    std::lock_guard<platform::critical_section> g(m_lock);
    // An earlier request of the same handler is detached first, so a handler has at most one
    // attached record and remove_request can stop at the first match.
    remove_request(handler);
    m_pending.push_back(make_request(handler));
    // Set under the lock because start_pending_requests resets it under the same lock; a request
    // queued after the reset thus keeps its signal. The event ends the idle wait, and wake_worker
    // below ends a running poll.
    m_work_event.set();
  }
  wake_worker();
}

void multi_http_manager::cancel_request(http_handler_base* handler) {
  handler->m_in_flight = false;
  std::lock_guard<platform::critical_section> g(m_lock);
  remove_request(handler);
}

void multi_http_manager::discard_request(http_handler_base* handler) {
  handler->m_in_flight = false;
  std::lock_guard<platform::critical_section> g(m_lock);
  // The marks are set before remove_request, which clears the m_handler they are found by. The
  // partial file itself is deleted in the record's destructor, once no message refers to it.
  for (auto* list : {&m_pending, &m_running})
    for (http_request* r : *list)
      if (r->m_handler == handler) r->m_discard_file = true;
  remove_request(handler);
}

// Only notes the new totals, where 0 means no cap. The worker applies them, since options of a
// running easy handle must not be changed from another thread.
void multi_http_manager::set_speed_limit(uint32_t download_total, uint32_t upload_total) {
  {
    std::lock_guard<platform::critical_section> g(m_lock);
    if (download_total != m_download_total) {
      m_download_total = download_total;
      m_dirty_limits |= DIRTY_DOWNLOAD;
    }
    if (upload_total != m_upload_total) {
      m_upload_total = upload_total;
      m_dirty_limits |= DIRTY_UPLOAD;
    }
  }
  wake_worker();
}

// The caller holds m_lock. What happens depends on how far the record has come, because only the
// worker may touch an easy handle that libcurl is using.
void multi_http_manager::remove_request(http_handler_base* handler) {
  auto find = [handler](std::vector<http_request*>& list) {
    return std::find_if(list.begin(), list.end(), [handler](http_request* r) { return r->m_handler == handler; });
  };
  // A pending record has no easy handle yet, so the list's reference can be dropped here and now.
  if (auto it = find(m_pending); it != m_pending.end()) {
    http_request* r = *it;
    r->m_handler = nullptr;
    m_pending.erase(it);
    r->release();
    return;
  }
  // A running record may be inside a callback at this moment. It is only detached and moved to
  // m_finished, where release_finished_requests later frees its handle.
  if (auto it = find(m_running); it != m_running.end()) {
    http_request* r = *it;
    r->m_handler = nullptr;
    m_running.erase(it);
    m_finished.push_back(r);
    // The worker re-splits the caps and tears the transfer down.
    if (r->m_direction == HTTP_DIR_DOWNLOAD) m_dirty_limits |= DIRTY_DOWNLOAD;
    if (r->m_direction == HTTP_DIR_UPLOAD) m_dirty_limits |= DIRTY_UPLOAD;
    wake_worker();
    return;
  }
  // An already finished record stays listed until its messages are handled; they then find no
  // handler.
  if (auto it = find(m_finished); it != m_finished.end()) (*it)->m_handler = nullptr;
}

// Copies everything the transfer needs, so the worker never reads the handler's own request fields
// while the frame thread may change them.
http_request* multi_http_manager::make_request(http_handler_base* handler) {
  const http_header& d = handler->m_request;
  auto* r = new http_request();
  r->m_handler = handler;
  r->m_https = handler->m_https;
  r->m_url = (r->m_https ? "https://" : "http://") + d.m_host + d.m_path;
  if (!r->m_url.empty() && r->m_url.back() == '?') r->m_url.pop_back();
  r->m_method = d.m_method;
  r->m_gzip = d.m_gzip;
  r->m_multipart = d.is_multipart();
  bool file = !d.m_upload_file_path.empty();

  // Only headers named here are passed on; others set in the request are not sent.
  auto copy_header = [&](const char* name) {
    auto it = d.m_headers.find(name);
    if (it != d.m_headers.end()) r->m_headers_to_send[name] = it->second;
  };
  copy_header("User-Agent");
  // Range goes out only for a download to a file, where body_refusal can check the answer against
  // m_file_offset.
  if (file && r->m_method == "GET") copy_header("Range");
  copy_header("x-nimbo-device-uuid");

  if (r->m_method == "POST") {
    // POST parameters travel in the body, while those of GET and PUT join the address below.
    r->m_form_fields = d.m_params;
  } else if (r->m_method == "GET" || r->m_method == "PUT") {
    std::string query;
    d.join_params(query);
    // With a joined query of x=1, a path of /a becomes /a/?x=1, and /a?k=v becomes /a?k=v&x=1.
    if (r->m_url.find('?') == std::string::npos) {
      r->m_url += "/?";
    } else if (!query.empty() && r->m_url.back() != '?' && r->m_url.back() != '&') {
      r->m_url += '&';  // a location that carries its own query
    }
    r->m_url += query;
  }

  // One path field serves both directions: for GET it names the file to write, for other methods
  // the file to send. m_file_offset is where in that file the body starts.
  if (file) {
    r->m_file_path = d.m_upload_file_path;
    r->m_file_offset = d.m_file_offset;
    if (r->m_method != "GET") {
      r->m_direction = HTTP_DIR_UPLOAD;
      r->m_upload_size = d.m_upload_size;
      if (handler->m_digest_upload) r->m_sent_sha1 = std::make_unique<framework::sha1_hasher>();
    } else {
      r->m_direction = HTTP_DIR_DOWNLOAD;
      r->m_ranged = r->m_headers_to_send.count("Range") != 0;
    }
  }
  return r;
}

// Called on the worker with m_lock held. libcurl keeps plain pointers to the record, its form
// body, header list and form, so all of these must stay in place until the easy handle is cleaned
// up.
bool multi_http_manager::create_easy_handle(http_request* r) {
  CURL* e = curl_easy_init();
  if (!e) return false;
  r->m_easy = e;
  curl_easy_setopt(e, CURLOPT_PRIVATE, r);
  // Keeps libcurl from using signals for its timeouts, which does not go together with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);

  if (r->m_method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r->m_method == "POST" && (r->m_direction == HTTP_DIR_UPLOAD || r->m_multipart)) {
    r->m_mime = curl_mime_init(e);
    for (const auto& [name, value] : r->m_form_fields) {
      curl_mimepart* part = curl_mime_addpart(r->m_mime);
      curl_mime_name(part, name.c_str());
      // The explicit size lets a value contain zero bytes; libcurl takes its own copy.
      curl_mime_data(part, value.data(), value.size());
    }
    if (r->m_direction == HTTP_DIR_UPLOAD) {
      // The file goes as the "file" part, read through the upload callback.
      curl_mimepart* part = curl_mime_addpart(r->m_mime);
      curl_mime_name(part, "file");
      curl_mime_filename(part, local_path(r->m_file_path).c_str());
      curl_mime_type(part, "text/plain");
      curl_mime_data_cb(part, static_cast<curl_off_t>(r->m_upload_size), &multi_http_manager::read_callback, nullptr,
                        nullptr, r);
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, r->m_mime);
  } else if (r->m_method == "POST") {
    bool first = true;
    // Fields a=1 and b=2 give "a=1&b=2". Names and values are joined as they stand; nothing is
    // percent-encoded here.
    for (const auto& [name, value] : r->m_form_fields) {
      if (!first) r->m_form_body += '&';
      first = false;
      r->m_form_body += name;
      r->m_form_body += '=';
      r->m_form_body += value;
    }
    // CURLOPT_POSTFIELDS does not copy the data, so m_form_body must not change after this. With
    // the size given, libcurl does not measure the text up to its first zero byte.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->m_form_body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->m_form_body.c_str());
  } else if (r->m_method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    // An empty "Expect:" removes the header libcurl may add by itself, and with it the wait for a
    // 100 answer before the body is sent.
    r->m_header_list = curl_slist_append(r->m_header_list, "Expect:");
    r->m_header_list = curl_slist_append(r->m_header_list, "Content-Type:application/octet-stream");
  }

  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Read per request, as enable_https is: the client sets it after the
  // host (and this engine) started. libcurl keeps its own copy.
  const std::string ca_file = framework::setting_string("ca_file", "init_setting", "");
  if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());

  for (const auto& [name, value] : r->m_headers_to_send) {
    if (name == "x-nimbo-device-uuid") {
      r->m_header_list = curl_slist_append(r->m_header_list, ("x-nimbo-device-uuid:" + value).c_str());
    } else if (name == "User-Agent") {
      curl_easy_setopt(e, CURLOPT_USERAGENT, value.c_str());
    } else if (name == "Range") {
      // libcurl writes "Range: bytes=" itself, so the value has to be bare positions such as
      // "1000-".
      curl_easy_setopt(e, CURLOPT_RANGE, value.c_str());
    }
  }

  // File bodies travel as they are, so their bytes and sizes are the file's.
  if (r->m_direction == HTTP_DIR_DOWNLOAD)
    r->m_header_list = curl_slist_append(r->m_header_list, "Accept-Encoding: identity");

  curl_easy_setopt(e, CURLOPT_READFUNCTION, &multi_http_manager::read_callback);
  curl_easy_setopt(e, CURLOPT_READDATA, r);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &multi_http_manager::write_callback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &multi_http_manager::header_callback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &multi_http_manager::debug_callback);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, r);
  curl_easy_setopt(e, CURLOPT_URL, r->m_url.c_str());
  // Set after the last append: the first append to an empty list creates the head that is passed
  // here.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->m_header_list);
  // libcurl calls the debug callback only in verbose mode. The byte counters, the slow-transfer
  // check and the request-sent messages all depend on it, so this is not just for logging.
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  // Catches a complete stall: under one byte a second for m_low_speed_time seconds. Transfers that
  // still trickle are judged by end_slow_transfers.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_low_speed_time));
  if (r->m_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (r->m_direction == HTTP_DIR_DOWNLOAD) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, DOWNLOAD_BUFFER_SIZE);
  // A POST upload gets its size through its form part instead. The seek callback lets libcurl
  // rewind the body when it has to send it again.
  if (r->m_direction == HTTP_DIR_UPLOAD && r->m_method != "POST") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r->m_upload_size));
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &multi_http_manager::seek_callback);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, r);
  }
  return true;
}

// Each queued message holds its own reference, dropped by on_message or on_message_release. When
// queueing fails no one else would drop it, so it is released here.
void multi_http_manager::post(int32_t type, http_request* r, int32_t parameter) {
  r->add_ref();
  if (!m_sender || FAILED(m_sender->post(type, r, parameter))) r->release();
}

size_t multi_http_manager::file_failed(int32_t type, http_request* r, uint32_t win_error) {
  post(type, r, static_cast<int32_t>(win_error));
  return static_cast<size_t>(-1);  // libcurl ends the transfer with its read or write error
}

// Each turn frees finished records, starts pending ones, resumes paused ones, lets libcurl work,
// collects results and then polls. The stop event is tested on each turn, whether the worker is
// idle or busy.
void multi_http_manager::run() {
  int running = 0;
  for (;;) {
    release_finished_requests();
    // The count comes from libcurl's last call. At zero there is nothing to poll, so the worker
    // sleeps on the events; the stop event is listed first and therefore answers WAIT_OBJECT_0. A
    // timeout or new work goes on with the turn.
    if (running == 0) {
      if (platform::wait_for_events({&stop_event(), &m_work_event}, false, IDLE_WAIT_MS) == platform::WAIT_OBJECT_0)
        break;
    } else if (stop_event().is_set()) {
      break;
    }
    start_pending_requests();
    resume_paused(BUSY_WAIT_MS);
    CURLMcode mc = curl_multi_perform(m_multi, &running);
    // The flag is cleared as it is read, so setting it once sends exactly one turn down the
    // failure path below.
    if (m_fail_next_multi_call.exchange(false)) mc = CURLM_INTERNAL_ERROR;
    if (mc == CURLM_OK) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg == CURLMSG_DONE) collect_done_requests(msg->easy_handle, msg->data.result);
      }
      end_slow_transfers();
    }
    // Waits on libcurl's own descriptors and timers (name resolution included)
    // or until send, cancel, a new cap or stop wakes it.
    if (mc == CURLM_OK && running > 0)
      mc = curl_multi_poll(m_multi, nullptr, 0, resume_paused(BUSY_WAIT_MS), nullptr);
    if (mc != CURLM_OK) {
      // The multi interface failed: end what runs instead of leaving it hanging.
      fail_running_requests(mc);
      // Nothing runs any more, so the next turn waits on the events instead of polling.
      running = 0;
    }
  }
}

void multi_http_manager::start_pending_requests() {
  std::lock_guard<platform::critical_section> g(m_lock);
  for (http_request* r : m_pending) {
    // A record that cannot start still goes to m_finished with a completion message, so its
    // handler hears of the failure in the usual way.
    if (!create_easy_handle(r)) {
      m_finished.push_back(r);
      post(HTTP_MSG_COMPLETE, r, CURLE_OUT_OF_MEMORY);
      continue;
    }
    if (curl_multi_add_handle(m_multi, r->m_easy) != CURLM_OK) {
      m_finished.push_back(r);
      post(HTTP_MSG_COMPLETE, r, CURLE_FAILED_INIT);
      continue;
    }
    // The clocks start here and not in make_request, so time spent in the queue does not count
    // against the transfer.
    r->m_last_progress = platform::tick_count();
    r->m_period_start = std::chrono::steady_clock::now();
    r->m_period_bytes = 0;
    m_running.push_back(r);
    // Comes after the push, so the new transfer is counted when the cap is split.
    if (r->m_direction == HTTP_DIR_DOWNLOAD) apply_limit(HTTP_DIR_DOWNLOAD);
    if (r->m_direction == HTTP_DIR_UPLOAD) apply_limit(HTTP_DIR_UPLOAD);
    post(HTTP_MSG_STARTED, r, 0);
  }
  m_pending.clear();
  // Reset while the lock is still held and the list is empty; see send_request for the other half.
  m_work_event.reset();
  apply_dirty_limits();
}

// The caller holds m_lock and r must be in m_running, as the result of the search is erased
// without a check.
void multi_http_manager::finish_running(http_request* r, int32_t curl_code) {
  // When a callback turns a body away, libcurl reports only a write error. The stored reason
  // replaces it, so the handler gets the real cause.
  if (r->m_refused != 0) curl_code = r->m_refused;
  else if (r->m_answer_too_large && curl_code != CURLE_OK) curl_code = CURLE_FILESIZE_EXCEEDED;
  // write_body normally fills in the status, but an answer without a body never gets there.
  // Without any answer it stays 0.
  if (r->m_status == 0 && r->m_easy) {
    long status = 0;
    curl_easy_getinfo(r->m_easy, CURLINFO_RESPONSE_CODE, &status);
    r->m_status = static_cast<int32_t>(status);
  }
  m_running.erase(std::find(m_running.begin(), m_running.end(), r));
  m_finished.push_back(r);
  // Runs after the record has left m_running, so the remaining transfers divide its share among
  // them.
  apply_limit(r->m_direction);
  // Every byte written is reported before the end, so a resumed download
  // starts exactly where this one stopped.
  if (r->m_direction == HTTP_DIR_DOWNLOAD && r->m_file_done != r->m_progress_posted) {
    r->m_progress_posted = r->m_file_done.load();
    post(HTTP_MSG_PROGRESS, r, 0);
  }
  post(HTTP_MSG_COMPLETE, r, curl_code);
}

void multi_http_manager::collect_done_requests(CURL* easy, CURLcode code) {
  std::lock_guard<platform::critical_section> g(m_lock);
  auto it = std::find_if(m_running.begin(), m_running.end(), [easy](http_request* r) { return r->m_easy == easy; });
  if (it == m_running.end()) return;  // detached
  finish_running(*it, code);
}

void multi_http_manager::fail_running_requests(CURLMcode failure) {
  std::lock_guard<platform::critical_section> g(m_lock);
  // finish_running erases from m_running, so the loop walks a copy.
  std::vector<http_request*> running = m_running;
  for (http_request* r : running) {
    curl_multi_remove_handle(m_multi, r->m_easy);
    finish_running(r, code_of_multi_failure(failure));
  }
  // Detached transfers leave the multi handle too, so it starts clean.
  for (http_request* r : m_finished)
    if (r->m_easy) curl_multi_remove_handle(m_multi, r->m_easy);
}

void multi_http_manager::release_finished_requests() {
  std::lock_guard<platform::critical_section> g(m_lock);
  apply_dirty_limits();
  auto keep = std::remove_if(m_finished.begin(), m_finished.end(), [this](http_request* r) {
    // Count 1 means only this list holds the record. New references come from callbacks on this
    // same thread, so the count cannot rise during the teardown. Other records are looked at again
    // on the next turn.
    if (r->ref_count() != 1) return false;  // a message still holds it
    if (r->m_easy) {
      curl_multi_remove_handle(m_multi, r->m_easy);
      curl_easy_cleanup(r->m_easy);
      r->m_easy = nullptr;
    }
    curl_slist_free_all(r->m_header_list);
    r->m_header_list = nullptr;
    curl_mime_free(r->m_mime);
    r->m_mime = nullptr;
    // Drops the last reference, which runs the destructor: the file is closed and a discarded
    // download is deleted.
    r->release();
    return true;
  });
  m_finished.erase(keep, m_finished.end());
}

void multi_http_manager::apply_dirty_limits() {
  if (m_dirty_limits & DIRTY_DOWNLOAD) apply_limit(HTTP_DIR_DOWNLOAD);
  if (m_dirty_limits & DIRTY_UPLOAD) apply_limit(HTTP_DIR_UPLOAD);
  m_dirty_limits = 0;
}

// Splits the direction's total evenly over its running transfers: 300000 bytes a second over three
// downloads gives 100000 each, and 150000 each once one has ended. A total of 0 lifts the cap. The
// worker calls it with m_lock held.
void multi_http_manager::apply_limit(int32_t direction) {
  if (direction != HTTP_DIR_DOWNLOAD && direction != HTTP_DIR_UPLOAD) return;
  uint32_t total = direction == HTTP_DIR_DOWNLOAD ? m_download_total : m_upload_total;
  CURLoption option = direction == HTTP_DIR_DOWNLOAD ? CURLOPT_MAX_RECV_SPEED_LARGE : CURLOPT_MAX_SEND_SPEED_LARGE;
  std::vector<http_request*> same;
  for (http_request* r : m_running)
    if (r->m_direction == direction && r->m_easy) same.push_back(r);
  if (same.empty()) return;
  curl_off_t share = total == 0 ? 0 : static_cast<curl_off_t>(total / same.size());
  auto now = std::chrono::steady_clock::now();
  for (http_request* r : same) {
    curl_easy_setopt(r->m_easy, option, share);
    // libcurl alone lets a transfer run far ahead of its cap while the socket
    // holds data, so the engine paces it as well.
    if (r->m_cap == 0) {
      // A transfer that becomes capped starts with no credit and a fresh clock. One that was
      // capped already keeps its balance, so a new split does not forgive what it has overdrawn.
      r->m_tokens = 0;
      r->m_bucket_time = now;
    }
    r->m_cap = static_cast<uint32_t>(share);
    if (r->m_cap == 0) r->m_resume_at = now;  // uncapped: a paused one goes on at once
  }
}

// Token bucket that may be overdrawn by one chunk. At a cap of 100000 with 0 tokens, a chunk of
// 65536 bytes passes and leaves -65536; a chunk right after it has to wait about 0.66 seconds.
// Saved credit stops at a tenth of a second's worth, here 10000 bytes.
bool multi_http_manager::must_wait(http_request* r, size_t length) {
  if (r->m_cap == 0) return false;
  auto now = std::chrono::steady_clock::now();
  double cap = r->m_cap;
  double elapsed = std::chrono::duration<double>(now - r->m_bucket_time).count();
  r->m_bucket_time = now;
  r->m_tokens = std::min(r->m_tokens + elapsed * cap, cap * BURST_SECONDS);
  if (r->m_tokens < 0) {
    r->m_paused = true;
    r->m_resume_at = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(-r->m_tokens / cap));
    // Nothing is charged for a held chunk, because the callback will ask again for it after the
    // pause.
    return true;
  }
  r->m_tokens -= static_cast<double>(length);
  return false;
}

// Does two jobs: it lets paused transfers go on when their time has come, and it returns how many
// milliseconds the worker may poll before the next one is due.
int multi_http_manager::resume_paused(int longest) {
  std::lock_guard<platform::critical_section> g(m_lock);
  auto now = std::chrono::steady_clock::now();
  auto next = now + std::chrono::milliseconds(longest);
  std::vector<http_request*> due;
  for (http_request* r : m_running) {
    if (!r->m_paused) continue;
    if (r->m_resume_at <= now)
      due.push_back(r);
    else
      next = std::min(next, r->m_resume_at);
  }
  for (http_request* r : due) {
    // Cleared before the call below, since a callback run from inside it may pause the transfer
    // again. The second loop then picks up the new resume time.
    r->m_paused = false;
    // May hand the held chunk to the callback at once.
    curl_easy_pause(r->m_easy, CURLPAUSE_CONT);
  }
  for (http_request* r : m_running)
    if (r->m_paused) next = std::min(next, r->m_resume_at);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  // Rounds up so the poll does not end just before the resume time and spin: 12.7 ms left gives
  // 13. With nothing paused the result is the longest wait.
  return static_cast<int>(std::clamp<int64_t>(ms + 1, 1, longest));
}

// Compares the bytes moved in each period with a minimum. At a limit of 256 and a period of 60
// seconds, fewer than 15360 bytes end the transfer; with a cap of 200 the rate needed drops to
// 100, so 6000 bytes are enough.
void multi_http_manager::end_slow_transfers() {
  if (m_low_speed_limit == 0) return;
  std::lock_guard<platform::critical_section> g(m_lock);
  const auto now = std::chrono::steady_clock::now();
  const auto period = std::chrono::seconds(m_low_speed_period);
  std::vector<http_request*> slow;
  for (http_request* r : m_running) {
    if (r->m_direction == HTTP_DIR_NONE) continue;  // commands have their own time limits
    // Counts headers and bodies both ways, as the debug callback adds them up.
    const uint64_t moved = r->m_bytes_sent + r->m_bytes_received;
    if (r->m_paused) {
      // Held back by a cap: that time does not count against the transfer.
      r->m_period_start = now;
      r->m_period_bytes = moved;
      continue;
    }
    if (now - r->m_period_start < period) continue;
    // A capped transfer is held to its share, so it needs only half of that.
    uint64_t least = m_low_speed_limit;
    if (r->m_cap != 0) least = std::min<uint64_t>(least, r->m_cap / 2);
    if (moved - r->m_period_bytes < least * static_cast<uint64_t>(m_low_speed_period)) {
      slow.push_back(r);
      continue;
    }
    r->m_period_start = now;
    r->m_period_bytes = moved;
  }
  for (http_request* r : slow) {
    // Taken out of the multi handle at once, so libcurl stops working on it while its messages are
    // still waiting to be handled.
    curl_multi_remove_handle(m_multi, r->m_easy);
    finish_running(r, CURLE_OPERATION_TIMEDOUT);
  }
}

// Callbacks, on the worker. A detached record is left alone at once.

size_t multi_http_manager::read_callback(char* buffer, size_t size, size_t count, void* data) {
  auto* r = static_cast<http_request*>(data);
  // For libcurl 0 means the body has ended, so a detached upload gets no more data.
  if (!r->m_handler.load()) return 0;
  return instance()->read_file(r, buffer, size * count);
}

// The offset counts from the start of the body, not of the file; read_file adds m_file_offset.
// Moving m_file_done is all it takes, as each read names its position.
int multi_http_manager::seek_callback(void* data, curl_off_t offset, int origin) {
  auto* r = static_cast<http_request*>(data);
  if (!r->m_handler.load()) return CURL_SEEKFUNC_FAIL;
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > r->m_upload_size)
    return CURL_SEEKFUNC_CANTSEEK;
  if (r->m_sent_sha1) {
    if (offset != 0) return CURL_SEEKFUNC_CANTSEEK;  // the digest covers the body from its start
    r->m_sent_sha1->reset();
  }
  r->m_file_done = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Gives libcurl the next piece of the upload. m_file_done is the position in the body, and the
// file is opened on the first call.
size_t multi_http_manager::read_file(http_request* r, char* buffer, size_t length) {
  try {
    if (r->m_file <= 0) {
      // Others may go on using the file unless share_read_file says otherwise.
      uint32_t flags = framework::OPEN_FLAG_OPEN_EXISTING | framework::OPEN_FLAG_READ;
      if (!g_share_read_file) flags |= framework::OPEN_FLAG_DENY_WRITE | framework::OPEN_FLAG_DENY_DELETE;
      int32_t error = 0;
      r->m_file = framework::open_file(flags, r->m_file_path, nullptr, &error);
      if (r->m_file <= 0) {
        r->m_file = 0;
        return file_failed(HTTP_MSG_READ_ERROR, r, platform::last_error());
      }
    }
    uint64_t done = r->m_file_done;
    // Reads no further than the announced size, even if the file is longer. At the end n is 0, and
    // returning 0 closes the body.
    size_t n = static_cast<size_t>(std::min<uint64_t>(r->m_upload_size - done, length));
    // Asked before the read, so a paused piece is neither read nor hashed twice.
    if (n > 0 && must_wait(r, n)) return CURL_READFUNC_PAUSE;
    int32_t got = n == 0 ? 0
                         : framework::read_file_at(r->m_file, static_cast<int64_t>(r->m_file_offset + done), buffer,
                                                   static_cast<uint32_t>(n));
    if (got < 0) return file_failed(HTTP_MSG_READ_ERROR, r, platform::last_error());
    if (r->m_sent_sha1 && got > 0) r->m_sent_sha1->update(buffer, static_cast<uint32_t>(got));
    done += static_cast<uint64_t>(got);
    r->m_file_done = done;
    uint32_t now = platform::tick_count();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms.
    if (now - r->m_last_progress > PROGRESS_INTERVAL_MS || done == r->m_upload_size) {
      post(HTTP_MSG_PROGRESS, r, 0);
      r->m_last_progress = now;
    }
    return static_cast<size_t>(got);
  } catch (...) {
    // An exception must not pass through libcurl's C code, so it becomes a failed transfer.
    return file_failed(HTTP_MSG_READ_ERROR, r, platform::ERROR_NOT_ENOUGH_MEMORY);
  }
}

size_t multi_http_manager::write_callback(char* buffer, size_t size, size_t count, void* data) {
  auto* r = static_cast<http_request*>(data);
  // Taking fewer bytes than offered is an error to libcurl, which ends the detached transfer.
  if (!r->m_handler.load()) return 0;
  return instance()->write_body(r, buffer, size * count);
}

size_t multi_http_manager::write_body(http_request* r, char* buffer, size_t length) {
  try {
    if (r->m_status == 0) {
      long status = 0;
      curl_easy_getinfo(r->m_easy, CURLINFO_RESPONSE_CODE, &status);
      r->m_status = static_cast<int32_t>(status);
    }
    // Checked once, at the first chunk of the body, when the answer's headers have all arrived.
    if (r->m_direction == HTTP_DIR_DOWNLOAD && is_2xx(r->m_status) && !r->m_body_checked) {
      r->m_body_checked = true;
      r->m_refused = body_refusal(r);
    }
    if (r->m_refused != 0) return 0;  // ends the transfer before a byte is written
    // Zero means not asked yet. An unknown length is stored as -1, so the question and the message
    // happen only once.
    if (std::fabs(r->m_content_length.load()) < 1e-6) {
      curl_off_t length_known = -1;
      curl_easy_getinfo(r->m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length_known);
      r->m_content_length = static_cast<double>(length_known);
      post(HTTP_MSG_CONTENT_LENGTH, r, 0);
    }
    // Command answers and the error pages of downloads are kept in memory and never reach the
    // file.
    if (r->m_direction != HTTP_DIR_DOWNLOAD || !is_2xx(r->m_status)) return keep_answer(r, buffer, length);
    if (must_wait(r, length)) return CURL_WRITEFUNC_PAUSE;
    // Opened only when there are bytes to store, so a refused or failed answer does not create or
    // touch the file.
    if (r->m_file <= 0) {
      // Created when missing, kept when present; others may only read it.
      const uint32_t flags = framework::OPEN_FLAG_OPEN_ALWAYS | framework::OPEN_FLAG_WRITE |
                             framework::OPEN_FLAG_DENY_WRITE | framework::OPEN_FLAG_DENY_DELETE;
      int32_t error = 0;
      r->m_file = framework::open_file(flags, r->m_file_path, nullptr, &error);
      if (r->m_file <= 0) {
        r->m_file = 0;
        return file_failed(HTTP_MSG_WRITE_ERROR, r, platform::last_error());
      }
    }
    uint64_t done = r->m_file_done;
    size_t written = 0;
    // A write may take only part of the chunk, so it goes on from where it stopped. Writing
    // nothing without an error counts as a full disk, which also keeps the loop from running
    // forever.
    while (written < length) {
      int32_t n = framework::write_file_at(r->m_file, static_cast<int64_t>(r->m_file_offset + done + written),
                                           buffer + written, static_cast<uint32_t>(length - written));
      if (n <= 0) {
        const uint32_t err = n < 0 ? platform::last_error() : platform::ERROR_DISK_FULL;
        return file_failed(HTTP_MSG_WRITE_ERROR, r, err);
      }
      written += static_cast<size_t>(n);
    }
    done += length;
    // Moves on only after the whole chunk is written, so the reported position never covers bytes
    // that are not in the file.
    r->m_file_done = done;
    uint32_t now = platform::tick_count();
    // Without a known length (a chunked answer) only the interval paces the reports.
    const double expected = r->m_content_length.load();
    if ((expected > 0 && static_cast<double>(done) >= expected) || now - r->m_last_progress > PROGRESS_INTERVAL_MS) {
      post(HTTP_MSG_PROGRESS, r, 0);
      r->m_last_progress = now;
      // Lets finish_running see whether bytes were written after the last report.
      r->m_progress_posted = done;
    }
    return length;
  } catch (...) {
    return file_failed(HTTP_MSG_WRITE_ERROR, r, platform::ERROR_NOT_ENOUGH_MEMORY);
  }
}

size_t multi_http_manager::keep_answer(http_request* r, const char* buffer, size_t length) {
  // The chunks arrive decoded, so a small compressed answer cannot grow past
  // the limit either.
  if (length > m_answer_limit - r->m_response_body.size()) {
    if (!r->m_answer_too_large) {
      std::string where = r->m_url.substr(0, r->m_url.find('?'));  // the query may hold a token
      std::fprintf(stderr, "nimbo logic: the answer of %s exceeds %zu bytes; the request fails\n", where.c_str(),
                   m_answer_limit);
    }
    r->m_answer_too_large = true;
    return 0;  // libcurl ends the transfer
  }
  r->m_response_body.append(buffer, length);
  return length;
}

// libcurl calls this once per header line. The lock is needed because on_message copies the text
// on the frame thread while lines may still arrive.
size_t multi_http_manager::header_callback(char* buffer, size_t size, size_t count, void* data) {
  auto* r = static_cast<http_request*>(data);
  if (!r->m_handler.load()) return 0;
  size_t n = size * count;
  try {
    std::lock_guard<std::mutex> g(r->m_header_lock);
    r->m_response_headers.append(buffer, n);
  } catch (...) {
    return 0;
  }
  // A bare line end closes a block of headers. An interim answer has its own block, so the message
  // can come more than once, each time with the text gathered so far.
  if (n == 2 && buffer[0] == '\r' && buffer[1] == '\n') instance()->post(HTTP_MSG_HEADERS, r, 0);
  return n;
}

int multi_http_manager::debug_callback(CURL*, curl_infotype type, char* text, size_t size, void* data) {
  auto* r = static_cast<http_request*>(data);
  if (!r->m_handler.load()) return 0;
  multi_http_manager* self = instance();
  switch (type) {
    case CURLINFO_HEADER_IN:
    case CURLINFO_DATA_IN:
      r->m_bytes_received += size;
      break;
    case CURLINFO_HEADER_OUT: {
      try {
        // The copied text travels with its own reference to the record. The text is copied because
        // libcurl's buffer is valid only during this call and has no terminating zero.
        r->add_ref();
        auto* copy = new request_header_copy{r, std::string(text, size)};
        if (!self->m_sender || FAILED(self->m_sender->post(HTTP_MSG_REQUEST_HEADER, copy, 0))) {
          delete copy;
          r->release();
        }
      } catch (...) {
        r->release();
      }
      r->m_bytes_sent += size;
      if (r->m_method == "GET" || (r->m_method == "POST" && r->m_form_fields.empty()))
        self->post(HTTP_MSG_REQUEST_SENT, r, 0);
      break;
    }
    case CURLINFO_DATA_OUT:
      r->m_bytes_sent += size;
      // read_file moves m_file_done before libcurl sends the bytes, so equality here means the
      // last piece of the file has been read and handed over.
      if (r->m_file_done == r->m_upload_size) self->post(HTTP_MSG_REQUEST_SENT, r, 0);
      break;
    default:
      break;
  }
  return 0;
}

// Frame thread.

void multi_http_manager::on_message(int32_t type, void* payload, int32_t parameter) {
  // This message carries a request_header_copy, not a record, so it must be handled before the
  // cast below.
  if (type == HTTP_MSG_REQUEST_HEADER) {
    auto* copy = static_cast<request_header_copy*>(payload);
    if (http_handler_base* h = copy->record->m_handler.load()) h->on_request_header(copy->text);
    copy->record->release();
    delete copy;
    return;
  }
  auto* r = static_cast<http_request*>(payload);
  http_handler_base* h = r->m_handler.load();
  switch (type) {
    case HTTP_MSG_COMPLETE:
      // The worker posts this after the transfer's last callback, so the file is no longer in use
      // there. It is closed even when no handler is attached.
      r->close_file();
      if (!h) break;
      h->on_transfer_done(r->m_bytes_received);
      // on_transfer_done may cancel the request or start another, which clears m_handler here. The
      // old handler must then not be touched again.
      if (r->m_handler.load() != h) break;
      // Cleared before the final calls, so a handler that sends its next request from inside them
      // keeps the flag that send_request sets.
      h->m_in_flight = false;
      if (parameter != 0) {
        // The libcurl code is added to a base: a timeout, code 28, arrives as
        // HTTP_NETWORK_ERROR_BASE + 28.
        h->on_network_error(HTTP_NETWORK_ERROR_BASE + parameter, 0);
      } else {
        h->m_upload_sha1.clear();
        // A digest is handed over only if the whole body was read; otherwise the field stays
        // cleared and shows no value from an earlier upload.
        if (r->m_sent_sha1 && r->m_file_done == r->m_upload_size) {
          uint8_t digest[framework::sha1_hasher::DIGEST_SIZE];
          r->m_sent_sha1->final(digest);
          h->m_upload_sha1 = framework::bytes_to_hex(digest, sizeof digest);
        }
        std::string headers;
        {
          std::lock_guard<std::mutex> g(r->m_header_lock);
          // Copied so that the lock is not held while the handler runs.
          headers = r->m_response_headers;
        }
        h->on_response(r->m_response_body.data(), r->m_response_body.size(), headers.data(), headers.size(),
                       r->m_status);
      }
      break;
    case HTTP_MSG_PROGRESS:
      // Reads the current position, not the one at posting time, so a message handled late may
      // already show a newer value.
      if (h) h->on_progress(r->m_file_done);
      break;
    case HTTP_MSG_CONTENT_LENGTH:
      if (h) h->on_content_length(r->m_content_length);
      break;
    case HTTP_MSG_HEADERS:
      if (h) {
        std::string headers;
        {
          std::lock_guard<std::mutex> g(r->m_header_lock);
          headers = r->m_response_headers;
        }
        h->on_headers(headers);
      }
      break;
    case HTTP_MSG_READ_ERROR:
      r->close_file();
      if (h) h->on_read_error(static_cast<uint32_t>(parameter));
      break;
    case HTTP_MSG_WRITE_ERROR:
      r->close_file();
      if (h) h->on_write_error(static_cast<uint32_t>(parameter));
      break;
    case HTTP_MSG_STARTED:
      if (h) h->on_started();
      break;
    case HTTP_MSG_REQUEST_SENT:
      if (h) h->on_request_sent(r->m_bytes_sent);
      break;
    default:
      break;
  }
  // Drops the reference taken by post(). Once the last message is done, release_finished_requests
  // can free the record.
  r->release();
}

// Gets the messages that are dropped without delivery and gives back the same references as
// on_message, without calling a handler.
void multi_http_manager::on_message_release(int32_t type, void* payload, int32_t) {
  if (type == HTTP_MSG_REQUEST_HEADER) {
    auto* copy = static_cast<request_header_copy*>(payload);
    copy->record->release();
    delete copy;
    return;
  }
  static_cast<http_request*>(payload)->release();
}

}  // namespace logic
