/*
 * Reads whole listing answers with simdjson under the rules of the jsoncpp readers.
 * read_listing_fast parses the text, members collects the known fields of an object in one pass,
 * and read_answer takes the error codes or else the root entry and its children, using the shared
 * read_entry template. Two outcomes must be kept apart: a false return leaves the answer to the
 * jsoncpp path, while an api_json_error thrown by a reader is a final result and becomes
 * API_BAD_ANSWER. The helpers at the end also serve callers that hold jsoncpp values.
 */
#include "logic/protocol/listing_json.h"

#include <simdjson.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "logic/protocol/api_command.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace logic {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Deeper documents go to the jsoncpp path, whose own depth limit then rules.
constexpr size_t kMaxDepth = 256;

// A member as the jsoncpp readers see it: a missing one reads as null.
struct fast_value {
  element value;
  bool present = false;

  // The element of a missing member belongs to no document, so present is tested before value is
  // touched.
  element_type type() const { return present ? value.type() : element_type::NULL_VALUE; }
  // value_unsafe skips simdjson's error check. These getters may only be called once type() has
  // named the matching type.
  int64_t int64() const { return value.get_int64().value_unsafe(); }
  uint64_t uint64() const { return value.get_uint64().value_unsafe(); }
  double real() const { return value.get_double().value_unsafe(); }
  std::string_view text() const { return value.get_string().value_unsafe(); }
  bool boolean() const { return value.get_bool().value_unsafe(); }
  // Expects an array or an object; whatever is not an array is read as an object.
  bool empty_container() const {
    if (value.type() == element_type::ARRAY) {
      simdjson::dom::array a = value.get_array().value_unsafe();
      return a.begin() == a.end();
    }
    simdjson::dom::object o = value.get_object().value_unsafe();
    return o.begin() == o.end();
  }
};

// The readers of api_command, rule for rule, over simdjson's types: its
// INT64 is jsoncpp's int, its UINT64 (above the int64 range) jsoncpp's uint.

bool json_is_empty(const fast_value& v) {
  const element_type t = v.type();
  return t == element_type::NULL_VALUE ||
         ((t == element_type::ARRAY || t == element_type::OBJECT) && v.empty_container());
}

// read_entry finds this overload and those below by argument-dependent lookup on fast_value, so
// they must stay in its namespace. Null and empty containers give "", true gives "1"; a double or
// a filled container is refused.
std::string json_as_string(const fast_value& v) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return {};
    case element_type::INT64:
      return std::to_string(v.int64());
    case element_type::UINT64:
      return std::to_string(v.uint64());
    case element_type::STRING:
      return std::string(v.text());
    case element_type::BOOL:
      return v.boolean() ? "1" : "0";
    case element_type::ARRAY:
    case element_type::OBJECT:
      if (v.empty_container()) return {};
      break;
    case element_type::DOUBLE:
      break;
  }
  throw api_json_error();
}

template <typename T>
T read_integer(const fast_value& v) {
  switch (v.type()) {
    case element_type::INT64: {
      const int64_t n = v.int64();
      // As int32_t, 2147483648 is refused. For int64_t neither test can be true.
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) throw api_json_error();
      return static_cast<T>(n);
    }
    case element_type::UINT64: {
      const uint64_t n = v.uint64();
      // 64-bit readers take any unsigned value bit for bit.
      if (sizeof(T) < sizeof(uint64_t) && n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        throw api_json_error();
      // As int64_t, 18446744073709551615 becomes -1. read_entry then refuses it as "bytes" but
      // keeps it as "rev" or "revision".
      return static_cast<T>(n);
    }
    case element_type::STRING: {
      const std::string_view text = v.text();
      const char* first = text.data();
      const char* last = first + text.size();
      // from_chars accepts a minus sign but no plus sign, so a plus is stepped over first.
      if (first != last && *first == '+') ++first;
      T n{};
      auto [ptr, ec] = std::from_chars(first, last, n);
      // The whole text must be the number: "12a" stops before the end, " 12" fails at the blank,
      // and a number too large for T comes back with an error code.
      if (first == last || ec != std::errc() || ptr != last) throw api_json_error();
      return n;
    }
    case element_type::BOOL:
      return v.boolean() ? 1 : 0;
    // Null lands here too, so a file without "bytes", or an error_code without an
    // error_detail_code, turns the whole answer into a bad one.
    default:
      throw api_json_error();
  }
}

