// Path arithmetic on wide local paths, a few file-system operations, and the
// logic's own way of opening files (a flag word with negative error codes)
// with reads and writes at explicit positions.
//
// Both "/" and "\" are separators; joining inserts "/". A drive prefix ("C:")
// is still recognised, and a leading "/" is the root separator of a POSIX
// absolute path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/string_util.h"
#include "platform/file.h"

namespace framework {

using path_string = std::u16string;

inline bool is_path_separator(char16_t c) { return c == u'/' || c == u'\\'; }
// 1 when the path starts with a drive letter and ":", else npos.
size_t drive_colon_pos(std::u16string_view path);

path_string parent_path(std::u16string_view path);
path_string path_leaf(std::u16string_view path);
path_string join_path(std::u16string_view base, std::u16string_view name);
path_string join_path_narrow(std::u16string_view base, text_span name);
void split_path(std::u16string_view path, std::vector<path_string>& out);
// The path with every separator written as "/".
path_string normalized_path(std::u16string_view path);
void strip_trailing_separators(path_string& path);

bool path_equal(std::u16string_view a, std::u16string_view b);
bool paths_differ(std::u16string_view a, std::u16string_view b);
int compare_no_case(std::u16string_view a, std::u16string_view b);
bool begins_with_no_case(std::u16string_view text, std::u16string_view prefix);
bool is_all_separators(std::u16string_view text);

struct path_info {
  uint64_t size = 0;
  bool is_directory = false;
  int64_t modified = 0;  // microseconds since 1601-01-01 UTC
  int64_t accessed = 0;
  int64_t created = 0;
};

bool is_directory(std::u16string_view path);
bool create_directories(std::u16string_view path);
bool get_path_info(std::u16string_view path, path_info& out);
// A missing file counts as deleted. Paths of PATH_MAX bytes or more are
// refused (last_error() ERROR_FILENAME_EXCED_RANGE).
bool delete_path(std::u16string_view path);
// Moves, making the destination's folders; `result` is 0 on success, else the
// Win32 error number (ERROR_FILENAME_EXCED_RANGE for an over-long path).
bool move_path(std::u16string_view from, std::u16string_view to, int32_t& result);

// The open flag word.
enum : uint32_t {
  OPEN_FLAG_OPEN_EXISTING = 0x1,
  OPEN_FLAG_CREATE_NEW = 0x2,
  OPEN_FLAG_OPEN_ALWAYS = 0x4,
  OPEN_FLAG_CREATE_ALWAYS = 0x8,
  OPEN_FLAG_TRUNCATE_EXISTING = 0x1000,
  OPEN_FLAG_READ = 0x10,
  OPEN_FLAG_WRITE = 0x20,
  OPEN_FLAG_WRITE_ATTRIBUTES = 0x2000,
  OPEN_FLAG_DENY_READ = 0x40,
  OPEN_FLAG_DENY_WRITE = 0x80,
  OPEN_FLAG_DENY_DELETE = 0x4000,
  OPEN_FLAG_OVERLAPPED = 0x100,
  OPEN_FLAG_TEMPORARY = 0x200,
  OPEN_FLAG_HIDDEN = 0x400,
  OPEN_FLAG_DELETE_ON_CLOSE = 0x800,
};

// Error codes of open_file.
enum : int32_t {
  OPEN_OK = 0,
  OPEN_FAILED = -1,
  OPEN_SHARING_VIOLATION = -2,
  OPEN_FILE_EXISTS = -3,
  OPEN_FILE_NOT_FOUND = -4,
  OPEN_ACCESS_DENIED = -5,
};

// Without a disposition bit: 0 (no handle) and no out value written. Otherwise
// the handle, or platform::INVALID_FILE_HANDLE with *error set; platform's
// last_error() keeps the Win32 error number. Close with platform::close_file.
platform::file_handle open_file(uint32_t flags, std::u16string_view path, bool* created, int32_t* error);
// Bytes read (0 at or past the end) or written; -1 on failure.
int32_t read_file_at(platform::file_handle h, int64_t position, void* buffer, uint32_t count);
int32_t write_file_at(platform::file_handle h, int64_t position, const void* buffer, uint32_t count);

}  // namespace framework
