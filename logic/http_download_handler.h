// One file body from the service into a local file: a whole download, a
// byte range of one, a thumbnail or a plain URL. Redirects are followed here
// (the engine never follows them); each hop keeps its own scheme and port
// and carries only the query of its location, never the access token; a hop
// from https down to plain http is refused. The
// owner hears exactly one result. An owner makes a new handler for every
// attempt. Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/http_handler_base.h"
#include "framework/range.h"

namespace logic {

class download_event_handler {
 public:
  virtual void on_download_progress(int64_t bytes) = 0;
  virtual void on_download_size(int64_t length) = 0;
  virtual void on_download_file_info(int64_t size, const std::string& sha1, const std::string& md5) = 0;
  virtual void on_download_finished(int32_t code, const std::u16string& path) = 0;

 protected:
  virtual ~download_event_handler() = default;
};

class http_download_handler : public http_handler_base {
 public:
  // A range request answered with something other than that range (a whole
  // file with 200, say): nothing of it was written, and the owner starts
  // again from byte 0.
  static constexpr int32_t RANGE_NOT_HONOURED = -2;
  // Owners' checks of a finished download: the bytes received are not the
  // file's size, or not its digest as the service gave it.
  static constexpr int32_t SIZE_MISMATCH = -3;
  static constexpr int32_t DIGEST_MISMATCH = -4;
  // The fifth redirect, a location without a host or one that leaves https
  // for plain http, no status.
  static constexpr int32_t REDIRECT_FAILED = -1;

  http_download_handler();
  ~http_download_handler() override;

  void send(const std::u16string& cloud_path, const std::u16string& local_path);
  void send_range(const std::u16string& cloud_path, const std::u16string& local_path, const netrelay::range& r);
  void send_thumbnail(const std::u16string& cloud_path, const std::u16string& local_path, const std::string& size);
  virtual void send_url(const std::string& url, const std::u16string& local_path);

  void on_response(const char* body, size_t body_length, const char* headers, size_t header_length,
                   int32_t status) override;
  void on_network_error(int32_t code, int32_t extra) override;
  void on_progress(uint64_t bytes_done) override;
  void on_content_length(double length) override;
  void on_write_error(uint32_t win_error) override;
  void reset() override;
  void fill_stat_operation(transfer_stat_record::custom_block& custom, int32_t extra) override;
  void report_result(int32_t code) override;
  virtual void on_finished(int32_t code);

  std::string m_base_path = "/2/files/basic";
  download_event_handler* m_events = nullptr;  // not owned

 private:
  void prepare(const std::u16string& cloud_path, const std::u16string& local_path);
  // "src", the access token and the debug user id of a file download.
  void add_download_params();
  void follow_location(const std::string& location);

  std::u16string m_cloud_path;
  std::u16string m_local_path;
  int32_t m_result = 0;
  int32_t m_redirects = 0;
  bool m_range_asked = false;
  std::string m_debug_user_id;
};

// The metadata header of a redirect: false unless it is JSON of a file
// without an error.
bool parse_download_metadata(const std::string& text, int64_t& size, std::string& md5, std::string& sha1);

}  // namespace logic