int32_t json_as_int(const fast_value& v) { return read_integer<int32_t>(v); }
int64_t json_as_int64(const fast_value& v) { return read_integer<int64_t>(v); }
// Stricter than json_as_truth: the number 1 and the text "true" are both false here.
bool json_as_bool(const fast_value& v) { return v.type() == element_type::BOOL && v.boolean(); }

bool json_as_truth(const fast_value& v) {
  switch (v.type()) {
    case element_type::NULL_VALUE:
      return false;
    case element_type::INT64:
      return v.int64() != 0;
    case element_type::UINT64:
      return v.uint64() != 0;
    case element_type::DOUBLE:
      return v.real() != 0.0;
    case element_type::STRING:
      // Any text counts, even "false" or "0"; json_as_folder_flag therefore sends texts to
      // folder_word instead.
      return !v.text().empty();
    case element_type::BOOL:
      return v.boolean();
    case element_type::ARRAY:
    case element_type::OBJECT:
      return !v.empty_container();
  }
  return false;
}

bool json_as_folder_flag(const fast_value& v) {
  switch (v.type()) {
    case element_type::STRING:
      return folder_word(v.text());
    case element_type::ARRAY:
    case element_type::OBJECT:
      throw api_json_error();
    default:
      return json_as_truth(v);
  }
}

// Every member a listing reads: an entry's, then the answer's own.
enum answer_member { HASH = 11, CONTENTS, ERROR_CODE, ERROR_DETAIL_CODE, ERROR_TEXT, MEMBER_COUNT };
// The position is the link between the enums and the names: entry_member values run from 0 to 10
// and answer_member goes on at 11 with "hash". A new member needs its name at the index of its
// enum value.
constexpr std::string_view kMemberNames[MEMBER_COUNT] = {
    "path",  "is_dir", "share_status", "share_copy_ref", "is_deleted", "modified",          "bytes", "rev",
    "revision", "md5", "sha1",         "hash",           "contents",   "error_code", "error_detail_code", "error"};

// The members of one object, found in one pass.
struct members {
  fast_value slot[MEMBER_COUNT];

  const fast_value& operator()(entry_member m) const { return slot[static_cast<int>(m)]; }
  const fast_value& operator[](answer_member m) const { return slot[m]; }

  // False when a name the listing reads comes twice: jsoncpp keeps the
  // last, and such rare answers are left to it. A value that is no object
  // has no members, as json_member says.
  bool scan(element value) {
    if (value.type() != element_type::OBJECT) return true;
    const simdjson::dom::object object = value.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair field : object) {
      for (int i = 0; i < MEMBER_COUNT; ++i) {
        if (field.key != kMemberNames[i]) continue;
        // A member given as null is present as well, so null followed by a value also counts as
        // twice.
        if (slot[i].present) return false;
        slot[i] = {field.value, true};
        break;
      }
    }
    return true;
  }
};

