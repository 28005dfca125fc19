/*
 * Turns INI text into an ordered list of sections, each with its lines in file order, and answers
 * lookups by scanning that list. load reads the file and hands the text to parse; get finds the
 * section through section_lines and then scans its keys. Duplicates are all stored, and the
 * front-to-back scans are what make the first one win.
 */
#include "platform/ini.h"

#include "platform/data_file.h"

namespace platform {
namespace {

// INI files here are a few kilobytes; the cap only stops a runaway read.
constexpr uint64_t kIniFileLimit = 1024 * 1024;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::optional<ini_file> ini_file::load(const std::string& path) {
  // A pipe, a device or a file over the cap counts as unreadable.
  std::optional<std::string> text = read_data_file(path, kIniFileLimit);
  if (!text) return std::nullopt;
  return parse(*text);
}

ini_file ini_file::parse(std::string_view text) {
  ini_file ini;
  // A UTF-8 byte order mark is not a blank to trim, so left in place it would hide a "[" at the
  // start of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  section* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // The last line may lack a newline; consuming the whole rest then ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    std::string_view l = trim(raw);
    if (l.empty() || l.front() == ';') continue;
    if (l.front() == '[') {
      const size_t close = l.find(']');
      // A header without "]" takes the rest of the line as its name, and text after a "]" is
      // ignored.
      const std::string_view name = close == std::string_view::npos ? l.substr(1) : l.substr(1, close - 1);
      ini.m_sections.push_back({std::string(trim(name)), {}});
      // Taken afresh after each push_back, since growth of the vector may move the sections and
      // leave an older pointer dangling.
      current = &ini.m_sections.back();
      continue;
    }
    // Lines before the first section belong to none and are not readable.
    if (!current) continue;
    line entry;
    // Only the first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) {
      entry.key = std::string(l);
    } else {
      entry.key = std::string(trim(l.substr(0, eq)));
      entry.value = std::string(trim(l.substr(eq + 1)));
      entry.has_equals = true;
    }
    current->lines.push_back(std::move(entry));
  }
  return ini;
}

std::vector<std::string> ini_file::section_names() const {
  std::vector<std::string> names;
  names.reserve(m_sections.size());
  for (const section& s : m_sections) names.push_back(s.name);
  return names;
}

// The pointer refers into this object and must not outlive it. The name is compared untrimmed
// here; get trims it beforehand.
const std::vector<ini_file::line>* ini_file::section_lines(std::string_view name) const {
  for (const section& s : m_sections)
    if (same_name(s.name, name)) return &s.lines;
  return nullptr;
}

std::optional<std::string> ini_file::get(std::string_view section_name, std::string_view key) const {
  const std::vector<line>* lines = section_lines(trim(section_name));
  if (!lines) return std::nullopt;
  key = trim(key);
  for (const line& l : *lines) {
    if (!same_name(l.key, key)) continue;
    std::string v = l.value;
    // The size test keeps a lone quote from counting as its own pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

}  // namespace platform
