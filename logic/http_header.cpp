/*
 * Builds the text of an HTTP form body from a request's parameters and splits an answer's raw
 * header block into names and values. The body writers append to the caller's string and fit
 * together in one order: form fields, file part head, the file's bytes, closing boundary.
 * get_multipart_length runs the same writers on a scratch string, so the length follows any change
 * made to them. On the answer side, parse cuts the lines and parse_line fills the map that
 * get_value searches.
 */
#include "logic/http_header.h"

#include "platform/text.h"

namespace logic {

namespace {
constexpr const char* CRLF = "\r\n";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

http_header::http_header() : m_protocol("HTTP/1.1") { clear(); }

void http_header::clear() {
  m_params.clear();
  m_form_files.clear();
  m_upload_file_path.clear();
  m_upload_size = 0;
}

std::string http_header::get_content_type() const {
  auto it = m_headers.find("Content-type");
  return it == m_headers.end() ? std::string() : it->second;
}

void http_header::remove_header(const std::string& name) { m_headers.erase(name); }

void http_header::set_accept(const std::string& value) {
  if (value.empty())
    m_headers.erase("Accept");
  else
    m_headers["Accept"] = value;
}

void http_header::set_host_header() { m_headers["Host"] = m_host; }

// With a=1, an empty b and c=2 this appends "a=1&b&c=2".
void http_header::join_params(std::string& out) const {
  bool first = true;
  for (const auto& [name, value] : m_params) {
    if (!first) out += '&';
    first = false;
    out += name;
    if (!value.empty()) {
      out += '=';
      out += value;
    }
  }
}

bool http_header::is_multipart() const { return get_content_type() == "multipart/form-data"; }

// Guards both the file part head and the closing boundary, so a body gets both or neither.
bool http_header::has_file_part() const {
  return is_multipart() && !m_upload_file_path.empty() && m_method != "GET" && m_method != "PUT";
}

void http_header::write_form_fields(std::string& out) const {
  if (m_method == "GET" || m_method == "PUT") return;
  if (!is_multipart()) {
    join_params(out);
    return;
  }
  if (m_params.empty()) return;
  // A boundary is written ahead of the first field and after each one, where it opens the next
  // part. The last is therefore left open for write_file_part_head, whose leading CRLF completes
  // it, or is turned into the closing one by "--" when no file follows.
  out += "--";
  out += MULTIPART_BOUNDARY;
  for (const auto& [name, value] : m_params) {
    out += CRLF;
    out += "Content-Disposition: form-data; name=\"";
    out += name;
    out += '"';
    out += CRLF;
    out += CRLF;
    out += value;
    out += CRLF;
    out += "--";
    out += MULTIPART_BOUNDARY;
  }
  if (m_upload_file_path.empty()) out += "--";
}

void http_header::write_file_part_head(std::string& out) const {
  if (!has_file_part()) return;
  out += CRLF;
  out += "Content-Disposition: form-data; name=\"file\"; filename=\"";
  out += platform::utf16_to_utf8(m_upload_file_path);
  out += '"';
  out += CRLF;
  out += "Content-type: text/plain";
  out += CRLF;
  out += CRLF;
}

void http_header::write_closing_boundary(std::string& out) const {
  if (!has_file_part()) return;
  out += CRLF;
  out += "--";
  out += MULTIPART_BOUNDARY;
  out += "--";
}

// The file is not read: m_upload_size stands for its bytes and must be set before. A PUT writes no
// form text, so its length is m_upload_size alone.
uint64_t http_header::get_multipart_length() const {
  std::string text;
  write_form_fields(text);
  write_file_part_head(text);
  write_closing_boundary(text);
  return text.size() + m_upload_size;
}

void http_header::update_content_length() { m_headers["Content-Length"] = std::to_string(get_multipart_length()); }

bool httpresponse_header::parse(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  size_t end = raw.find(CRLF);
  m_status_line = std::string(raw.substr(0, end));
  if (m_status_line.empty()) return false;
  // Empty lines are skipped instead of ending the loop, which is how a second header block gets
  // read too; its status line normally holds no colon and is dropped by parse_line.
  while (end != std::string_view::npos) {
    size_t start = end + 2;
    end = raw.find(CRLF, start);
    std::string_view line = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) parse_line(line);
  }
  return true;
}

void httpresponse_header::parse_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  std::string name(line.substr(0, colon));
  if (name == "Set-Cookie") {
    m_cookies.emplace_back(value);
    return;
  }
  // Only ASCII letters change, so "ETag" is stored as "etag"; a repeated name keeps its last
  // value.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  m_headers[name] = std::string(value);
}

std::string httpresponse_header::get_value(const std::string& name) const {
  auto it = m_headers.find(name);
  return it == m_headers.end() ? std::string() : it->second;
}

}  // namespace logic