// The metadata command's reading of an answer, over simdjson. False when a
// part of it is left to the jsoncpp path.
bool read_answer(const members& top, listing_read& out, platform::event* cancel, bool error_text) {
  share_link_maker links;
  try {
    // Null, [] and {} mean no error. A 0 is not empty: it takes this branch, and the answer's
    // entries are not read.
    if (!json_is_empty(top[ERROR_CODE])) {
      out.error_code = json_as_int(top[ERROR_CODE]);
      out.error_detail_code = json_as_int(top[ERROR_DETAIL_CODE]);
      if (error_text) out.error = json_as_string(top[ERROR_TEXT]);
      return true;
    }
    // An answer that is no object, or an empty one, has no "is_dir" and so reads as a file; its
    // missing "bytes" then makes it a bad answer.
    read_entry(top, out.root, links);
    if (!name_is_whole(out.root)) throw api_json_error();
    if (!out.root.is_dir) return true;
    out.root.hash = json_as_string(top[HASH]);
    const fast_value& contents = top[CONTENTS];
    if (contents.type() == element_type::OBJECT) return false;  // children in jsoncpp's name order
    if (contents.type() == element_type::NULL_VALUE) return true;
    if (contents.type() != element_type::ARRAY) throw api_json_error();
    simdjson::dom::array items = contents.value.get_array().value_unsafe();
    out.entries.reserve(items.size());
    for (element item : items) {
      // A cancelled read still returns true with codes of 0 and the children read so far. The
      // caller has to look at the event itself to tell this from a complete, shorter listing.
      if (cancel && cancel->is_set()) return true;
      members child;
      // One child with a repeated name sends the whole answer to the jsoncpp path, including the
      // children already read.
      if (!child.scan(item)) return false;
      file_entry entry;
      read_entry(child, entry, links);
      if (name_is_whole(entry))
        out.entries.push_back(std::move(entry));
      else
        log_left_out(out.root, entry);
    }
  } catch (const api_json_error&) {
    // The root and the children read before the failure stay in place; only the codes show that
    // the listing is not to be used.
    out.error_code = out.error_detail_code = API_BAD_ANSWER;
  }
  return true;
}

}  // namespace

bool folder_word(std::string_view text) {
  // Compares without regard to case, so word must be given in lower case. "No" matches "no", but "
  // no" with a blank does not and is a folder. The cast is needed because tolower is undefined for
  // negative char values.
  auto is = [text](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
  };
  return !(text.empty() || text == "0" || is("false") || is("no"));
}

// The jsoncpp twin of the fast_value overload above. A change to one must be made in the other, or
// the two paths would sort the same answer differently.
bool json_as_folder_flag(const Json::Value& value) {
  if (value.isString()) return folder_word(value.asString());
  if (value.isArray() || value.isObject()) throw api_json_error();
  return json_as_truth(value);
}

// read_answer makes the same distinction on its own for simdjson values, so the two have to agree.
void check_contents_type(const Json::Value& value) {
  if (!value.isNull() && !value.isArray() && !value.isObject()) throw api_json_error();
}

bool name_is_whole(const file_entry& entry) { return entry.path.find(u'\0') == std::u16string::npos; }

void log_left_out(const file_entry& folder, const file_entry& child) {
  std::string name = platform::utf16_to_utf8(child.path);
  // Each zero becomes a backslash and the digit 0, since c_str would otherwise end the logged name
  // there. The search goes on at + 2, behind both new characters.
  for (size_t at = name.find('\0'); at != std::string::npos; at = name.find('\0', at + 2)) name.replace(at, 1, "\\0");
  std::fprintf(stderr, "nimbo logic: the listing of \"%s\" names \"%s\", which holds a zero character; it is left out\n",
               platform::utf16_to_utf8(folder.path).c_str(), name.c_str());
}

// data() is usable as a C string only because the names are literals, which end in a zero.
const char* member_name(entry_member m) { return kMemberNames[static_cast<int>(m)].data(); }

bool read_listing_fast(std::string_view text, listing_read& out, platform::event* cancel, bool error_text) {
  // jsoncpp reads only up to a zero byte.
  if (text.empty() || std::memchr(text.data(), 0, text.size())) return false;
  // The elements point into the parser's document, so the parser must outlive their use. The
  // result holds its own strings and needs neither parser nor text afterwards.
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), kMaxDepth) != simdjson::SUCCESS) return false;
  element answer;
  // The true lets simdjson copy the text into a padded buffer: it reads some bytes beyond the end,
  // and a string_view does not promise that they exist.
  if (parser.parse(text.data(), text.size(), true).get(answer) != simdjson::SUCCESS) return false;
  members top;
  if (!top.scan(answer)) return false;
  // Filled apart from out, because read_answer can still give up in the middle of the children.
  listing_read read;
  if (!read_answer(top, read, cancel, error_text)) return false;
  out = std::move(read);
  return true;
}

}  // namespace logic
