/*
 * Keeps the report file on disk and tracks the write position itself, in m_size. open hands out a
 * number that append must present, and close moves that number on before deleting the file, so a
 * late record cannot land in a newer report. read_all goes through a second handle of its own and
 * leaves the writing position alone. The lock is held through the file operations, so these calls
 * wait for one another.
 */
#include "logic/debug/detect_doc.h"

#include <mutex>

#include "framework/path_util.h"
#include "platform/text.h"

namespace logic {

namespace {
// 0 is this class's own mark for "no file"; the invalid handle is what a failed create may return.
bool is_open(platform::file_handle h) { return h != 0 && h != platform::INVALID_FILE_HANDLE; }
}  // namespace

detect_doc::~detect_doc() { close(); }

uint32_t detect_doc::open(const std::u16string& folder) {
  std::lock_guard<platform::critical_section> g(m_lock);
  if (is_open(m_file)) platform::close_file(m_file);
  m_path = framework::join_path(folder, DETECT_REPORT_NAME);
  m_file = platform::create_file(platform::utf16_to_utf8(m_path), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                 platform::FILE_SHARE_READ, platform::CREATE_ALWAYS, 0);
  if (!is_open(m_file)) m_file = 0;
  m_size = 0;
  // The number moves on even when the file could not be made, so records of the previous opening
  // are refused either way.
  return ++m_opening;
}

bool detect_doc::append(const std::string& text, uint32_t opening) {
  std::lock_guard<platform::critical_section> g(m_lock);
  if (opening != m_opening || !is_open(m_file)) return false;
  std::string line = text + "\n";
  int64_t written = platform::file_write_at(m_file, m_size, line.data(), static_cast<uint32_t>(line.size()));
  // After a short write the position advances by the bytes that went out, and the next record
  // continues there.
  if (written > 0) m_size += static_cast<uint64_t>(written);
  return written == static_cast<int64_t>(line.size());
}

bool detect_doc::close() {
  std::lock_guard<platform::critical_section> g(m_lock);
  // A later append of this opening must find it over.
  ++m_opening;
  if (is_open(m_file)) platform::close_file(m_file);
  m_file = 0;
  m_size = 0;
  // The path outlives the close, so a second close gets this far, finds no file and answers false.
  if (m_path.empty()) return false;
  framework::path_info info;
  if (!framework::get_path_info(m_path, info)) return false;
  return framework::delete_path(m_path);
}

std::string detect_doc::read_all() {
  std::lock_guard<platform::critical_section> g(m_lock);
  std::string text;
  if (m_path.empty()) return text;
  // Sharing must include writing, because m_file may still be open for writing on the same file.
  platform::file_handle h = platform::create_file(platform::utf16_to_utf8(m_path), platform::GENERIC_READ,
                                                  platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                                  platform::OPEN_EXISTING, 0);
  if (!is_open(h)) return text;
  char buffer[1023];
  uint64_t position = 0;
  while (true) {
    int64_t n = platform::file_read_at(h, position, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    position += static_cast<uint64_t>(n);
  }
  platform::close_file(h);
  std::string out;
  out.reserve(text.size());
  // Runs over the joined text rather than per block, so a CR LF split between two reads is still
  // found. "a\r\nb" becomes "a\nb", while a lone CR stays.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

std::u16string detect_doc::path() {
  std::lock_guard<platform::critical_section> g(m_lock);
  return m_path;
}

}  // namespace logic
