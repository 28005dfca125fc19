/*
 * Collects one HTTP exchange as plain text fields and lays them out as a report record. Credential
 * values are masked on the way in, by the setters, so format() prints what is stored and does no
 * masking itself. The usual order is init for the labels, set_request, set_response, then format,
 * with reset between exchanges that share a record. Nothing here locks, so a record handed to
 * another thread has to be a copy.
 */
#include "logic/debug/detect_content_mgr.h"

#include <ctime>

namespace logic {

namespace {

// A name counts at the start of the text or right after a separator, so "error_code=7" keeps its
// value: the character before "code=" is '_'.
bool is_field_start(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  char c = text[pos - 1];
  return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool ends_value(char c) { return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == ';'; }

}  // namespace

std::string utc_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" + std::to_string(tm.tm_mday) +
         " " + std::to_string(tm.tm_hour) + ":" + std::to_string(tm.tm_min) + ":" + std::to_string(tm.tm_sec) +
         " GTM";
}

// Copies the text in one pass, so "GET /a?code=abc&x=1" becomes "GET /a?code=***&x=1".
std::string redact_credentials(std::string_view text) {
  static constexpr std::string_view NAMES[] = {"access_token=", "client_secret=", "code="};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool matched = false;
    if (is_field_start(text, i)) {
      for (std::string_view name : NAMES) {
        // compare clamps the length to what is left of the text, so a name cut off at the end
        // simply fails to match.
        if (text.compare(i, name.size(), name) != 0) continue;
        out.append(name);
        i += name.size();
        size_t end = i;
        while (end < text.size() && !ends_value(text[end])) ++end;
        // An empty value gets no mask, which lets the report show that the field was sent empty.
        if (end > i) out.append("***");
        // The separator is left for the next round, which copies it; the field after it is then
        // recognised by looking back at it.
        i = end;
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

void detect_content_mgr::init(std::string operate_type, std::string host, std::string request_uri,
                              std::string request_method) {
  m_operate_type = std::move(operate_type);
  m_host = std::move(host);
  m_request_uri = redact_credentials(request_uri);
  m_request_method = std::move(request_method);
}

void detect_content_mgr::set_request(std::string host, std::string_view header_text) {
  m_request_timeline = utc_time_text();
  // An empty host keeps the one given to init.
  if (!host.empty()) m_host = std::move(host);
  m_request_header = redact_credentials(header_text);
}

void detect_content_mgr::set_response(int32_t status, std::string_view header_text, std::string_view body_text) {
  m_status_code = status;
  m_response_header = redact_credentials(header_text);
  m_response_body = redact_credentials(body_text);
}

// m_ping_result is not touched, because the writer thread fills it in its own copy of the record.
void detect_content_mgr::reset() {
  m_request_timeline.clear();
  m_request_header.clear();
  m_response_header.clear();
  m_response_body.clear();
  m_status_code = 0;
  m_custom_error_code = 0;
}

std::string detect_content_mgr::format() const {
  std::string out = "----------------------------------\r\n";
  out += "operate_type: " + m_operate_type + "\r\n";
  out += "request_uri: " + m_request_uri + "\r\n";
  out += "request_method: " + m_request_method + "\r\n";
  out += "request_timeline: " + m_request_timeline + "\r\n";
  out += "status_code: " + std::to_string(m_status_code) + "\r\n";
  out += "custom_err_code: " + std::to_string(m_custom_error_code) + "\r\n";
  out += "ping_result: \r\n" + m_ping_result + "\r\n";
  out += "request_header: \r\n" + m_request_header + "\r\n";
  out += "response: \r\n" + m_response_header + "\r\n" + m_response_body + "\r\n\r\n";
  return out;
}

}  // namespace logic
