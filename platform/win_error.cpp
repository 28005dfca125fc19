/*
 * Turns errno values into Win32 error numbers with one switch and keeps the latest number in a
 * thread-local variable. A failing call can record its errno here, and a later last_error() reads
 * it back on the same thread; other threads keep their own value, which starts at 0.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace platform {

uint32_t win_error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // An errno not listed above, such as EIO, ends here, so a non-zero errno never turns into
    // ERROR_SUCCESS.
    default: return ERROR_INVALID_FUNCTION;
  }
}

namespace {
thread_local uint32_t t_last_error = 0;
}

uint32_t last_error() { return t_last_error; }
void set_last_error(uint32_t err) { t_last_error = err; }
// Works on the value passed in and doesn't read errno itself.
uint32_t set_last_error_from_errno(int err) { return t_last_error = win_error_from_errno(err); }

}  // namespace platform
