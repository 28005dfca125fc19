#include "platform/positional_writer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/win_error.h"

namespace platform {

namespace {

class file_writer final : public positional_writer {
 public:
  explicit file_writer(int fd) : fd_(fd) {}
  ~file_writer() override { ::close(fd_); }

  // Writes are synchronous here, so the outcome is known when the call returns.
  void write_at(uint64_t offset, std::string block) override {
    size_t done = 0;
    state_ = write_state::complete;
    while (done < block.size()) {
      ssize_t n = ::pwrite(fd_, block.data() + done, block.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A short write that cannot go on (a full disk) is a failure, not a
        // write in progress that a later query could see finish.
        set_last_error_from_errno(n < 0 ? errno : ENOSPC);
        state_ = write_state::failed;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  write_state result() override { return state_; }

  std::optional<uint64_t> size() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
      set_last_error_from_errno(errno);
      return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
  write_state state_ = write_state::complete;
};

}  // namespace

std::unique_ptr<positional_writer> open_positional_writer(const std::string& path, open_disposition disposition) {
  int flags = O_RDWR | O_CLOEXEC;
  if (disposition == open_disposition::create_always) flags |= O_CREAT | O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  set_last_error(ERROR_SUCCESS);
  return std::make_unique<file_writer>(fd);
}

uint32_t rename_no_replace(const std::string& from, const std::string& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the flag: a hard link refuses an existing target
    // just as well, and the old name goes once the new one is in place.
    if (::link(from.c_str(), to.c_str()) != 0) return set_last_error_from_errno(errno);
    if (::unlink(from.c_str()) != 0) {
      err = errno;
      ::unlink(to.c_str());
      return set_last_error_from_errno(err);
    }
    return 0;
  }
  return set_last_error_from_errno(err);
}

}  // namespace platform
