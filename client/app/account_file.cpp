/*
 * Keeps a small INI file and per-user folders under one data root, and remembers the signed-in id
 * in memory. A read loads and parses the whole file; a write edits its lines as text and swaps in
 * a complete new file. Ids are checked to be digits before they are stored or become part of a
 * path. set_signed_in_account must have accepted an id before ensure_user_folder can succeed,
 * since the folder is named after that id.
 */
#include "client/app/account_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "client/base/support.h"
#include "platform/data_file.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace client {

namespace {

constexpr uint64_t k_ini_max_bytes = 1 << 20;

// Held for every access to g_signed_in_account, which is empty until the first accepted sign-in.
std::mutex g_account_mutex;
std::u16string g_signed_in_account;

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  // A blank or empty string must leave here, as substr with npos as its start would throw.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Ignores case for ASCII letters only. The sizes are compared first because std::equal is given no
// end for `b` and would read past a shorter one.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// "[name]" of a section header line; none for other lines.
bool section_of(std::string_view line, std::string& name) {
  // Text after the first "]" is ignored and blanks inside the brackets are dropped: "[ Auto ] x"
  // gives "Auto". `name` is left alone when the result is false.
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = trim(std::string_view(t).substr(1, close - 1));
  return true;
}

// Writes the whole text beside `file` and renames it into place.
bool replace_file(const std::string& file, const std::string& text) {
  // The temporary file is in the same folder, so the rename stays within one file system, and the
  // process id keeps two processes from sharing it.
  const std::string temp = file + ".tmp" + std::to_string(::getpid());
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Each call stands before `&& ok` so that it runs even after an earlier failure; fclose in
  // particular must always release the stream. The fsync comes before the rename so that the new
  // name does not point at data still unwritten after a crash.
  ok = std::fflush(f) == 0 && ok;
  ok = ::fsync(::fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  // On failure the old file is still in place, and only the temporary one is removed.
  if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// The shared data root as a local path; "" when it cannot be had.
std::string data_root() {
  std::u16string root;
  return get_data_root(root) ? platform::utf16_to_utf8(root) : std::string();
}

std::u16string cut_value(std::u16string v) {
  if (v.size() > ACCOUNT_VALUE_MAX) v.resize(ACCOUNT_VALUE_MAX);
  return v;
}

}  // namespace

bool is_plain_user_id(std::u16string_view id) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool is_plain_account_type(std::u16string_view type) {
  if (type.empty()) return true;
  if (type == u"." || type == u"..") return false;
  // Refuses ".." anywhere in the name, so "a..b" fails too.
  if (type.find(u"..") != std::u16string_view::npos) return false;
  return std::none_of(type.begin(), type.end(),
                      [](char16_t c) { return c == u'/' || c == u'\\' || c == u':' || c == u'\0'; });
}

std::string account_file_path() {
  std::string root = data_root();
  return root.empty() ? root : root + "/" + ACCOUNT_FILE_NAME;
}

// Only a value found in the file is cut to ACCOUNT_VALUE_MAX; the fallback is returned at its full
// length.
std::u16string read_ini_value(std::u16string_view section, std::u16string_view key, std::u16string_view fallback,
                              const std::string& file) {
  std::optional<std::string> text = platform::read_data_file(file, k_ini_max_bytes);
  if (!text) return std::u16string(fallback);
  platform::ini_file ini = platform::ini_file::parse(*text);
  std::optional<std::string> v = ini.get(platform::utf16_to_utf8(section), platform::utf16_to_utf8(key));
  return v ? cut_value(platform::utf8_to_utf16(*v)) : std::u16string(fallback);
}

bool write_ini_value(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                     const std::string& file) {
  // A "]" is refused in the section name because section_of ends a name at the first one, so the
  // header written would not be found again.
  const std::string sec = platform::utf16_to_utf8(section);
  const std::string k = platform::utf16_to_utf8(key);
  const std::string entry = k + "=" + platform::utf16_to_utf8(value);
  // A line break in a value would start a line of its own.
  if (entry.find_first_of("\r\n") != std::string::npos || sec.find_first_of("\r\n]") != std::string::npos)
    return false;

  std::vector<std::string> lines;
  // Has to come before the read: a read that gives nothing is treated below as an empty file, and
  // the result then replaces what is there.
  if (platform::check_data_file(file) == platform::data_file_state::refused) return false;
  if (std::optional<std::string> text = platform::read_data_file(file, k_ini_max_bytes)) {
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      // A last line without a line break still counts, while a closing line break adds no empty
      // line: "a\n" gives just "a".
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      start = end + 1;
    }
  }

  bool in_section = false, done = false;
  // Where a missing key goes: after the last entry of the section, or right after its header. With
  // "[S]", "a=1", "", "[T]" it ends as 2, so the new line lands before the blank one.
  size_t insert_at = std::string::npos;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name;
    if (section_of(lines[i], name)) {
      // Only the first section of that name is searched; a second one further down is not reached.
      if (in_section) break;  // the key was not in the section
      in_section = same_name(name, sec);
      if (in_section) insert_at = i + 1;
      continue;
    }
    if (!in_section) continue;
    std::string t = trim(lines[i]);
    // Blank lines and ";" comments neither match the key nor move the insertion point.
    if (t.empty() || t[0] == ';') continue;
    insert_at = i + 1;
    size_t eq = t.find('=');
    if (eq != std::string::npos && same_name(trim(std::string_view(t).substr(0, eq)), k)) {
      // The whole line is replaced, so the key takes the caller's spelling and spaces around "="
      // go. Only the first match is changed.
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (insert_at == std::string::npos) {
      lines.push_back("[" + sec + "]");
      lines.push_back(entry);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    }
  }
  std::string out;
  // Every line ends in "\n", including lines that had "\r\n" and a last line that had no break.
  for (const auto& l : lines) out += l + "\n";
  return replace_file(file, out);
}

bool read_account_ini(account_record& out) {
  const std::string file = account_file_path();
  if (file.empty()) return false;
  // Missing, not a regular file, or unreadable: none.
  std::optional<std::string> text = platform::read_data_file(file, k_ini_max_bytes);
  if (!text) return false;
  platform::ini_file ini = platform::ini_file::parse(*text);
  const std::string sec = platform::utf16_to_utf8(ACCOUNT_SECTION);
  auto value = [&](const char16_t* key) {
    std::optional<std::string> v = ini.get(sec, platform::utf16_to_utf8(key));
    return v ? cut_value(platform::utf8_to_utf16(*v)) : std::u16string();
  };
  // `out` is first touched here, so a false return leaves the caller's record as it was.
  out.user_id = value(ACCOUNT_KEY_USER_ID);
  out.account_type = value(ACCOUNT_KEY_TYPE);
  out.auto_login_type = value(ACCOUNT_KEY_AUTO_LOGIN);
  return true;
}

bool write_account_ini(std::u16string_view user_id) {
  if (!is_plain_user_id(user_id) || data_root().empty()) return false;
  const std::string file = account_file_path();
  // Two separate replacements of the file: if the second fails the result is false, though the new
  // user id is already stored.
  return write_ini_value(ACCOUNT_SECTION, ACCOUNT_KEY_USER_ID, user_id, file) &&
         write_ini_value(ACCOUNT_SECTION, ACCOUNT_KEY_CODE_ID, u"", file);
}

void delete_account_ini() {
  const std::string file = account_file_path();
  if (!file.empty()) ::unlink(file.c_str());  // a folder of that name is not removed
}

bool get_users_folder(std::string& out) {
  std::string root = data_root();
  if (root.empty() || !create_private_folder(root + "/users")) return false;
  out = root + "/users/";
  return true;
}

bool ensure_user_folder(std::string& out) {
  // Works on a copy, so the lock is not held while folders are made. Id 10001 gives "users/10001/"
  // under the data root; the users folder is made first, as its parent.
  std::u16string id = signed_in_account();
  std::string users;
  if (!is_plain_user_id(id) || !get_users_folder(users)) return false;
  std::string folder = users + platform::utf16_to_utf8(id);
  if (!create_private_folder(folder)) return false;
  out = folder + "/";
  return true;
}

bool set_signed_in_account(std::u16string_view id) {
  if (!is_plain_user_id(id)) return false;
  std::lock_guard<std::mutex> lock(g_account_mutex);
  g_signed_in_account = id;
  return true;
}

std::u16string signed_in_account() {
  std::lock_guard<std::mutex> lock(g_account_mutex);
  // The copy is made before the lock is released; returning a reference would let callers read the
  // string unguarded.
  return g_signed_in_account;
}

}  // namespace client
