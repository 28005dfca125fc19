#include "host/record_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/host_digest.h"
#include "host/host_log.h"
#include "platform/data_file.h"

namespace host {
namespace {

constexpr size_t kBlock = 16;
constexpr uint32_t kDigestLength = 16;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length prefix: leading hexadecimal digits of the 8 characters.
uint32_t parse_length_prefix(std::string_view prefix) {
  uint32_t v = 0;
  for (char c : prefix) {
    const int d = hex_digit(c);
    if (d < 0) break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

std::string encode_item(std::string_view text, CAES& aes) { return base64_encode(encrypt_text(text, aes)); }

std::string decode_item(const std::string& stored, CAES& aes) {
  if (stored.empty()) return {};
  return decrypt_text(base64_decode(stored), aes);
}

bool key_is_valid(std::string_view key) { return key.size() == RECORD_KEY_LENGTH; }

// A key the reader cannot take back: an empty one ends the reading and a
// bracketed one reads as a section header, which would lose or shift every
// entry after it. Such a key is left out of the file.
bool key_is_storable(std::string_view key) {
  return !key.empty() && !(key.size() > 1 && key.front() == '[' && key.back() == ']');
}

std::string errno_text(int err) { return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")"; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

constexpr std::string_view kTmpInfix = ".tmp";
constexpr size_t kTmpUniqueChars = 6;  // mkostemp's XXXXXX

// "<name>.tmpXXXXXX" for the target "<name>".
bool is_temporary_of(std::string_view entry, std::string_view target) {
  if (entry.size() != target.size() + kTmpInfix.size() + kTmpUniqueChars || !entry.starts_with(target) ||
      entry.substr(target.size(), kTmpInfix.size()) != kTmpInfix)
    return false;
  for (char c : entry.substr(target.size() + kTmpInfix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes what killed saves of `target` left in `folder`. A save in progress
// (of another process, too) holds a lock on its temporary file, so it is
// passed over.
void remove_leftovers(const std::string& folder, const std::string& target) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temporary_of(e->d_name, target)) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // Held while the name goes, so a save that has just made the file and
    // waits for its lock sees the name gone and makes another.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named))
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// A locked temporary file beside the target; -1 with errno on failure.
int make_temporary(const std::string& path, std::string& tmp) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    tmp = path + std::string(kTmpInfix) + std::string(kTmpUniqueChars, 'X');
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) return fd;  // a file system without locks: used as it is
    // Another save's clean-up may have taken it for a leftover before it was
    // locked; then its name is gone and a new one is made.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && same_file(held, named)) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Temporary file beside the target, flushed, renamed over it; the folder is
// flushed too so the rename itself survives a crash. The temporary file stays
// open, and so locked, until it has its final name.
bool replace_file(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(1, '.');
  remove_leftovers(folder, target.filename().string());

  std::string tmp;
  const int fd = make_temporary(path, tmp);
  if (fd < 0) {
    log_host_error("cannot save " + path + ": cannot create a temporary file: " + errno_text(errno));
    return false;
  }
  struct stat old_st {};
  if (::stat(path.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) ::fchmod(fd, old_st.st_mode & 07777);

  auto fail = [&](const char* step, int err) {
    ::unlink(tmp.c_str());
    ::close(fd);
    log_host_error("cannot save " + path + ": " + step + " failed: " + errno_text(err) + "; the old file is kept");
    return false;
  };
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return fail("write", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  ::close(fd);  // flushed already: nothing of the data is left to fail here

  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace

void archive_write_string(std::string_view text, archive_writer& writer) {
  if (writer.m_left < 4) throw archive_exception_insufficient_write();
  put_u32(writer.m_buffer, static_cast<uint32_t>(text.size()));
  writer.m_left -= 4;
  if (writer.m_left < text.size()) throw archive_exception_insufficient_write();
  writer.m_buffer.append(text);
  writer.m_left -= text.size();
}

void archive_read_string(archive_reader& reader, std::string& text) {
  if (reader.bytes_left() < 4) throw archive_exception_insufficient_read();
  const uint32_t count = get_u32(reader.m_data.data() + reader.m_pos);
  if (count > reader.bytes_left() - 4) throw archive_exception_insufficient_read();
  reader.m_pos += 4;
  text.assign(reader.m_data.substr(reader.m_pos, count));
  reader.m_pos += count;
}

std::string encrypt_text(std::string_view text, CAES& aes) {
  if (text.empty()) return {};
  char prefix[9];
  std::snprintf(prefix, sizeof prefix, "%08X", static_cast<uint32_t>(text.size()));
  std::string plain(prefix, 8);
  plain.append(text);
  plain.resize((plain.size() + kBlock - 1) / kBlock * kBlock, ' ');
  for (size_t i = 0; i < plain.size(); i += kBlock) aes.encrypt_block(&plain[i], &plain[i]);
  return plain;
}

std::string encrypt_text(std::string_view text, std::string_view key) {
  CAES aes(static_cast<int>(key.size()), key.data());
  return encrypt_text(text, aes);
}

std::string decrypt_text(std::string_view cipher, CAES& aes) {
  if (cipher.empty() || cipher.size() % kBlock) return {};
  std::string plain(cipher);
  for (size_t i = 0; i < plain.size(); i += kBlock) aes.decrypt_block(&plain[i], &plain[i]);
  const uint32_t count = parse_length_prefix(std::string_view(plain).substr(0, 8));
  if (count > plain.size() - 8) return {};
  return plain.substr(8, count);
}

std::string decrypt_text(std::string_view cipher, std::string_view key) {
  CAES aes(static_cast<int>(key.size()), key.data());
  return decrypt_text(cipher, aes);
}

std::optional<std::string> build_record_file(const record_sections& sections, std::string_view key) {
  if (!key_is_valid(key)) return std::nullopt;
  CAES aes(static_cast<int>(key.size()), key.data());
  archive_writer writer;
  try {
    for (const auto& [section, entries] : sections) {
      // A header with nothing under it would read back as a file cut short.
      if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return key_is_storable(e.first); }))
        continue;
      std::string header(1, '[');
      header.append(section).append(1, ']');
      archive_write_string(encode_item(header, aes), writer);
      for (const auto& [k, v] : entries) {
        if (!key_is_storable(k)) continue;
        archive_write_string(encode_item(k, aes), writer);
        archive_write_string(encode_item(v, aes), writer);
      }
    }
  } catch (const archive_exception_insufficient_write&) {
    return std::nullopt;
  }
  const auto digest = record_md5(writer.data());
  std::string file;
  file.reserve(4 + digest.size() + writer.data().size());
  put_u32(file, kDigestLength);
  file.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  file.append(writer.data());
  return file;
}

bool write_record_file(const std::string& path, const record_sections& sections, std::string_view key) {
  if (!key_is_valid(key)) {
    log_host_error("cannot save " + path + ": the file key is not " + std::to_string(RECORD_KEY_LENGTH) +
                   " characters; the old file is kept");
    return false;
  }
  std::optional<std::string> bytes = build_record_file(sections, key);
  if (!bytes) {
    log_host_error("cannot save " + path + ": the data exceeds " + std::to_string(RECORD_PAYLOAD_LIMIT) +
                   " bytes; the old file is kept");
    return false;
  }
  return replace_file(path, *bytes);
}

record_read_result parse_record_file(std::string_view bytes, std::string_view key) {
  record_read_result result;
  if (bytes.empty()) return result;
  result.status = record_read_status::damaged;
  if (!key_is_valid(key)) return result;

  archive_reader reader(bytes);
  std::string digest;
  try {
    archive_read_string(reader, digest);
  } catch (const archive_exception&) {
    return result;
  }
  const auto actual = record_md5(bytes.substr(reader.bytes_consumed()));
  if (digest.size() < actual.size() || std::memcmp(digest.data(), actual.data(), actual.size()) != 0) return result;

  CAES aes(static_cast<int>(key.size()), key.data());
  std::string section = "[global]";
  std::string item;
  result.status = record_read_status::broken;
  try {
    while (reader.bytes_left() > 0) {
      archive_read_string(reader, item);
      std::string text = decode_item(item, aes);
      while (text.size() > 1 && text.front() == '[' && text.back() == ']') {
        section = text.substr(1, text.size() - 2);
        archive_read_string(reader, item);
        text = decode_item(item, aes);
      }
      if (text.empty()) return result;
      archive_read_string(reader, item);
      std::string value = decode_item(item, aes);
      if (section.find("_once") == std::string::npos)
        result.entries.push_back({section, std::move(text), std::move(value)});
    }
  } catch (const archive_exception&) {
    return result;
  }
  result.status = record_read_status::ok;
  return result;
}

std::optional<std::string> read_whole_file(const std::string& path, std::string* error) {
  if (error) error->clear();
  if (platform::check_data_file(path) == platform::data_file_state::missing) return std::nullopt;
  return platform::read_data_file(path, RECORD_FILE_LIMIT, error);
}

}  // namespace host
