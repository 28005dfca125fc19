// The network check's probes: the ordinary command and download handlers,
// each also filling one record per exchange (detect_content_mgr) and handing
// it to the check's record sink when the exchange ends. The probes apply no
// token rule (a refused token is just a result worth recording) and never
// ping anything themselves: the sink pings the record's host off the frame
// thread. Frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "logic/debug/detect_content_mgr.h"
#include "logic/http_download_handler.h"
#include "logic/http_handler_base.h"
#include "logic/protocol/cmd_nimbo_files_post.h"
#include "logic/protocol/cmd_nimbo_info.h"
#include "logic/protocol/cmd_nimbo_multipart.h"

namespace logic {

// Where finished records go (the network check).
class detect_record_sink {
 public:
  virtual void append_record(const detect_content_mgr& record) = 0;

 protected:
  virtual ~detect_record_sink() = default;
};

// A probe around a command handler `Base`.
template <class Base>
class detect_probe : public Base {
 public:
  template <class... Args>
  detect_probe(detect_record_sink* sink, std::string operate_type, std::string method, bool record_uri,
               Args&&... args)
      : Base(std::forward<Args>(args)...), m_sink(sink), m_record_uri(record_uri) {
    m_content.init(std::move(operate_type), this->m_request.m_host, record_uri ? this->m_request.m_path : "",
                   std::move(method));
  }

  void on_request_header(std::string header_text) override {
    m_read_error = 0;
    if (m_record_uri) m_content.m_request_uri = redact_credentials(path_of(this->m_request.m_path));
    m_content.set_request(this->m_request.m_host, header_text);
  }
  void on_response(const char* body, size_t body_length, const char* headers, size_t header_length,
                   int32_t status) override {
    m_content.set_response(status, text_of(headers, header_length), text_of(body, body_length));
    Base::on_response(body, body_length, headers, header_length, status);
  }
  void on_success(api_command* response) override {
    append();
    Base::on_success(response);
  }
  void on_network_error(int32_t code, int32_t extra) override {
    // A file that could not be read ends the exchange with a transport
    // failure; the record keeps why.
    m_content.m_custom_error_code = m_read_error ? m_read_error : code;
    append();
    Base::on_network_error(code, extra);
  }

  // An exchange that ends before any request: the record with that code.
  void record_failure_without_request(int32_t code) {
    m_content.reset();
    m_content.m_custom_error_code = code;
    append();
  }

  detect_content_mgr m_content;

 protected:
  bool carries_token() const override { return false; }
  void append() {
    if (m_sink) m_sink->append_record(m_content);
  }
  static std::string_view text_of(const char* p, size_t n) { return p ? std::string_view(p, n) : std::string_view(); }
  static std::string path_of(const std::string& path) { return path.substr(0, path.find('?')); }

  detect_record_sink* m_sink;
  bool m_record_uri;
  int32_t m_read_error = 0;
};

// The sign-in page probe's result: 0 once any answer came.
class cmd_net_access_result {
 public:
  virtual void on_net_access_result(int32_t code) = 0;

 protected:
  virtual ~cmd_net_access_result() = default;
};

// The sign-in page: a GET over HTTPS of "/oauth2/authorize" with the
// application key and the sign-in redirect. Any answer counts as reached.
class cmd_net_access : public api_command {
 public:
  cmd_net_access() : api_command("cmd_net_access") {}
  api_command* create_response() override;
  void add_params() override {}
};

class cmd_net_access_resp : public api_command {
 public:
  cmd_net_access_resp() : api_command("cmd_net_access_resp") {}
  void parse(const char* text, size_t length) override;
};

class cmd_net_access_handler_base : public cmd_command_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10123;
  static constexpr uint32_t TIMEOUT_MS = 20000;
  cmd_net_access_handler_base(const std::string& host, const std::string& path, uint16_t port);
  // Does nothing while busy.
  void send(const std::u16string& app_key, const std::string& redirect_uri);

  cmd_net_access_result* m_notify = nullptr;  // not owned

 protected:
  void choose_scheme() override { use_https(); }
  void deliver_failure(int32_t code) override;
  void deliver_result(api_command& response) override;

 private:
  cmd_net_access m_command;
  std::string m_base_path;
};

using cmd_nimbo_info_detect_handler = detect_probe<cmd_nimbo_info_handler>;
using cmd_net_access_handler = detect_probe<cmd_net_access_handler_base>;
using cmd_bigupload_init_detect_handler = detect_probe<cmd_nimbo_bigupload_init_handler>;
using cmd_upload_complete_detect_handler = detect_probe<cmd_nimbo_upload_complete_handler>;

// The sign-in page's body is not kept.
template <>
inline void detect_probe<cmd_net_access_handler_base>::on_response(const char* body, size_t body_length,
                                                                   const char* headers, size_t header_length,
                                                                   int32_t status) {
  m_content.set_response(status, text_of(headers, header_length), {});
  cmd_net_access_handler_base::on_response(body, body_length, headers, header_length, status);
}

class cmd_nimbo_files_post_detect_handler : public detect_probe<cmd_nimbo_files_post_handler> {
 public:
  cmd_nimbo_files_post_detect_handler(detect_record_sink* sink, const std::string& host, const std::string& path,
                                      uint16_t port);
  // A file that cannot be read: 1032 when another program holds it, else 1001.
  void on_read_error(uint32_t win_error) override;
};

class cmd_upload_part_detect_handler : public detect_probe<cmd_nimbo_upload_part_handler> {
 public:
  cmd_upload_part_detect_handler(detect_record_sink* sink, const std::string& host, const std::string& path,
                                 uint16_t port);
  // The record keeps the Win32 code.
  void on_read_error(uint32_t win_error) override;
};

// Downloads of absolute addresses; every hop of a redirect is a record of
// its own, pinged at the host that hop went to. Failures, too, name the
// local file, so the check knows which of its downloads ended.
class http_download_detect_handler : public http_download_handler {
 public:
  explicit http_download_detect_handler(detect_record_sink* sink);

  void send_url(const std::string& url, const std::u16string& local_path) override;
  void on_request_header(std::string header_text) override;
  void on_response(const char* body, size_t body_length, const char* headers, size_t header_length,
                   int32_t status) override;
  void on_network_error(int32_t code, int32_t extra) override;
  void on_write_error(uint32_t win_error) override;

  detect_content_mgr m_content;

 private:
  void append();
  void fail(int32_t code);
  detect_record_sink* m_sink;
  std::u16string m_target;
};

}  // namespace logic
