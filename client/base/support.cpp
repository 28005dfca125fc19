/*
 * Gathers small helpers over the platform and framework layers for folders, file facts, hashes,
 * version texts and running programs. Paths arrive as UTF-16 and are narrowed to UTF-8 for the
 * platform calls, and text results are widened on the way back. The helpers share no state. A file
 * helper that fails answers false or an empty text, and the version comparison relies on
 * split_first_token using up its input piece by piece.
 */
#include "client/base/support.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <optional>

#include "client/base/system_queries.h"
#include "framework/hash.h"
#include "framework/path_util.h"
#include "framework/string_util.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/special_folders.h"

namespace client {

namespace {

std::string narrow(std::u16string_view s) { return framework::wide_to_utf8(s); }
std::u16string wide(std::string_view s) {
  return framework::utf8_to_wide(framework::text_span(s.data(), static_cast<uint32_t>(s.size())));
}

bool exists(const std::string& path) {
  platform::file_attribute_data d;
  return platform::get_file_attributes_ex(path, d);
}

// Leading decimal digits as a number, 0 when there are none.
int64_t leading_number(std::u16string_view s) {
  int64_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') break;
    // Up to this bound v * 10 + 9 still fits into int64_t; a longer run of digits is cut off there
    // instead of overflowing.
    if (v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (c - u'0');
  }
  return v;
}

void trim(std::u16string& s, std::u16string_view set) {
  const size_t first = s.find_first_not_of(set);
  if (first == std::u16string::npos) {
    s.clear();
    return;
  }
  // The tail goes first, so the index in first still holds for the second erase.
  s.erase(s.find_last_not_of(set) + 1);
  s.erase(0, first);
}

}  // namespace

bool create_directory_tree(std::u16string_view path) {
  if (path.empty()) return false;
  if (exists(narrow(path))) return true;
  std::u16string full = framework::normalized_path(path);
  // The closing "/" makes the loop create the last folder as well: "/a/b/" yields the levels "/a"
  // and "/a/b". Starting at 1 skips the root's own "/".
  if (full.back() != u'/') full.push_back(u'/');
  for (size_t i = 1; i < full.size(); ++i) {
    if (full[i] != u'/') continue;
    const std::string level = narrow(std::u16string_view(full).substr(0, i));
    if (exists(level)) continue;
    if (!platform::create_directory(level)) return false;
  }
  return true;
}

// Creating first and looking afterwards leaves no gap between a test and the creation. The mode
// applies to a new folder; one that exists is accepted with the rights it has. errno is compared
// before stat can overwrite it.
bool create_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool get_data_root(std::u16string& out) {
  const std::string config = platform::special_folder_path(platform::special_folder::config, true);
  if (config.empty()) return false;
  const std::string root = config + "/NimboSyn";
  // Private like the config folder: it holds every user's records.
  if (!create_private_folder(root)) return false;
  // Written last, so a failure leaves the caller's text as it was.
  out = wide(root);
  return true;
}

std::u16string get_program_folder() { return wide(platform::program_directory()); }

void delete_update_ini() {
  // The result is dropped, so a file that is not there is no error.
  platform::delete_file(platform::program_directory() + "/UpdateExeVer_flax.ini");
}

std::u16string get_own_file_version(std::u16string_view path) {
  const std::optional<std::string> version = get_file_version_a(narrow(path));
  return version ? wide(*version) : std::u16string();
}

// The first differing piece decides, compared as a number: from "1.9" to "1.10" is newer because
// 10 > 9. When either text runs out first the answer is false, so "1.2" to "1.2.1" does not count
// as newer.
bool is_newer_version(std::u16string_view current, std::u16string_view candidate) {
  if (candidate.empty()) return false;
  std::u16string cur(current), cand(candidate);
  for (;;) {
    const std::u16string a = split_first_token(cur, u".");
    const std::u16string b = split_first_token(cand, u".");
    if (a.empty() || b.empty()) return false;
    const int64_t x = leading_number(a), y = leading_number(b);
    if (y != x) return y > x;
  }
}

// Removes the token from text. With "." as separator, ".1..2" gives "1" and leaves ".2", whose
// leading "." the next call trims away. Doubled separators thus make no empty tokens, and an empty
// result means the text is used up.
std::u16string split_first_token(std::u16string& text, std::u16string_view separators) {
  trim(text, separators);
  std::u16string head;
  const size_t p = text.find_first_of(separators);
  if (p == std::u16string::npos) {
    head.swap(text);
  } else {
    head = text.substr(0, p);
    text.erase(0, p + 1);
  }
  trim(head, separators);
  return head;
}

std::string url_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    // Form encoding: white space becomes "+" and punctuation is escaped as well, so "a b-" gives
    // "a+b%2D". The 0x80 test keeps the locale from letting bytes of a UTF-8 sequence through
    // unescaped.
    if (c < 0x80 && std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80 && std::isspace(c)) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool get_file_sha1(std::u16string_view path, std::u16string& out) {
  // Full sharing lets other programs go on reading, writing or deleting the file while it is
  // hashed.
  const platform::file_handle h =
      platform::create_file(narrow(path), platform::GENERIC_READ,
                            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
                            platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL);
  if (h == platform::INVALID_FILE_HANDLE) return false;
  framework::sha1_hasher hasher;
  uint8_t block[4096];
  uint64_t position = 0;
  bool ok = true;
  for (;;) {
    // A negative count is an error and 0 is the end. A short read is fine, since position advances
    // by what was really read.
    const int64_t n = platform::file_read_at(h, position, block, sizeof block);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    hasher.update(block, static_cast<uint32_t>(n));
    position += static_cast<uint64_t>(n);
  }
  // Closed before the result is tested, so the handle is released after a read error too.
  platform::close_file(h);
  if (!ok) return false;
  uint8_t digest[framework::sha1_hasher::DIGEST_SIZE];
  hasher.final(digest);
  out = wide(framework::bytes_to_hex(digest, sizeof digest));
  return true;
}

std::u16string file_sha1_text(std::u16string_view path) {
  std::u16string text;
  // An empty text means failure, not an empty file, which still has a hash of 40 digits.
  return get_file_sha1(path, text) ? text : std::u16string();
}

bool get_file_size_and_time(std::u16string_view path, int64_t& size, uint64_t& last_write_time) {
  platform::file_attribute_data d;
  if (!platform::get_file_attributes_ex(narrow(path), d)) return false;
  size = static_cast<int64_t>(d.size);
  last_write_time = d.last_write_time;
  return true;
}

bool is_process_running(std::u16string_view name) {
  // "x.exe" of the original names is the program file "x" here.
  const std::u16string wanted = wide(platform::native_module_name(narrow(name)));
  // The file name alone is compared, so another program with the same name counts too.
  for (const platform::process_entry& p : platform::list_processes())
    if (!p.name.empty() && framework::compare_no_case(wide(p.name), wanted) == 0) return true;
  return false;
}

bool ListContainsNoCase(std::u16string_view text, const std::vector<std::u16string>& list) {
  // Whole items are compared: "doc" is not found in a list that holds just "DOCX".
  for (const std::u16string& item : list)
    if (framework::compare_no_case(text, item) == 0) return true;
  return false;
}

}  // namespace client
