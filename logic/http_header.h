// The request description every handler owns, and the parsed header block of
// an answer.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

namespace logic {

// Fixed boundary of the form bodies the description is measured for.
inline constexpr const char* MULTIPART_BOUNDARY = "----------------------------a1dcc36edc3c";

class http_header {
 public:
  http_header();
  virtual ~http_header() = default;

  // Empties the parameters, the form files and the upload file; where the
  // request goes and its header entries stay.
  void clear();

  std::string get_content_type() const;
  void remove_header(const std::string& name);
  void set_accept(const std::string& value);
  void set_host_header();

  // name=value pairs in map order joined by "&"; an empty value gives the
  // name alone. Values are written as they are held (the command layer
  // encodes them).
  void join_params(std::string& out) const;

  // The form body of the parameters, as a url-encoded or multipart form.
  void write_form_fields(std::string& out) const;
  // Head of the file part and the closing boundary of a multipart upload.
  void write_file_part_head(std::string& out) const;
  void write_closing_boundary(std::string& out) const;

  uint64_t get_multipart_length() const;
  void update_content_length();
  // "Content-type" is "multipart/form-data".
  bool is_multipart() const;

  std::string m_host;  // no scheme, no port
  uint16_t m_port = 0;
  std::string m_method;
  std::string m_path;  // already encoded
  std::string m_protocol;
  std::map<std::string, std::string> m_headers;  // exact, case-sensitive names
  std::map<std::string, std::string> m_params;
  std::list<std::string> m_form_files;
  std::u16string m_upload_file_path;
  uint64_t m_upload_size = 0;
  uint64_t m_file_offset = 0;
  uint64_t m_range_length = ~uint64_t{0};  // all ones: unset
  bool m_gzip = false;

 private:
  bool has_file_part() const;
};

class httpresponse_header {
 public:
  virtual ~httpresponse_header() = default;

  // Reads a raw header block (up to its first NUL). False when the status
  // line is empty. Blocks of an interim answer and the final one read as one.
  bool parse(std::string_view raw);
  void parse_line(std::string_view line);

  // The value stored under exactly this (lower-case) name; "" when absent.
  std::string get_value(const std::string& name) const;

  std::string m_status_line;
  std::map<std::string, std::string> m_headers;  // lower-case names
  std::list<std::string> m_cookies;
};

}  // namespace logic
