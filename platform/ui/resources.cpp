/*
 * Serves embedded resources from one mutex-guarded table and picks skin files off the disk.
 * Registration fills the table under upper-cased type and name, and lookups fold their arguments
 * the same way. Strings are parsed at the first load_string and cursors decoded when first asked
 * for; registering more resources discards both results. The picture and cursor loaders try the
 * "@2x" variant first when ui_scale() is at least 2, then fall back to the plain one.
 */
#include "platform/ui/resources.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/text.h"

namespace ui {

namespace {
struct resource_table {
  std::mutex m;
  // Keyed by upper-cased type, then name. The spans point at the registered bytes; nothing is
  // copied.
  std::map<std::pair<std::string, std::string>, std::span<const uint8_t>> entries;
  std::map<uint32_t, std::u16string> strings;
  bool strings_parsed = false;
  std::map<std::string, cursor> cursors;
};
// Built on first use, so resources can register during static initialisation in any order, and
// never destroyed, so it stays usable while the process exits.
resource_table& table() {
  static auto* t = new resource_table;
  return *t;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// One pass from left to right: an escaped backslash followed by "n" gives a backslash and an "n",
// not a line break. Unknown escapes and a trailing backslash are kept.
std::u16string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't' || text[i + 1] == '\\')) {
      out.push_back(text[i + 1] == 'n' ? '\n' : text[i + 1] == 't' ? '\t' : '\\');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return platform::utf8_to_utf16(out);
}

// The caller must hold t.m. Resources are visited in key order, so when an id occurs twice the
// later name, or the later line within one resource, wins.
void parse_strings_locked(resource_table& t) {
  if (t.strings_parsed) return;
  t.strings_parsed = true;
  for (auto& [key, bytes] : t.entries) {
    if (key.first != "STRINGS") continue;
    std::string all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t tab = line.find('\t');
      if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
      // std::stoul throws when the id has no leading number or is out of range; only that line is
      // skipped.
      try {
        t.strings[static_cast<uint32_t>(std::stoul(line.substr(0, tab)))] = unescape(line.substr(tab + 1));
      } catch (...) {
      }
    }
  }
}
}  // namespace

// A repeated type and name replaces the earlier entry. The parsed strings and cursors are dropped
// because they may come from replaced bytes.
void register_resources(std::span<const resource_entry> entries) {
  auto& t = table();
  std::lock_guard<std::mutex> g(t.m);
  for (auto& e : entries) t.entries[{upper(e.type), upper(e.name)}] = std::span<const uint8_t>(e.data, e.size);
  t.strings_parsed = false;
  t.strings.clear();
  t.cursors.clear();
}

std::span<const uint8_t> find_resource(const std::string& type, const std::string& name) {
  auto& t = table();
  std::lock_guard<std::mutex> g(t.m);
  auto it = t.entries.find({upper(type), upper(name)});
  if (it == t.entries.end()) return {};
  return it->second;
}

image_ptr load_image_resource(const std::string& type, const std::string& name) {
  if (ui_scale() >= 2) {
    auto bytes = find_resource(type, name + "@2x");
    if (!bytes.empty()) {
      auto img = image::from_memory(bytes);
      // When the scale is refused, control falls through to the plain picture.
      if (img->set_scale(2)) return img;
    }
  }
  auto bytes = find_resource(type, name);
  if (bytes.empty()) return std::make_shared<image>();
  return image::from_memory(bytes);
}

