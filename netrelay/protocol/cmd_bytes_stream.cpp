/*
 * Formats device errors and moves length-prefixed strings through the cursor, on top of the
 * fixed-width steps.
 */
#include "netrelay/protocol/cmd_bytes_stream.h"

#include "netrelay/common/debug_assert.h"

namespace netrelay {

socket_exception::socket_exception(const std::string& t, int c) : code(c) {
  NR_ASSERT(c != 0);
  text = t + ", error code: " + std::to_string(static_cast<uint32_t>(c));
}

cmd_bytes_stream& cmd_bytes_stream::write_string(const std::string& s) {
  const uint32_t length = static_cast<uint32_t>(s.size());
  write_u32(length);
  // The prefix is already out at this point: with 6 bytes left, a 3-byte string writes its 4-byte
  // length, finds 2 bytes remaining and throws.
  if (_remaining < length) throw io_exception("buffer is insufficient to write!");
  if (length != 0) {
    std::memcpy(_cursor, s.data(), length);
    _cursor += length;
    _remaining -= length;
    _bytes_written += length;
  }
  return *this;
}

cmd_bytes_stream& cmd_bytes_stream::read_string(std::string& s) {
  uint32_t length = 0;
  read_u32(length);
  // Checked before the bytes are touched, since the length comes from the wire; the 4 prefix bytes
  // stay consumed after the throw.
  if (_remaining < length)
    throw string_length_error("string length [" + std::to_string(length) + "] is greater than buffer size[" +
                              std::to_string(_remaining) + "]! it's illegal!");
  if (length == 0) {
    s.clear();
  } else {
    s.assign(reinterpret_cast<const char*>(_cursor), length);
    _cursor += length;
    _remaining -= length;
    _bytes_read += length;
  }
  return *this;
}

}  // namespace netrelay
