/*
 * Both parsers go through their text once from front to back with string views and copy out the
 * pieces they keep, so the caller's text need not outlive the call.
 */
#include "client/base/parsers.h"

namespace client {

url_query::url_query(std::string_view url) : m_url(url) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return;
  std::string_view rest = url.substr(q + 1);
  for (;;) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // From "a=1&b&a=2" this keeps a=1: "b" has no "=", and emplace leaves a name that is already
    // present alone. "k=x=y" gives k the value "x=y".
    if (const size_t eq = piece.find('='); eq != std::string_view::npos)
      m_params.emplace(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

std::string url_query::get(std::string_view name) const {
  auto it = m_params.find(name);
  return it == m_params.end() ? std::string() : it->second;
}

// Tells "a=" from a missing "a"; get answers both with an empty text.
bool url_query::has(std::string_view name) const { return m_params.find(name) != m_params.end(); }

namespace {
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool httpresponse_header::parse(std::string_view block) {
  m_status.clear();
  m_values.clear();
  m_cookies.clear();
  size_t end = block.find("\r\n");
  m_status.assign(block.substr(0, end));
  if (m_status.empty()) return false;
  // An empty line has no colon and is skipped, not taken as the end, so the block should hold the
  // header without a body.
  while (end != std::string_view::npos) {
    block.remove_prefix(end + 2);
    end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    const size_t colon = line.find(':');
    // "X:" is dropped here, while "X: " passes and is stored with an empty value after trimming.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trim_blanks(line.substr(colon + 1)));
    if (name == "Set-Cookie") m_cookies.push_back(value);
    else m_values[std::string(name)] = value;
  }
  return true;
}

std::string httpresponse_header::get_value(std::string_view name) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? std::string() : it->second;
}

}  // namespace client
