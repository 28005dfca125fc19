// The forward-only cursor over a caller's buffer through which every message
// body is written and read: fixed-width integers as they lie in memory
// (little-endian here) and strings as a u32 length and the bytes. A step
// that would pass the end throws and nothing is rolled back. Also the two
// exceptions of the layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace netrelay {

// Codec and buffer errors.
class io_exception : public std::runtime_error {
 public:
  explicit io_exception(const std::string& text) : std::runtime_error(text) {}
};

// Device errors: "<text>, error code: <code as unsigned decimal>".
class socket_exception : public std::exception {
 public:
  socket_exception(const std::string& text, int code);
  const char* what() const noexcept override { return text.c_str(); }

  int code;
  std::string text;
};

// An over-long string length read from the wire (a plain std::exception, as
// the handlers treat both alike).
class string_length_error : public std::exception {
 public:
  explicit string_length_error(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

class cmd_bytes_stream {
 public:
  cmd_bytes_stream(uint8_t* buffer, uint32_t size) : _cursor(buffer), _remaining(size) {}

  cmd_bytes_stream& write_u8(const uint8_t& v) { return write(&v, 1); }
  cmd_bytes_stream& write_u16(const uint16_t& v) { return write(&v, 2); }
  cmd_bytes_stream& write_u32(const uint32_t& v) { return write(&v, 4); }
  cmd_bytes_stream& read_u8(uint8_t& v) { return read(&v, 1); }
  cmd_bytes_stream& read_u16(uint16_t& v) { return read(&v, 2); }
  cmd_bytes_stream& read_u32(uint32_t& v) { return read(&v, 4); }
  cmd_bytes_stream& write_string(const std::string& s);
  cmd_bytes_stream& read_string(std::string& s);

  uint8_t* cursor() const { return _cursor; }
  uint32_t remaining() const { return _remaining; }
  uint32_t bytes_written() const { return _bytes_written; }
  uint32_t bytes_read() const { return _bytes_read; }

 private:
  cmd_bytes_stream& write(const void* v, uint32_t width) {
    if (_remaining < width) throw io_exception("buffer is insufficient to write!");
    std::memcpy(_cursor, v, width);
    _cursor += width;
    _remaining -= width;
    _bytes_written += width;
    return *this;
  }
  cmd_bytes_stream& read(void* v, uint32_t width) {
    if (_remaining < width) throw io_exception("buffer is insufficient to read!");
    std::memcpy(v, _cursor, width);
    _cursor += width;
    _remaining -= width;
    _bytes_read += width;
    return *this;
  }

  uint8_t* _cursor;
  uint32_t _remaining;
  uint32_t _bytes_read = 0;
  uint32_t _bytes_written = 0;
};

}  // namespace netrelay
