/*
 * Builds named locks and events out of files in one per-user folder. For instance_lock the flock
 * on the open file carries the state and the file's presence means nothing; for named_event the
 * presence of the file is the state, so set creates it and reset removes it. Both first go through
 * named_objects_folder and give null when it returns an empty path.
 */
#include "platform/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/special_folders.h"
#include "platform/sync.h"
#include "platform/win_error.h"

namespace platform {

namespace {

// Names of the original system may hold any character but "\"; here they
// become one file name each.
std::string file_name_of(const std::string& name) {
  std::string out;
  for (char c : name) out += (c == '/' || c == '\0') ? '_' : c;
  // "." and ".." would name folders, so they become "_." and "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

}  // namespace

std::string named_objects_folder() {
  const std::string temp = special_folder_path(special_folder::temp, true);
  if (temp.empty()) return {};
  const std::string folder = temp + "/named";
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  // mkdir's result is not checked because the folder usually exists already; this test decides
  // instead. lstat does not follow links, so a symbolic link in the folder's place is refused, as
  // is a folder owned by another user.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  return folder;
}

std::unique_ptr<instance_lock> instance_lock::acquire(const std::string& name) {
  const std::string folder = named_objects_folder();
  if (folder.empty()) {
    set_last_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::string file = folder + "/" + file_name_of(name) + ".lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  // flock belongs to the open file description, so a second acquire in the same process is refused
  // too. LOCK_NB makes it return at once rather than wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    set_last_error(err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : win_error_from_errno(err));
    return nullptr;
  }
  set_last_error(ERROR_SUCCESS);
  return std::unique_ptr<instance_lock>(new instance_lock(fd));
}

// Closing drops the lock. The file stays, since removing it could let two processes lock different
// files under one name.
instance_lock::~instance_lock() { ::close(fd_); }

std::unique_ptr<named_event> named_event::open_or_create(const std::string& name, bool manual_reset) {
  const std::string folder = named_objects_folder();
  if (folder.empty()) return nullptr;
  return std::unique_ptr<named_event>(new named_event(folder + "/" + file_name_of(name) + ".event", manual_reset));
}

bool named_event::set() {
  // Setting an event that is already set just reopens its file, so repeated calls before a wait
  // count as one.
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  ::close(fd);
  return true;
}

void named_event::reset() { ::unlink(file_.c_str()); }

uint32_t named_event::wait(uint32_t milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (manual_) {
      struct stat st {};
      if (::lstat(file_.c_str(), &st) == 0) return WAIT_OBJECT_0;
    } else if (::unlink(file_.c_str()) == 0) {
      return WAIT_OBJECT_0;  // only one waiter's unlink succeeds
    }
    // The limit is tested after the event, so a wait of 0 still checks once. With 25 ms the checks
    // fall near 0, 10, 20 and 30 ms, and the last one times out.
    if (milliseconds != INFINITE_WAIT &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
      return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform
