/*
 * Wraps one POSIX descriptor and turns its failures into exceptions carrying a Win32 error number.
 * The errno value is converted and also stored as the last error before the throw. A descriptor of
 * -1 means closed, so open must succeed before a read or a size query.
 */
#include "host/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace host {
namespace {

[[noreturn]] void raise_file_error(const std::string& message, int err) {
  throw file_exception(message, platform::set_last_error_from_errno(err));
}

}  // namespace

file_exception::file_exception(const std::string& message, uint32_t code)
    : io_exception(message + ", error code: " + std::to_string(code)), m_code(code) {}

file_ex::~file_ex() { close(); }

void file_ex::open(const std::string& path, int mode) {
  close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case CREATE_NEW_FILE: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case CREATE_OR_TRUNCATE: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OPEN_READ_SHARED: flags |= O_RDONLY; break;
    default: flags |= O_RDWR; break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) raise_file_error("open file:" + path + " error ", errno);
  // A read-only open of a directory succeeds on POSIX, so it is refused here. The member is set
  // only after this check, so a failed open leaves the object closed.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    raise_file_error("open file:" + path + " error ", EISDIR);
  }
  m_fd = fd;
}

void file_ex::close() {
  // Resetting to -1 lets open and the destructor call this repeatedly without closing a descriptor
  // number since reused elsewhere.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void file_ex::read(void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  size_t done = 0;
  // One read may return fewer bytes than asked, so the loop continues from what has arrived.
  while (done < n) {
    const ssize_t got = ::read(m_fd, p + done, n - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      raise_file_error("read file error", errno);
    }
    if (got == 0) {
      platform::set_last_error(platform::ERROR_HANDLE_EOF);
      throw file_exception("while read file, only success read part data", platform::ERROR_HANDLE_EOF);
    }
    done += static_cast<size_t>(got);
  }
}

uint64_t file_ex::size() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) raise_file_error("get file length error", errno);
  return static_cast<uint64_t>(st.st_size);
}

bool path_exists(std::string path) {
  // The size test keeps a lone "/" intact.
  if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace host
