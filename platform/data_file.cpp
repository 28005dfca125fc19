/*
 * Decides whether a path holds a regular file, and reads such a file whole up to a size cap.
 * check_data_file looks at the path without opening it. read_data_file does not rely on an earlier
 * check: it opens first and then inspects the descriptor, so the file it tests is the file it
 * reads. Reasons for a refusal go through say, which accepts a null error pointer.
 */
#include "platform/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

void say(std::string* error, const std::string& text) {
  if (error) *error = text;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

}  // namespace

data_file_state check_data_file(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A path that runs through something other than a folder counts as missing too. No error text
    // is set for either case.
    if (errno == ENOENT || errno == ENOTDIR) return data_file_state::missing;
    say(error, path + ": " + std::strerror(errno));
    return data_file_state::refused;
  }
  if (S_ISREG(st.st_mode)) return data_file_state::regular;
  say(error, path + " is " + kind_of(st.st_mode) + ", not a data file");
  return data_file_state::refused;
}

std::optional<std::string> read_data_file(const std::string& path, uint64_t max_bytes, std::string* error) {
  // Non-blocking, so that opening a pipe that took the file's place cannot stall.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    say(error, path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> out;
  // Asks about the open descriptor, not the path, which could by now lead to another file.
  if (::fstat(fd, &st) != 0) {
    say(error, path + ": " + std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    say(error, path + " is " + kind_of(st.st_mode) + ", not a data file");
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    say(error, path + " is larger than " + std::to_string(max_bytes) + " bytes");
  } else {
    std::string bytes;
    char buf[65536];
    bool failed = false;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal interrupted the read before any data came; try again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        say(error, path + ": " + std::strerror(errno));
        failed = true;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      // The file grew while read: the cap still holds.
      if (bytes.size() > max_bytes) {
        say(error, path + " is larger than " + std::to_string(max_bytes) + " bytes");
        failed = true;
        break;
      }
    }
    // After a failed read the bytes gathered so far are dropped, so a caller gets the whole
    // content or none.
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace platform
