// The network check's report file "net_detect_pc": made at the start of a
// check, one record appended per exchange, read whole for the client, and
// deleted when the check ends. Records are appended on the check's writer
// thread while the frame thread opens, reads and closes the file, so every
// operation takes the report lock. Each opening has its own number: a record
// of an earlier check that arrives late is refused, never written into a
// later report.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/sync.h"

namespace logic {

inline constexpr char16_t DETECT_REPORT_NAME[] = u"net_detect_pc";

class detect_doc {
 public:
  detect_doc() = default;
  detect_doc(const detect_doc&) = delete;
  detect_doc& operator=(const detect_doc&) = delete;
  ~detect_doc();

  // Creates (or truncates) `folder`/net_detect_pc and answers the opening's
  // number. A file that cannot be made leaves the report closed: its records
  // are then refused and its text is empty.
  uint32_t open(const std::u16string& folder);
  // Writes the text and one line feed at the end, when `opening` is the
  // current one and the file is open; true when all bytes went out.
  bool append(const std::string& text, uint32_t opening);
  // Closes the file and deletes it; true when it was deleted.
  bool close();
  // The file's text with every CR LF turned into LF; "" when there is none.
  std::string read_all();
  std::u16string path();

 private:
  platform::critical_section m_lock;
  std::u16string m_path;
  platform::file_handle m_file = 0;
  uint64_t m_size = 0;
  uint32_t m_opening = 0;
};

}  // namespace logic
