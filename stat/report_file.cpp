/*
 * Writes report blocks at given offsets and locks a report folder between processes.
 * open_report_file returns a writer that owns its descriptor; write_at works synchronously and
 * leaves its outcome in state_, which result() hands out later. Errors from opening, writing and
 * sizing travel through the platform's last-error value, because the calls themselves return no
 * code.
 */
#include "stat/report_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/win_error.h"

namespace nimbo_stat {

namespace {

// Holds SIGXFSZ back on this thread for its lifetime. A signal the limit
// raised meanwhile is taken off the thread before the mask is restored, so it
// is never delivered late; one that was pending before is left alone.
class file_size_signal_guard {
 public:
  file_size_signal_guard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGXFSZ);
    active_ = ::pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = active_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
  }
  ~file_size_signal_guard() {
    // If blocking failed, old_ was never filled in, so there is no mask to restore.
    if (!active_) return;
    if (!was_pending_) {
      // The zero timeout makes sigtimedwait a poll: it takes a waiting signal or fails at once, so
      // the destructor cannot hang here.
      const timespec none{0, 0};
      while (::sigtimedwait(&set_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  file_size_signal_guard(const file_size_signal_guard&) = delete;
  file_size_signal_guard& operator=(const file_size_signal_guard&) = delete;

 private:
  sigset_t set_;
  sigset_t old_;
  bool active_ = false;
  bool was_pending_ = false;
};

class report_file final : public platform::positional_writer {
 public:
  explicit report_file(int fd) : fd_(fd) {}
  ~report_file() override { ::close(fd_); }

  void write_at(uint64_t offset, std::string block) override {
    file_size_signal_guard guard;
    size_t done = 0;
    // Set before the loop, so an empty block counts as complete and an earlier failure does not
    // stick.
    state_ = platform::write_state::complete;
    while (done < block.size()) {
      // pwrite may take fewer bytes than asked. If 60 bytes of a 100-byte block at offset 500 go
      // out, the next round writes the other 40 at 560.
      ssize_t n = ::pwrite(fd_, block.data() + done, block.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno, so it is treated as a full disk. The code is saved now
        // because ftruncate may overwrite errno.
        int err = n < 0 ? errno : ENOSPC;
        // Cut back to where this block began: the file ends with a whole line.
        if (done > 0) {
          // This drops everything past `offset`, so a block has to start at the file's end, with
          // the folder lock held.
          while (::ftruncate(fd_, static_cast<off_t>(offset)) != 0 && errno == EINTR) {
          }
        }
        platform::set_last_error_from_errno(err);
        state_ = platform::write_state::failed;
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  platform::write_state result() override { return state_; }

  std::optional<uint64_t> size() override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) {
      platform::set_last_error_from_errno(errno);
      return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
  platform::write_state state_ = platform::write_state::complete;
};

}  // namespace

std::unique_ptr<platform::positional_writer> open_report_file(const std::string& path,
                                                              platform::open_disposition disposition) {
  int flags = O_RDWR | O_CLOEXEC;
  if (disposition == platform::open_disposition::create_always) flags |= O_CREAT | O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    platform::set_last_error_from_errno(errno);
    return nullptr;
  }
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    platform::set_last_error(platform::ERROR_ACCESS_DENIED);
    return nullptr;
  }
  platform::set_last_error(platform::ERROR_SUCCESS);
  return std::make_unique<report_file>(fd);
}

folder_lock::folder_lock(const std::string& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // flock belongs to this open descriptor, so a thread that takes a second folder_lock on the same
  // folder waits for itself.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    // Makes held() false and keeps the destructor from closing the descriptor again.
    fd_ = -1;
    return;
  }
}

folder_lock::~folder_lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace nimbo_stat
