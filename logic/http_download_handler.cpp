/*
 * Fetches one file body by HTTP GET and reports to m_events. Each send method resets the handler,
 * fills m_request and gives the handler to the engine, which answers through on_response,
 * on_network_error or on_write_error. on_response sorts by status: successes and errors end in
 * on_finished, while a redirect goes to follow_location, which sends the same handler to the next
 * hop. The redirect count and the range flag last over the hops of one attempt and are cleared by
 * reset.
 */
#include "logic/http_download_handler.h"

#include "framework/setting.h"
#include "framework/url.h"
#include "logic/multi_http_manager.h"
#include "logic/protocol/api_command.h"
#include "logic/protocol/handler_pools.h"
#include "platform/text.h"

namespace logic {

namespace {
constexpr int32_t MOST_REDIRECTS = 4;
}  // namespace

// The outputs are filled one by one after the error and folder checks, so a conversion that fails
// can leave some of them changed. Use them only when the result is true.
bool parse_download_metadata(const std::string& text, int64_t& size, std::string& md5, std::string& sha1) {
  if (text.empty()) return false;
  try {
    Json::Value root;
    if (!read_json(text.data(), text.size(), root) || !root.isObject()) return false;
    if (!json_is_empty(json_member(root, "error_code"))) return false;
    if (json_as_truth(json_member(root, "is_dir"))) return false;
    size = json_as_int64(json_member(root, "bytes"));
    md5 = json_as_string(json_member(root, "md5"));
    sha1 = json_as_string(json_member(root, "sha1"));
    return true;
  } catch (const api_json_error&) {
    return false;
  }
}

http_download_handler::http_download_handler()
    : m_debug_user_id(framework::setting_string("kova_id", "debug_setting", "")) {
  std::string host;
  uint16_t port = 80;
  get_api_server(host, port);
  m_request.m_host = host;
  m_request.m_port = port;
  m_request.set_host_header();
  std::string device = http_handler_hooks().device_id ? http_handler_hooks().device_id() : std::string();
  if (!device.empty()) m_request.m_headers["x-nimbo-device-uuid"] = device;
  // A virtual call made in a constructor stops at this class, so an override in a derived class
  // does not run here.
  reset();
}

http_download_handler::~http_download_handler() {
  // The handler is withdrawn while its own overrides still exist; the base destructor withdraws it
  // again when only the base part is left.
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->cancel_request(this);
}

void http_download_handler::reset() {
  // The range flag, the file offset and the Range header are cleared together, so a whole-file
  // request after a range request is not judged as a range. The local path is not cleared; prepare
  // and send_url set it after this call.
  http_handler_base::reset();
  m_start_tick = 0;
  m_request_sent_time = 0;
  m_redirects = 0;
  m_cloud_path.clear();
  m_result = 0;
  m_range_asked = false;
  m_request.m_method = "GET";
  m_request.m_file_offset = 0;
  m_request.m_headers.erase("Range");
}

void http_download_handler::prepare(const std::u16string& cloud_path, const std::u16string& local_path) {
  // This comes first because it clears m_https, which follow_https_switch then sets, and the cloud
  // path stored below.
  reset();
  follow_https_switch();
  m_cloud_path = cloud_path;
  m_local_path = local_path;
  std::string encoded = encode_url_path(cloud_path);
  m_request.m_path = m_base_path + (encoded == "/" ? "/" : encoded);
  m_request.m_upload_file_path = local_path;
  m_request.m_upload_size = 0;
}

void http_download_handler::add_download_params() {
  m_request.m_params["src"] = "download";
  // The token is fetched for each request, so a new attempt picks up one that has changed since
  // the last.
  m_request.m_params["access_token"] = framework::url_escape(platform::utf16_to_utf8(current_access_token()));
  if (!m_debug_user_id.empty()) m_request.m_params["u4gdb2n"] = framework::url_escape(m_debug_user_id);
}

void http_download_handler::send(const std::u16string& cloud_path, const std::u16string& local_path) {
  prepare(cloud_path, local_path);
  add_download_params();
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->send_request(this);
}

void http_download_handler::send_range(const std::u16string& cloud_path, const std::u16string& local_path,
                                       const netrelay::range& r) {
  prepare(cloud_path, local_path);
  add_download_params();
  // An open end is written as the marker itself.
  uint64_t last = r.end() == netrelay::range::unbounded ? netrelay::range::unbounded : r.end() - 1;
  // A range from 100 with end 150 becomes "100-149": the header names the last byte, while end()
  // is the one after it. The range must not be empty, since it would have no last byte.
  m_request.m_headers["Range"] = std::to_string(r.pos()) + "-" + std::to_string(last);
  m_request.m_file_offset = r.pos();
  m_range_asked = true;
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->send_request(this);
}

void http_download_handler::send_thumbnail(const std::u16string& cloud_path, const std::u16string& local_path,
                                           const std::string& size) {
  prepare(cloud_path, local_path);
  m_request.m_params["size"] = framework::url_escape(size);
  m_request.m_params["access_token"] = framework::url_escape(platform::utf16_to_utf8(current_access_token()));
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->send_request(this);
}

void http_download_handler::send_url(const std::string& url, const std::u16string& local_path) {
  // prepare is not used here: scheme and port come from the URL instead of the https setting, and
  // no access token is added. A refused URL is reported before this method returns.
  reset();
  m_local_path = local_path;
  m_request.m_upload_file_path = local_path;
  m_request.m_upload_size = 0;
  if (!aim_at_url(url)) {
    on_finished(REDIRECT_FAILED);
    return;
  }
  m_request.set_host_header();
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->send_request(this);
}

void http_download_handler::on_response(const char* body, size_t body_length, const char* headers,
                                        size_t header_length, int32_t status) {
  m_http_status = status;
  httpresponse_header parsed;
  parsed.parse(std::string_view(headers ? headers : "", headers ? header_length : 0));
  cmd_http_handler::note_client_ip(parsed.get_value("x-nimbo-cip"));
  if (status == 0) {
    on_finished(REDIRECT_FAILED);
    return;
  }
  if (status / 100 == 2) {
    // Another answer where a range was asked for (its body, if any, was
    // refused by the engine).
    on_finished(m_range_asked && status != 206 ? RANGE_NOT_HONOURED : 0);
    return;
  }
  if (status / 100 == 3) {
    if (m_redirects >= MOST_REDIRECTS) {
      on_finished(REDIRECT_FAILED);
      return;
    }
    // Times and byte counts start afresh at each redirect, so the final statistics cover the last
    // hop only.
    restart_timing();
    ++m_redirects;
    int64_t size = 0;
    std::string md5, sha1;
    // The owner hears the size and digests before the next hop is sent, and so before any byte of
    // the body arrives.
    if (m_events && parse_download_metadata(parsed.get_value("x-nimbo-metadata"), size, md5, sha1))
      m_events->on_download_file_info(size, sha1, md5);
    follow_location(parsed.get_value("location"));
    return;
  }
  // An HTTP error is never a success: without a detail code the status is the result.
  int32_t result = status;
  try {
    Json::Value root;
    if (!read_json(body, body_length, root)) {
      result = API_BAD_ANSWER;
    } else {
      // A non-zero detail code replaces the status; a missing or zero one leaves it, so a 404 with
      // an empty JSON object stays 404.
      const Json::Value& detail = json_member(root, "error_detail_code");
      if (!json_is_empty(detail)) result = json_as_int(detail);
      if (result == 0) result = status;
    }
  } catch (const api_json_error&) {
    result = API_BAD_ANSWER;
  }
  // Integer division folds 40100 to 40199 into 401. The token hook runs before the owner hears the
  // result.
  if (result / 100 == 401) {
    result = 401;
    if (http_handler_hooks().token_rejected) http_handler_hooks().token_rejected();
  }
  on_finished(result);
}

void http_download_handler::follow_location(const std::string& location) {
  // The answered hop is withdrawn before the same handler is sent again.
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->cancel_request(this);
  // The params hold the access token, which must not reach the next host. The scheme test that
  // follows reads m_https of the hop just answered, so it has to run before aim_at_url overwrites
  // it; it also refuses a relative location after an https hop.
  m_request.m_params.clear();
  // The file and the next hops' addresses would travel in clear.
  if (m_https && location.rfind("https://", 0) != 0) {
    on_finished(REDIRECT_FAILED);
    return;
  }
  if (!aim_at_url(location)) {
    on_finished(REDIRECT_FAILED);
    return;
  }
  m_request.set_host_header();
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->send_request(this);
}

void http_download_handler::on_finished(int32_t code) {
  m_result = code;
  notify_once(m_events, &download_event_handler::on_download_finished, code, m_local_path);
}

void http_download_handler::on_network_error(int32_t code, int32_t) {
  // These two calls close the timing of a failed request. With start tick 1000 and a failure at
  // 1500, the sent and total times are 500, the receive time is 0 and both byte counts are 0.
  on_request_sent(0);
  on_transfer_done(0);
  // The engine refused an answer that was not the range asked for; nothing
  // of it reached the file.
  if (m_range_asked && code == HTTP_NETWORK_ERROR_BASE + CURLE_RANGE_ERROR) {
    on_finished(RANGE_NOT_HONOURED);
    return;
  }
  notify_once(m_events, &download_event_handler::on_download_finished, code, m_cloud_path);
}

void http_download_handler::on_write_error(uint32_t win_error) { on_network_error(static_cast<int32_t>(win_error), 0); }

void http_download_handler::on_progress(uint64_t bytes_done) {
  if (m_events) m_events->on_download_progress(static_cast<int64_t>(bytes_done));
}

void http_download_handler::on_content_length(double length) {
  if (m_events) m_events->on_download_size(static_cast<int64_t>(length));
}

void http_download_handler::fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t) {
  custom[0] = "download";
}

void http_download_handler::report_result(int32_t code) {
  // Results here can be plain HTTP statuses, so 404 is filed as a server code, where the base rule
  // would file it as a network code. A negative result is cast to unsigned: -1 appears as network
  // code 4294967295.
  if (code == 0 || (code >= 100 && code <= 599))
    report_statistics(0, static_cast<uint32_t>(code), 0);
  else
    report_statistics(static_cast<uint32_t>(code), 0, 0);
}

}  // namespace logic
