/*
 * Takes UTF-16 paths apart and joins them as plain text, and passes them as UTF-8 to the platform
 * layer for file work. The text half rests on drive_colon_pos and strip_trailing_separators:
 * parent_path, path_leaf and join_path first reduce their input with these, and split_path repeats
 * parent_path until it stops changing. The file half uses the same parent logic to make missing
 * folders before a move. No state is kept here, but failures travel through the platform's
 * last-error value, which must be read straight after the call that set it.
 */
#include "framework/path_util.h"

#include <limits.h>

#include <algorithm>
#include <cwctype>

#include "platform/win_error.h"

namespace framework {

namespace {

// Length of a leading drive such as "C:", which the functions below skip before looking for
// separators.
size_t prefix_length(std::u16string_view path) { return drive_colon_pos(path) == 1 ? 2 : 0; }

size_t last_separator(std::u16string_view path) { return path.find_last_of(u"/\\"); }

path_string stripped(std::u16string_view path) {
  path_string s(path);
  strip_trailing_separators(s);
  return s;
}

// The kernel's limit on a path, in bytes of its UTF-8 form.
bool too_long(const std::string& native) { return native.size() >= PATH_MAX; }

}  // namespace

// Returns 1 or npos, nothing else. Only an ASCII letter counts as a drive, so "1:/a" has none.
size_t drive_colon_pos(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z')))
    return 1;
  return std::u16string_view::npos;
}

// At least one character after the drive is kept, so "/" and "C:/" stay whole while "a/b//"
// becomes "a/b".
void strip_trailing_separators(path_string& path) {
  const size_t p = prefix_length(path);
  bool removed_at_p2 = false;
  while (path.size() > p + 1 && is_path_separator(path.back())) {
    // A leading double separator ("//server") survives, unless it was
    // reached by stripping a third one.
    if (path.size() == p + 2 && is_path_separator(path[p]) && !removed_at_p2) break;
    // Set when the third character after the drive goes. "//" therefore stays as it is, but "///"
    // shrinks to "//" and then on to "/".
    if (path.size() - 1 == p + 2) removed_at_p2 = true;
    path.pop_back();
  }
}

// Roots are their own parent: "/", "//", "C:/" and also "C:" and "." come back unchanged.
// split_path and create_directories rely on this to stop.
path_string parent_path(std::u16string_view path) {
  path_string s = stripped(path);
  const size_t p = prefix_length(s);
  const size_t l = last_separator(s);
  // The cases keep what a root needs: "C:file" gives "C:", "/a" gives "/", "//server" gives "//",
  // and "a/b" gives "a". A bare "file" leaves nothing and becomes "." below.
  if (l == path_string::npos) s.resize(p);
  else if (l == p) s.resize(p + 1);
  else if (l == p + 1 && is_path_separator(s[p])) s.resize(p + 2);
  else s.resize(l);
  // Cutting at the last separator can expose another one: "a//b" is first cut to "a/", then to
  // "a".
  strip_trailing_separators(s);
  if (s.empty()) s.assign(1, u'.');
  return s;
}

// The drive never appears in the result, so "C:" gives an empty string. A root has no name after
// its separator and yields the separator itself: "C:/" gives "/".
path_string path_leaf(std::u16string_view path) {
  path_string s = stripped(path);
  s.erase(0, prefix_length(s));
  const size_t l = last_separator(s);
  if (l != path_string::npos && l + 1 != s.size()) s.erase(0, l + 1);
  return s;
}

// A base of "." or an empty base adds nothing, and an empty name returns the stripped base. No
// separator follows a bare drive, because "C:" with "a" must stay the drive-relative "C:a" and not
// become "C:/a".
path_string join_path(std::u16string_view base, std::u16string_view name) {
  if (base == u".") return path_string(name);
  path_string s = stripped(base);
  if (!name.empty() && !s.empty() && !is_path_separator(s.back()) && !(s.size() == 2 && drive_colon_pos(s) == 1))
    s.push_back(u'/');
  s.append(name);
  return s;
}

path_string join_path_narrow(std::u16string_view base, text_span name) { return join_path(base, ansi_to_wide(name)); }

// Collects the parts from the end, then reverses them: "C:/a/b" gives "C:", "/", "a", "b", and
// "a/b" gives "a", "b". The path must not view a string held in out, which is cleared before the
// path is copied.
void split_path(std::u16string_view path, std::vector<path_string>& out) {
  out.clear();
  if (path.empty()) return;
  std::vector<path_string> rev;
  path_string cur(path);
  for (path_string parent = parent_path(cur); paths_differ(cur, parent); parent = parent_path(cur)) {
    path_string leaf = path_leaf(cur);
    // "///" has "/" as its parent and also as its leaf; skipping it here keeps the root from being
    // listed twice, since it is added after the loop.
    if (!is_all_separators(leaf)) rev.push_back(std::move(leaf));
    cur = std::move(parent);
  }
  path_string top = path_leaf(cur);
  // A relative path ends at ".", which is not a part of it, and a bare drive has an empty leaf.
  if (!top.empty() && top != u".") rev.push_back(std::move(top));
  path_string root_parent = parent_path(cur);
  if (drive_colon_pos(root_parent) == 1) rev.push_back(root_parent.substr(0, 2));
  out.assign(rev.rbegin(), rev.rend());
}

// Changes only the kind of separator; doubled separators and "." parts remain.
path_string normalized_path(std::u16string_view path) {
  path_string s(path);
  std::replace(s.begin(), s.end(), u'\\', u'/');
  return s;
}

// Only the drive letter ignores case: "C:/a" equals "c:/a" but not "C:/A". Separators are compared
// as written, so "a/b" and "a\b" differ.
bool path_equal(std::u16string_view a, std::u16string_view b) {
  if (drive_colon_pos(a) != 1 || drive_colon_pos(b) != 1) return a == b;
  return begins_with_no_case(a.substr(0, 2), b.substr(0, 2)) && a.substr(2) == b.substr(2);
}

bool paths_differ(std::u16string_view a, std::u16string_view b) { return !path_equal(a, b); }

// Orders by upper-cased UTF-16 units, and a string that is a prefix of the other comes first.
// towupper follows the C locale in force, so the order of non-ASCII text can change with it.
int compare_no_case(std::u16string_view a, std::u16string_view b) {
  auto upper = [](char16_t c) -> uint16_t {
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogate halves have no case
    return static_cast<uint16_t>(std::towupper(static_cast<wint_t>(c)));
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint16_t x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Folds ASCII letters only, independent of the locale, unlike compare_no_case. An empty prefix
// matches everything.
bool begins_with_no_case(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

// True for empty text as well, so callers that care must test for that themselves.
bool is_all_separators(std::u16string_view text) { return std::all_of(text.begin(), text.end(), is_path_separator); }

bool is_directory(std::u16string_view path) {
  platform::file_attribute_data d;
  return platform::get_file_attributes_ex(wide_to_utf8(path), d) && (d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

// Works upwards until it meets something that exists, then creates folders on the way back down.
// An existing file anywhere on that way makes the whole call fail.
bool create_directories(std::u16string_view path) {
  platform::file_attribute_data d;
  if (platform::get_file_attributes_ex(wide_to_utf8(path), d)) return d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY;
  path_string parent = parent_path(path);
  // A root that does not exist is its own parent; without this test the recursion would not end.
  if (!paths_differ(parent, path) || !create_directories(parent)) return false;
  // Someone else may have made it meanwhile.
  return platform::create_directory(wide_to_utf8(path)) || is_directory(path);
}

// Leaves out untouched on failure. The times are stored in a unit ten times coarser than the
// platform's, with the remainder dropped.
bool get_path_info(std::u16string_view path, path_info& out) {
  platform::file_attribute_data d;
  if (!platform::get_file_attributes_ex(wide_to_utf8(path), d)) return false;
  out.size = d.size;
  out.is_directory = d.attributes & platform::FILE_ATTRIBUTE_DIRECTORY;
  out.modified = static_cast<int64_t>(d.last_write_time / 10);
  out.accessed = static_cast<int64_t>(d.last_access_time / 10);
  out.created = static_cast<int64_t>(d.creation_time / 10);
  return true;
}

// Strips trailing separators first, so "a/" addresses "a".
bool delete_path(std::u16string_view path) {
  std::string native = wide_to_utf8(stripped(path));
  if (too_long(native)) {
    platform::set_last_error(platform::ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (platform::delete_file(native)) return true;
  // Nothing there is the one failure that leaves the wanted state.
  uint32_t err = platform::last_error();
  return err == platform::ERROR_FILE_NOT_FOUND || err == platform::ERROR_PATH_NOT_FOUND;
}

// On return, result is 0 exactly when the move succeeded. Folders made for the target stay even if
// the move then fails.
bool move_path(std::u16string_view from, std::u16string_view to, int32_t& result) {
  std::string src = wide_to_utf8(from), dst = wide_to_utf8(to);
  // PATH_MAX counts the terminating null, so a path of exactly that many bytes is already refused.
  if (too_long(src) || too_long(dst)) {
    result = static_cast<int32_t>(platform::ERROR_FILENAME_EXCED_RANGE);
    platform::set_last_error(platform::ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  create_directories(parent_path(to));  // the move makes missing folders without asking
  bool ok = platform::move_file(src, dst);
  result = ok ? 0 : static_cast<int32_t>(platform::last_error());
  // Keeps a failure from being reported as 0 when the platform left no error code.
  if (!ok && result == 0) result = static_cast<int32_t>(platform::ERROR_INVALID_FUNCTION);
  return ok;
}

// If several disposition flags are set, the first in this chain wins. With none, it returns 0
// before opening anything and leaves created and error unwritten.
platform::file_handle open_file(uint32_t flags, std::u16string_view path, bool* created, int32_t* error) {
  uint32_t disposition;
  if (flags & OPEN_FLAG_TRUNCATE_EXISTING) disposition = platform::TRUNCATE_EXISTING;
  else if (flags & OPEN_FLAG_CREATE_ALWAYS) disposition = platform::CREATE_ALWAYS;
  else if (flags & OPEN_FLAG_OPEN_ALWAYS) disposition = platform::OPEN_ALWAYS;
  else if (flags & OPEN_FLAG_CREATE_NEW) disposition = platform::CREATE_NEW;
  else if (flags & OPEN_FLAG_OPEN_EXISTING) disposition = platform::OPEN_EXISTING;
  else return 0;

  uint32_t access = 0;
  if (flags & OPEN_FLAG_READ) access |= platform::GENERIC_READ;
  if (flags & OPEN_FLAG_WRITE) access |= platform::GENERIC_WRITE;
  if (flags & OPEN_FLAG_WRITE_ATTRIBUTES) access |= platform::FILE_WRITE_ATTRIBUTES;
  // Sharing starts fully open, and each deny flag takes one right away.
  uint32_t share = platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE;
  if (flags & OPEN_FLAG_DENY_READ) share &= ~platform::FILE_SHARE_READ;
  if (flags & OPEN_FLAG_DENY_WRITE) share &= ~platform::FILE_SHARE_WRITE;
  if (flags & OPEN_FLAG_DENY_DELETE) share &= ~platform::FILE_SHARE_DELETE;
  uint32_t attributes = 0;
  if (flags & OPEN_FLAG_OVERLAPPED) attributes |= platform::FILE_FLAG_OVERLAPPED;
  if (flags & OPEN_FLAG_TEMPORARY) attributes |= platform::FILE_ATTRIBUTE_TEMPORARY;
  if (flags & OPEN_FLAG_HIDDEN) attributes |= platform::FILE_ATTRIBUTE_HIDDEN;
  if (flags & OPEN_FLAG_DELETE_ON_CLOSE) attributes |= platform::FILE_FLAG_DELETE_ON_CLOSE;
  // The normal attribute is meaningful only alone, so it is used just when no other was asked for.
  if (!attributes) attributes = platform::FILE_ATTRIBUTE_NORMAL;

  platform::file_handle h = platform::create_file(wide_to_utf8(path), access, share, disposition, attributes);
  // Read on success too, since an OPEN_ALWAYS open reports an existing file through this value;
  // another platform call in between could overwrite it.
  const uint32_t err = platform::last_error();
  const bool valid = h != platform::INVALID_FILE_HANDLE;
  // Not written for a failed open or for the two flags that need an existing file, so the caller
  // should initialise it.
  if (created && valid) {
    if (flags & OPEN_FLAG_OPEN_ALWAYS) *created = err != platform::ERROR_ALREADY_EXISTS;
    else if (flags & (OPEN_FLAG_CREATE_NEW | OPEN_FLAG_CREATE_ALWAYS)) *created = true;
  }
  if (error) {
    if (valid) *error = OPEN_OK;
    else if (err == platform::ERROR_FILE_NOT_FOUND) *error = OPEN_FILE_NOT_FOUND;
    else if (err == platform::ERROR_ACCESS_DENIED) *error = OPEN_ACCESS_DENIED;
    else if (err == platform::ERROR_SHARING_VIOLATION) *error = OPEN_SHARING_VIOLATION;
    else if (err == platform::ERROR_FILE_EXISTS || err == platform::ERROR_ALREADY_EXISTS) *error = OPEN_FILE_EXISTS;
    else *error = OPEN_FAILED;
  }
  return h;
}

int32_t read_file_at(platform::file_handle h, int64_t position, void* buffer, uint32_t count) {
  // The sign is tested before the cast, which would turn -1 into the largest 64-bit offset.
  if (h == platform::INVALID_FILE_HANDLE || position < 0) return -1;
  return static_cast<int32_t>(platform::file_read_at(h, static_cast<uint64_t>(position), buffer, count));
}

int32_t write_file_at(platform::file_handle h, int64_t position, const void* buffer, uint32_t count) {
  if (h == platform::INVALID_FILE_HANDLE || position < 0) return -1;
  return static_cast<int32_t>(platform::file_write_at(h, static_cast<uint64_t>(position), buffer, count));
}

}  // namespace framework
