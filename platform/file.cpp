#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win_error.h"

namespace platform {

namespace {

constexpr uint32_t DELETE_ACCESS = 0x00010000u;  // implied by delete-on-close

using file_key = std::pair<dev_t, ino_t>;

struct open_entry {
  file_handle id;
  uint32_t access;
  uint32_t share;
};

struct open_file {
  std::vector<open_entry> entries;
  bool delete_on_close = false;
  std::string path;  // where to remove it when the last handle closes
};

// The descriptor is shared with reads and writes in progress, so a close on
// another thread cannot free the number for reuse while one still uses it.
using shared_fd = std::shared_ptr<const int>;

shared_fd own_fd(int fd) {
  return shared_fd(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

struct handle_entry {
  shared_fd fd;
  file_key key;
  uint32_t access;
};

// The process-wide table of open files. One lock guards both maps; it is held
// across open, check and registration so two opens cannot both pass the check.
struct file_table {
  std::mutex lock;
  std::map<file_key, open_file> files;
  std::unordered_map<file_handle, handle_entry> handles;
  file_handle next_id = 1;
};

file_table& table() {
  static file_table* t = new file_table;  // outlives every static destructor
  return *t;
}

bool conflicts(uint32_t access, uint32_t share, const open_entry& other) {
  auto denied = [](uint32_t acc, uint32_t sh) {
    return ((acc & GENERIC_READ) && !(sh & FILE_SHARE_READ)) || ((acc & GENERIC_WRITE) && !(sh & FILE_SHARE_WRITE)) ||
           ((acc & DELETE_ACCESS) && !(sh & FILE_SHARE_DELETE));
  };
  return denied(access, other.share) || denied(other.access, share);
}

// Whether deleting or renaming the file at `path` is allowed by the open
// handles; true when nothing of ours holds it. Call with the table locked.
bool may_remove(file_table& t, const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  auto it = t.files.find({st.st_dev, st.st_ino});
  if (it == t.files.end()) return true;
  for (const auto& e : it->second.entries)
    if (!(e.share & FILE_SHARE_DELETE)) return false;
  return true;
}

std::string parent_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// errno of a failed path operation as Windows reports it: a missing folder on
// the way is "path not found", a missing last component "file not found".
uint32_t path_error(int err, const std::string& path) {
  if (err == ENOENT) {
    struct stat st;
    if (::stat(parent_of(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  }
  return win_error_from_errno(err);
}

uint64_t to_filetime(const struct timespec& ts) {
  constexpr int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
  int64_t t = (static_cast<int64_t>(ts.tv_sec) + kEpochDelta) * 10000000LL + ts.tv_nsec / 100;
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

bool fail(uint32_t err) {
  set_last_error(err);
  return false;
}

int64_t fail_io(uint32_t err) {
  set_last_error(err);
  return -1;
}

}  // namespace

file_handle create_file(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                        uint32_t flags_and_attributes) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || path.empty()) {
    set_last_error(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_HANDLE;
  }
  const bool delete_on_close = flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE;
  if (delete_on_close) access |= DELETE_ACCESS;
  int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Opened without waiting, as the table stays locked across the open: a pipe
  // in a file's place must not stall every other file operation. Reads and
  // writes later wait as usual.
  mode |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

  file_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case CREATE_NEW:
      fd = ::open(path.c_str(), mode | O_CREAT | O_EXCL, 0644);
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = ::open(path.c_str(), mode);
      existed = true;
      break;
    default:  // OPEN_ALWAYS, CREATE_ALWAYS: tell whether the file was there
      for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), mode | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST) break;
        fd = ::open(path.c_str(), mode);
        existed = fd >= 0;
        if (fd < 0 && errno != ENOENT) break;
      }
      break;
  }
  if (fd < 0) {
    int err = errno;
    set_last_error(err == EEXIST ? ERROR_FILE_EXISTS : path_error(err, path));
    return INVALID_FILE_HANDLE;
  }
  struct stat st;
  const int status = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || status < 0 ||
      ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    set_last_error(ERROR_ACCESS_DENIED);
    return INVALID_FILE_HANDLE;
  }
  file_key key{st.st_dev, st.st_ino};
  auto found = t.files.find(key);
  if (found != t.files.end()) {
    for (const auto& e : found->second.entries) {
      if (conflicts(access, share, e)) {
        ::close(fd);
        set_last_error(ERROR_SHARING_VIOLATION);
        return INVALID_FILE_HANDLE;
      }
    }
  }
  // Emptying waits for the share check, so a denied open leaves the file alone.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    set_last_error(win_error_from_errno(err == EBADF || err == EINVAL ? EACCES : err));
    return INVALID_FILE_HANDLE;
  }
  file_handle id = t.next_id++;
  open_file& of = t.files[key];
  of.entries.push_back({id, access, share});
  if (delete_on_close) {
    of.delete_on_close = true;
    of.path = path;
  }
  t.handles.emplace(id, handle_entry{own_fd(fd), key, access});
  set_last_error(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
  return id;
}

bool close_file(file_handle h) {
  file_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.handles.find(h);
  if (it == t.handles.end()) return fail(ERROR_INVALID_HANDLE);
  handle_entry he = it->second;
  t.handles.erase(it);
  auto f = t.files.find(he.key);
  if (f != t.files.end()) {
    auto& entries = f->second.entries;
    std::erase_if(entries, [h](const open_entry& e) { return e.id == h; });
    if (entries.empty()) {
      if (f->second.delete_on_close) {
        struct stat st;
        // Only when the name still leads to this file.
        if (::stat(f->second.path.c_str(), &st) == 0 && file_key{st.st_dev, st.st_ino} == he.key)
          ::unlink(f->second.path.c_str());
      }
      t.files.erase(f);
    }
  }
  he.fd.reset();  // closes now unless a read or write still runs on it
  set_last_error(ERROR_SUCCESS);
  return true;
}

namespace {
bool lookup(file_handle h, handle_entry& out) {
  file_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.handles.find(h);
  if (it == t.handles.end()) return false;
  out = it->second;
  return true;
}

// Transfers until done, the end of the file (reads) or an error.
template <bool Write>
int64_t positional_io(file_handle h, uint64_t position, std::conditional_t<Write, const char, char>* p,
                      uint32_t count) {
  handle_entry he;
  if (!lookup(h, he)) return fail_io(ERROR_INVALID_HANDLE);
  if (!(he.access & (Write ? GENERIC_WRITE : GENERIC_READ))) return fail_io(ERROR_ACCESS_DENIED);
  uint64_t done = 0;
  while (done < count) {
    const auto at = static_cast<off_t>(position + done);
    ssize_t n;
    if constexpr (Write) n = ::pwrite(*he.fd, p + done, count - done, at);
    else n = ::pread(*he.fd, p + done, count - done, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_io(win_error_from_errno(errno));
    }
    if (n == 0) break;  // end of file
    done += static_cast<uint64_t>(n);
  }
  set_last_error(ERROR_SUCCESS);
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t file_read_at(file_handle h, uint64_t position, void* buffer, uint32_t count) {
  return positional_io<false>(h, position, static_cast<char*>(buffer), count);
}

int64_t file_write_at(file_handle h, uint64_t position, const void* buffer, uint32_t count) {
  return positional_io<true>(h, position, static_cast<const char*>(buffer), count);
}

bool get_file_attributes_ex(const std::string& path, file_attribute_data& out) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return fail(path_error(errno, path));
  auto ts = [](const struct statx_timestamp& s) { return to_filetime({static_cast<time_t>(s.tv_sec), s.tv_nsec}); };
  out.attributes = S_ISDIR(sx.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  out.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
  out.last_write_time = ts(sx.stx_mtime);
  out.last_access_time = ts(sx.stx_atime);
  out.creation_time = (sx.stx_mask & STATX_BTIME) ? ts(sx.stx_btime) : ts(sx.stx_ctime);
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool delete_file(const std::string& path) {
  file_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!may_remove(t, path)) return fail(ERROR_SHARING_VIOLATION);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(path_error(errno, path));
  if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return fail(path_error(errno, path));
  set_last_error(ERROR_SUCCESS);
  return true;
}

bool move_file(const std::string& from, const std::string& to) {
  {
    file_table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (!may_remove(t, from) || !may_remove(t, to)) return fail(ERROR_SHARING_VIOLATION);
    if (::rename(from.c_str(), to.c_str()) == 0) {
      set_last_error(ERROR_SUCCESS);
      return true;
    }
    int err = errno;
    if (err != EXDEV) return fail(path_error(err, err == ENOENT && ::access(from.c_str(), F_OK) == 0 ? to : from));
  }
  // Another file system: the copy runs with the table unlocked.
  return file_internal::move_by_copy(from, to);
}

namespace file_internal {

namespace {

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the open source into `dst`; 0 or the errno value.
int copy_contents(int src, int dst, const copy_hook& after_block) {
  constexpr size_t BLOCK = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[BLOCK]);
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(src, buffer.get(), BLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (!write_all(dst, buffer.get(), static_cast<size_t>(n))) return errno;
    copied += static_cast<uint64_t>(n);
    if (after_block) {
      if (int err = after_block(copied)) return err;
    }
  }
  return 0;
}

std::string leaf_of(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool move_by_copy(const std::string& from, const std::string& to, const copy_hook& after_block) {
  // Only a file is copied; a folder (or a link, which a rename would have
  // moved as it is) cannot move to another file system.
  int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (src < 0) return fail(errno == ELOOP ? ERROR_NOT_SAME_DEVICE : path_error(errno, from));
  struct stat st;
  if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(src);
    return fail(ERROR_NOT_SAME_DEVICE);
  }
  struct stat target;
  if (::stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    ::close(src);
    return fail(ERROR_ACCESS_DENIED);
  }

  // The copy goes into a new file beside the target, which stays as it is
  // until the copy is whole and on disk.
  const std::string folder = parent_of(to);
  std::string temporary = folder + "/." + leaf_of(to).substr(0, 200) + ".XXXXXX";
  int dst = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (dst < 0) {
    int err = errno;
    ::close(src);
    return fail(path_error(err, to));
  }
  int err = copy_contents(src, dst, after_block);
  if (err == 0) {
    // What a rename would have kept, then everything on disk.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(dst, times);
    ::fchmod(dst, st.st_mode & 0777);
    if (::fsync(dst) != 0) err = errno;
  }
  ::close(src);
  if (::close(dst) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return fail(win_error_from_errno(err));
  }

  file_table& t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    // A handle may have been opened on either end while the bytes moved.
    if (!may_remove(t, to) || !may_remove(t, from)) {
      ::unlink(temporary.c_str());
      return fail(ERROR_SHARING_VIOLATION);
    }
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
      err = errno;
      ::unlink(temporary.c_str());
      return fail(path_error(err, to));
    }
  }
  // The new name must be on disk before the only other copy goes.
  sync_folder(folder);
  {
    std::lock_guard<std::mutex> g(t.lock);
    // A source that cannot be removed stays; the move itself is done.
    if (may_remove(t, from)) ::unlink(from.c_str());
  }
  set_last_error(ERROR_SUCCESS);
  return true;
}

}  // namespace file_internal

bool create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return fail(path_error(errno, path));
  set_last_error(ERROR_SUCCESS);
  return true;
}

}  // namespace platform