// Holds the lock throughout, so it searches the entries directly: find_resource would lock the
// same non-recursive mutex again.
cursor load_cursor_resource(const std::string& name) {
  auto& t = table();
  std::lock_guard<std::mutex> g(t.m);
  const bool scaled = ui_scale() >= 2;
  std::string key = upper(name);
  // The scale is part of the key, so a cursor cached at one scale is not returned at the other.
  std::string cache_key = key + (scaled ? "@2X" : "");
  auto cached = t.cursors.find(cache_key);
  if (cached != t.cursors.end()) return cached->second;
  cursor c;
  // The 2x picture with its hot spot in logical pixels; the back end shows
  // it at the screen's resolution.
  auto it2 = scaled ? t.entries.find({"CURSOR", key + "@2X"}) : t.entries.end();
  if (it2 != t.entries.end()) {
    // The halving is integer division: a hot spot at (15, 9) becomes (7, 4).
    if (cursor big = cursor_from_cur(it2->second); big && big->picture->set_scale(2))
      c = make_image_cursor(big->picture, POINT{big->hot_spot.x / 2, big->hot_spot.y / 2});
  }
  if (!c) {
    auto it = t.entries.find({"CURSOR", key});
    c = it == t.entries.end() ? nullptr : cursor_from_cur(it->second);
  }
  // A null result is cached too, so a missing cursor is not tried again until the next
  // registration.
  t.cursors[cache_key] = c;
  return c;
}

std::u16string load_string(uint32_t id) {
  auto& t = table();
  std::lock_guard<std::mutex> g(t.m);
  parse_strings_locked(t);
  auto it = t.strings.find(id);
  return it == t.strings.end() ? std::u16string() : it->second;
}

// Numbered placeholders do not advance the running position: "%2 %s %s" with arguments a and b
// gives "b a b". A missing argument inserts nothing, and inserted text is not scanned again.
std::u16string replace_placeholders(const std::u16string& text, const std::vector<std::u16string>& args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c != u'%' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    char16_t k = text[i + 1];
    if (k == u'%') {
      out.push_back(u'%');
      ++i;
    } else if (k == u's' || k == u'd') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
    } else if (k >= u'1' && k <= u'9') {
      size_t n = static_cast<size_t>(k - u'1');
      if (n < args.size()) out += args[n];
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Resolves one path component at a time. Any ".." is refused, even one that would stay inside the
// root, such as "a/../b".
std::filesystem::path find_skin_file(const std::filesystem::path& skin_root, const std::u16string& relative) {
  std::u16string rel = relative;
  std::replace(rel.begin(), rel.end(), u'\\', u'/');
  if (rel.empty() || rel[0] == u'/') return {};
  std::vector<std::string> parts;
  std::string r8 = platform::utf16_to_utf8(rel);
  size_t pos = 0;
  while (pos <= r8.size()) {
    size_t end = r8.find('/', pos);
    if (end == std::string::npos) end = r8.size();
    std::string part = r8.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    parts.push_back(part);
  }
  if (parts.empty()) return {};
  std::filesystem::path at = skin_root;
  for (auto& part : parts) {
    std::filesystem::path exact = at / part;
    std::error_code ec;
    // An exact name wins and avoids scanning the folder; otherwise the first entry equal after
    // upper-casing is taken.
    if (std::filesystem::exists(exact, ec)) {
      at = exact;
      continue;
    }
    bool found = false;
    std::string want = upper(part);
    for (auto& entry : std::filesystem::directory_iterator(at, ec)) {
      if (upper(entry.path().filename().string()) == want) {
        at = entry.path();
        found = true;
        break;
      }
    }
    if (!found) return {};
  }
  std::error_code ec;
  return std::filesystem::is_regular_file(at, ec) ? at : std::filesystem::path();
}

std::filesystem::path scaled_skin_root(const std::filesystem::path& skin_root) {
  // A trailing separator leaves no file name, so "bin/default/" is first reduced to "bin/default".
  std::filesystem::path root = skin_root.has_filename() ? skin_root : skin_root.parent_path();
  if (!root.has_filename()) return {};
  return root.parent_path() / (root.filename().string() + "@2x");
}

// The choice is made per file, so a 2x folder may hold only some of the pictures.
image_ptr load_skin_image(const std::filesystem::path& skin_root, const std::u16string& relative) {
  if (ui_scale() >= 2) {
    if (auto root2 = scaled_skin_root(skin_root); !root2.empty()) {
      if (auto path2 = find_skin_file(root2, relative); !path2.empty()) {
        auto img = image::from_file(path2.string());
        if (img->set_scale(2)) return img;
      }
    }
  }
  auto path = find_skin_file(skin_root, relative);
  if (path.empty()) return std::make_shared<image>();
  auto img = image::from_file(path.string());
  return img ? img : std::make_shared<image>();
}

}  // namespace ui
