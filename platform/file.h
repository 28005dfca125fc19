// Files with Win32 semantics: CreateFile-style opens with access, share modes
// and dispositions, positional reads and writes, file times, delete and move.
// Share modes are enforced between handles of this process through one
// process-wide table of open files; every failure sets last_error() to the
// Win32 error number (win_error.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Access.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_WRITE_ATTRIBUTES = 0x00000100u;
// Sharing.
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;
// Dispositions.
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
// Attributes and flags. Hidden, temporary and overlapped are accepted and have
// no effect here: POSIX files have no such attributes, and positional reads
// and writes already serve callers that asked for overlapped handles.
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;

// A handle is a number: 0 is no handle, INVALID_FILE_HANDLE a failed open.
using file_handle = intptr_t;
constexpr file_handle INVALID_FILE_HANDLE = -1;

// Opens or creates `path` (UTF-8). On success last_error() is 0, or
// ERROR_ALREADY_EXISTS when OPEN_ALWAYS or CREATE_ALWAYS found the file there.
// Failures: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a missing folder),
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED
// (also for a directory), ...
file_handle create_file(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                        uint32_t flags_and_attributes);
bool close_file(file_handle h);

// Reads or writes at `position` regardless of any file pointer. Answers the
// bytes transferred (0 for a read at or past the end), -1 on failure.
int64_t file_read_at(file_handle h, uint64_t position, void* buffer, uint32_t count);
int64_t file_write_at(file_handle h, uint64_t position, const void* buffer, uint32_t count);

// Times are FILETIME units: 100 ns since 1601-01-01 UTC.
struct file_attribute_data {
  uint32_t attributes = 0;  // FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL
  uint64_t size = 0;
  uint64_t creation_time = 0;  // birth time where the file system keeps it, else the change time
  uint64_t last_access_time = 0;
  uint64_t last_write_time = 0;
};
bool get_file_attributes_ex(const std::string& path, file_attribute_data& out);

// Deletes a file, or an empty folder. A file that a handle holds without
// FILE_SHARE_DELETE is refused with ERROR_SHARING_VIOLATION.
bool delete_file(const std::string& path);
// Moves a file or folder, replacing an existing destination file. Both ends
// are checked against open handles as delete_file does. Across file systems a
// file (not a folder: ERROR_NOT_SAME_DEVICE) is copied into a temporary file
// beside the destination, flushed, and renamed over the destination only when
// whole: a failed copy leaves the old destination untouched, removes its
// partial file and reports the real error (ERROR_DISK_FULL on a full disk).
// The copy runs without the file table locked, so other file operations go on
// meanwhile. A source that cannot be removed after the copy stays where it is
// and the move still succeeds.
bool move_file(const std::string& from, const std::string& to);
// Creates one folder; ERROR_ALREADY_EXISTS when something is there.
bool create_directory(const std::string& path);

namespace file_internal {
// Called after each block a cross-file-system move copies, with the bytes
// copied so far; an errno value other than 0 fails the copy as that error.
using copy_hook = std::function<int(uint64_t copied)>;
// The copying branch of move_file, open so that tests can take it on one
// file system and interrupt it.
bool move_by_copy(const std::string& from, const std::string& to, const copy_hook& after_block = nullptr);
}  // namespace file_internal

}  // namespace platform
