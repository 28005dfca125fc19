// The host's file class, whose failures are exceptions carrying the Win32
// error number, and the path test the statistics store uses.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace host {

class io_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text: the message, ", error code: " and the code in unsigned decimal.
class file_exception : public io_exception {
 public:
  file_exception(const std::string& message, uint32_t code);
  uint32_t code() const { return m_code; }

 private:
  uint32_t m_code;
};

class file_ex {
 public:
  // Open modes.
  static constexpr int CREATE_NEW_FILE = 1;      // fails when the file exists
  static constexpr int CREATE_OR_TRUNCATE = 2;
  static constexpr int OPEN_READ_SHARED = 3;     // existing file, read-only
  // Any other mode opens an existing file for reading and writing.

  file_ex() = default;
  file_ex(const file_ex&) = delete;
  file_ex& operator=(const file_ex&) = delete;
  ~file_ex();

  // Throws file_exception "open file:<path> error , error code: N".
  void open(const std::string& path, int mode);
  void close();
  bool is_open() const { return m_fd >= 0; }
  // Reads exactly n bytes or throws.
  void read(void* buffer, size_t n);
  uint64_t size() const;

 private:
  int m_fd = -1;
};

// True when something exists at the path (one trailing separator removed first).
bool path_exists(std::string path);

}  // namespace host
