#include "logic/cfg_file_reader.h"

#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "framework/string_util.h"
#include "platform/data_file.h"
#include "platform/file.h"
#include "platform/win_error.h"

namespace logic {

namespace {

constexpr std::u16string_view TAG = u"FilePath";
constexpr uint32_t VERSION = 1;

class cfg_io_exception : public std::exception {
 public:
  cfg_io_exception(std::string message, int32_t code) : m_message(std::move(message)), m_code(code) {}
  const char* what() const noexcept override { return m_message.c_str(); }
  int32_t code() const { return m_code; }

 private:
  std::string m_message;
  int32_t m_code;
};

[[noreturn]] void cut_short(const char* what) { throw cfg_io_exception(what, CFG_READ_FAILED); }

// Builds the file's bytes; fails (false) on a character that has no one-byte form.
class cfg_writer {
 public:
  void write_uint(uint64_t v) {
    m_bytes += ' ';
    m_bytes += std::to_string(v);
  }
  bool write_string(std::u16string_view text) {
    write_uint(text.size());
    m_bytes += ' ';
    for (char16_t c : text) {
      if (c > 0xFF) return false;
      m_bytes += static_cast<char>(c);
    }
    return true;
  }
  void write_ranges(const netrelay::range_queue& ranges) {
    write_uint(ranges.ranges().size());
    for (const netrelay::range& r : ranges.ranges()) {
      write_uint(r.pos());
      write_uint(r.length());
    }
  }
  const std::string& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Reads fields from the file's bytes. A text longer than the buffer the file
// would need, a missing field or a number that is not one throws.
class cfg_reader {
 public:
  cfg_reader(std::string_view bytes, size_t capacity) : m_bytes(bytes), m_capacity(capacity) {}

  uint32_t read_uint() { return static_cast<uint32_t>(read_number(std::numeric_limits<uint32_t>::max())); }
  uint64_t read_uint64() { return read_number(std::numeric_limits<uint64_t>::max()); }

  // Its length, then the separating space and the characters.
  std::string_view read_string() {
    const uint64_t length = read_uint();
    if (length + 1 > m_capacity) throw cfg_io_exception("not enough buffer -> operator >> str", CFG_READ_FAILED);
    return read_chars(static_cast<size_t>(length) + 1).substr(1);
  }
  netrelay::range read_range() {
    const uint64_t pos = read_uint64();
    const uint64_t length = read_uint64();
    return netrelay::range(pos, length);
  }
  void read_ranges(netrelay::range_queue& out) {
    out.clear();
    for (uint32_t n = read_uint(); n > 0; --n) out.add(read_range());
  }
  std::string_view read_chars(size_t count) {
    if (m_bytes.size() - m_at < count) cut_short("text cut short");
    std::string_view chars = m_bytes.substr(m_at, count);
    m_at += count;
    return chars;
  }

 private:
  static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // Leading white space skipped, then unsigned decimal digits only.
  uint64_t read_number(uint64_t max) {
    while (m_at < m_bytes.size() && is_space(m_bytes[m_at])) ++m_at;
    const size_t first = m_at;
    uint64_t v = 0;
    for (; m_at < m_bytes.size() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9'; ++m_at) {
      const uint64_t d = static_cast<uint64_t>(m_bytes[m_at] - '0');
      if (v > (max - d) / 10) cut_short("number out of range");
      v = v * 10 + d;
    }
    if (m_at == first) cut_short("number expected");
    return v;
  }

  std::string_view m_bytes;
  size_t m_capacity;
  size_t m_at = 0;
};

// One writer per resume file (its download, on the frame thread), so the
// temporary name is fixed: a write killed half-way leaves it behind, and the
// next write or the deletion of the resume file takes it away.
platform::file_handle create_temporary(const std::string& target, std::string& name) {
  name = cfg_temporary_path(target);
  return platform::create_file(name, platform::GENERIC_WRITE, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                               platform::CREATE_ALWAYS, platform::FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

int32_t cfg_write(std::u16string_view cfg_path, std::u16string_view path_text, uint64_t total_size,
                  const netrelay::range_queue& ranges) {
  cfg_writer w;
  w.write_string(TAG);
  w.write_uint(VERSION);
  if (!w.write_string(path_text)) return CFG_WRITE_FAILED;
  w.write_uint(total_size);
  w.write_ranges(ranges);
  // The reader would refuse it; the previous file stays and still holds a
  // part of what was received.
  if (w.bytes().size() > CFG_MAX_BYTES) return CFG_WRITE_FAILED;

  const std::string target = framework::wide_to_utf8(cfg_path);
  std::string temporary;
  platform::file_handle h = create_temporary(target, temporary);
  if (h == platform::INVALID_FILE_HANDLE) return CFG_CANNOT_CREATE;
  const std::string& bytes = w.bytes();
  const bool written =
      platform::file_write_at(h, 0, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
      static_cast<int64_t>(bytes.size());
  const bool closed = platform::close_file(h);
  if (!written || !closed || !platform::move_file(temporary, target)) {
    platform::delete_file(temporary);
    return CFG_WRITE_FAILED;
  }
  return CFG_OK;
}

int32_t cfg_read(std::u16string_view cfg_path, netrelay::range_queue& recv_ranges, uint64_t expected_size) {
  recv_ranges.clear();
  const std::optional<std::string> bytes =
      platform::read_data_file(framework::wide_to_utf8(cfg_path), CFG_MAX_BYTES);
  if (!bytes) return CFG_CANNOT_OPEN;
  // A text may take at most the file's length and a little more.
  cfg_reader r(*bytes, bytes->size() + 1024);
  int32_t code = CFG_OK;
  try {
    r.read_string();  // the tag, not checked
    if (r.read_uint() != VERSION) code = CFG_BAD_VERSION;
    r.read_string();  // the id text, not checked
    if (r.read_uint64() != expected_size) code = CFG_SIZE_MISMATCH;
    r.read_ranges(recv_ranges);
  } catch (const cfg_io_exception&) {
    if (code == CFG_OK) code = CFG_READ_FAILED;
  }
  return code;
}

}  // namespace logic
