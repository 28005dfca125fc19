// The host's record file: a digest-protected list of sections with key and
// value pairs, every text enciphered on its own and stored as Base64.
//
//   u32 16 | MD5 of the payload (16 bytes) | payload
//   payload: per section "[name]", then key, value for each entry; every
//   item a u32 byte count and the bytes (Base64 of the enciphered text).
//
// All integers are little-endian.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/aes.h"

namespace host {

// The largest payload a record file carries, and so the largest file: the
// digest field before it.
constexpr size_t RECORD_PAYLOAD_LIMIT = 307200;
constexpr size_t RECORD_FILE_LIMIT = 4 + 16 + RECORD_PAYLOAD_LIMIT;
// The enciphering key is always a 16-character text (AES-128).
constexpr size_t RECORD_KEY_LENGTH = 16;

class archive_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class archive_exception_insufficient_write : public archive_exception {
 public:
  archive_exception_insufficient_write() : archive_exception("record payload does not fit") {}
};
class archive_exception_insufficient_read : public archive_exception {
 public:
  archive_exception_insufficient_read() : archive_exception("record data ends early") {}
};

// The payload buffer of a record file being written.
class archive_writer {
 public:
  explicit archive_writer(size_t capacity = RECORD_PAYLOAD_LIMIT) : m_left(capacity) {}
  const std::string& data() const { return m_buffer; }
  size_t bytes_left() const { return m_left; }
  size_t bytes_written() const { return m_buffer.size(); }

 private:
  friend void archive_write_string(std::string_view text, archive_writer& writer);
  std::string m_buffer;
  size_t m_left;
};

// Appends one counted string; throws archive_exception_insufficient_write
// when it does not fit (the count may already be in the buffer then).
void archive_write_string(std::string_view text, archive_writer& writer);

class archive_reader {
 public:
  explicit archive_reader(std::string_view data) : m_data(data) {}
  size_t bytes_left() const { return m_data.size() - m_pos; }
  size_t bytes_consumed() const { return m_pos; }

 private:
  friend void archive_read_string(archive_reader& reader, std::string& text);
  std::string_view m_data;
  size_t m_pos = 0;
};

// Takes the next counted string; throws archive_exception_insufficient_read
// when fewer than 4 bytes remain or the count exceeds what remains.
void archive_read_string(archive_reader& reader, std::string& text);

// Text encoding: "" stays ""; otherwise "%08X" of the length, the text,
// spaces up to a multiple of 16, each block enciphered on its own.
std::string encrypt_text(std::string_view text, CAES& aes);
std::string encrypt_text(std::string_view text, std::string_view key);
// "" when the ciphertext is not whole blocks or its declared length exceeds
// what it holds.
std::string decrypt_text(std::string_view cipher, CAES& aes);
std::string decrypt_text(std::string_view cipher, std::string_view key);

// section -> key -> value, in ascending byte order.
using record_sections = std::map<std::string, std::map<std::string, std::string>>;

// The whole file's bytes; none when the payload would exceed the limit.
// Entries whose key could not be read back (empty, or "[...]", which reads as
// a section header) are left out so they cannot spoil the entries after them.
std::optional<std::string> build_record_file(const record_sections& sections, std::string_view key);

// Writes the file through a temporary file "<name>.tmpXXXXXX" in the same
// folder (flushed to disk, then renamed over the old one), so a failed save
// keeps the old file. Temporary files of that name left by a save that was
// killed go at the next save; one whose save still runs (locked) stays.
// A payload over the limit or an I/O failure is logged and gives false.
bool write_record_file(const std::string& path, const record_sections& sections, std::string_view key);

enum class record_read_status {
  ok,       // read to the end
  empty,    // no bytes at all
  damaged,  // digest string unreadable or digest different: nothing read
  broken,   // a later read ran out of bytes or a key was empty: entries so far kept
};

struct record_entry {
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const record_entry&) const = default;
};

struct record_read_result {
  record_read_status status = record_read_status::empty;
  // In file order; entries of sections whose name contains "_once" are left out.
  std::vector<record_entry> entries;
};

record_read_result parse_record_file(std::string_view bytes, std::string_view key);

// The whole file, at most RECORD_FILE_LIMIT bytes of a regular file. None
// when it is missing (`error` left empty) or cannot be read: not a regular
// file (a pipe or a device, or a link to one), larger, or an I/O failure
// (`error`, when given, says why and names the file). Never blocks on what
// lies at the path.
std::optional<std::string> read_whole_file(const std::string& path, std::string* error = nullptr);

}  // namespace host
