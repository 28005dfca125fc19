/*
 * Turns a command's parameters into an HTTP request, and the JSON of an answer into result codes.
 * For a request, build_request has the derived class fill the parameter map and then copies it
 * over, escaping what is still plain. For an answer, the derived parse goes through parse_with,
 * which calls the command's readers and turns any exception into a code. fail_with_status comes
 * after that parse, because it looks at the codes it left. An object used again needs reset first,
 * since the map keeps the first value of a name.
 */
#include "logic/protocol/api_command.h"

#include <json/reader.h>

#include <charconv>
#include <limits>
#include <memory>
#include <vector>

#include "framework/assert.h"
#include "framework/setting.h"
#include "framework/url.h"
#include "platform/text.h"

namespace logic {

// For example "docs\a" becomes "/docs/a" and then "%2Fdocs%2Fa"; an empty path becomes "%2F". Hand
// the result to add_encoded_param, since add_param would have its percent signs escaped again.
std::string encode_param_path(std::u16string_view cloud_path) {
  std::string path = platform::utf16_to_utf8(cloud_path);
  // Working on bytes is sound here: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above and cannot equal a backslash.
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return framework::url_escape(path);
}

std::string encode_url_path(std::u16string_view cloud_path) {
  // These spellings of the root give "/", while an empty path, "//" or "./" leaves no names and
  // gives an empty string.
  if (cloud_path == u"." || cloud_path == u"/" || cloud_path == u"\\") return "/";
  std::vector<std::string> names;
  std::string path = platform::utf16_to_utf8(cloud_path);
  size_t start = 0;
  // Empty names are skipped: "a//b\" gives "a" and "b". The last round sets end to the size, so
  // start passes it and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // A leading "." names the current folder, as the path splitter drops it.
  if (!names.empty() && names.front() == ".") names.erase(names.begin());
  std::string out;
  // Each name is escaped by itself, which keeps the separators as real slashes.
  for (const auto& name : names) {
    out += '/';
    out += framework::url_escape(name);
  }
  return out;
}

// The reference points into `object` or to the static null, so it must not outlive the parsed
// root. The type check comes first because jsoncpp's find does not accept a number, text or array.
const Json::Value& json_member(const Json::Value& object, const char* name) {
  static const Json::Value null_value;
  if (!object.isObject()) return null_value;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found ? *found : null_value;
}

// 0, false and "" are values and do not count as empty.
bool json_is_empty(const Json::Value& value) {
  return value.isNull() || ((value.isArray() || value.isObject()) && value.empty());
}

// Numbers become decimal text and booleans "1" or "0"; reals and non-empty containers throw.
std::string json_as_string(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return {};
    case Json::intValue:
      return std::to_string(value.asInt64());
    case Json::uintValue:
      return std::to_string(value.asUInt64());
    case Json::stringValue:
      return value.asString();
    case Json::booleanValue:
      return value.asBool() ? "1" : "0";
    case Json::arrayValue:
    case Json::objectValue:
      if (value.empty()) return {};
      break;
    case Json::realValue:
      break;
  }
  throw api_json_error();
}

namespace {

// Null, reals and containers throw, so a missing member is an error here and not a 0.
template <typename T>
T read_integer(const Json::Value& value) {
  switch (value.type()) {
    case Json::intValue: {
      int64_t v = value.asInt64();
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) throw api_json_error();
      return static_cast<T>(v);
    }
    case Json::uintValue: {
      uint64_t v = value.asUInt64();
      // 64-bit readers take any unsigned value bit for bit.
      if (sizeof(T) < sizeof(uint64_t) && v > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw api_json_error();
      // For int64_t the largest unsigned value, 18446744073709551615, comes out as -1.
      return static_cast<T>(v);
    }
    case Json::stringValue: {
      std::string text = value.asString();
      const char* first = text.data();
      const char* last = first + text.size();
      // from_chars takes no leading plus, so "+7" needs this step to read as 7.
      if (first != last && *first == '+') ++first;
      T v{};
      auto [ptr, ec] = std::from_chars(first, last, v);
      // The whole text must be the number: "", "+", "12a" and a value out of T's range all throw.
      if (first == last || ec != std::errc() || ptr != last) throw api_json_error();
      return v;
    }
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    default:
      throw api_json_error();
  }
}

}  // namespace

int32_t json_as_int(const Json::Value& value) { return read_integer<int32_t>(value); }

int64_t json_as_int64(const Json::Value& value) { return read_integer<int64_t>(value); }

// Never throws, and 1 or "true" give false; json_as_truth is the lenient counterpart.
bool json_as_bool(const Json::Value& value) { return value.isBool() && value.asBool(); }

bool read_json(const char* text, size_t length, Json::Value& root) {
  // A null text becomes an empty body, which then fails to parse like any other non-JSON.
  std::string_view body = text ? std::string_view(text, length) : std::string_view();
  body = body.substr(0, body.find('\0'));
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // jsoncpp can throw on very deep nesting, so callers keep this call inside their try block.
  return reader->parse(body.data(), body.data() + body.size(), &root, &errors);
}

// Any non-empty text is true, "0" and "false" included.
bool json_as_truth(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return false;
    case Json::intValue:
      return value.asInt64() != 0;
    case Json::uintValue:
      return value.asUInt64() != 0;
    case Json::realValue:
      return value.asDouble() != 0.0;
    case Json::stringValue:
      return !value.asString().empty();
    case Json::booleanValue:
      return value.asBool();
    case Json::arrayValue:
    case Json::objectValue:
      return !value.empty();
  }
  return false;
}

api_command::api_command(std::string name)
    : m_name(std::move(name)), m_debug_user_id(framework::setting_string("kova_id", "debug_setting", "")) {}

// The command's own parameters go in first, so they win over the debug one if the names are equal.
void api_command::build_request(http_header& request) {
  add_params();
  if (!m_debug_user_id.empty()) add_param("u4gdb2n", m_debug_user_id);
  // A multipart part carries the value's bytes; a query or a url-encoded
  // form needs them escaped.
  const bool raw = request.is_multipart();
  // Assignment replaces a parameter the request already had under that name and leaves its others
  // alone.
  for (const auto& [name, value] : m_params)
    request.m_params[name] = raw || m_encoded_params.count(name) ? value : framework::url_escape(value);
  request.update_content_length();
  if (!m_upload_file_path.empty()) {
    request.m_upload_file_path = m_upload_file_path;
    request.m_upload_size = m_upload_size;
    // The length is worked out again because the file and its size have been set since.
    request.update_content_length();
  }
}

// Default for request classes; a response class must override it, as a request class must override
// add_params.
void api_command::parse(const char*, size_t) { framework::raise_assert("0", "release_assert", "api_command", 16); }

void api_command::add_params() { framework::raise_assert("0", "release_assert", "api_command", 21); }

void api_command::add_param(const std::string& name, const std::string& value) {
  m_params.emplace(name, value);
}

void api_command::add_encoded_param(const std::string& name, const std::string& encoded) {
  // The name is marked only if the value went in. Otherwise an earlier plain value would be taken
  // for encoded and sent unescaped.
  if (m_params.emplace(name, encoded).second) m_encoded_params.insert(name);
}

// Leaves m_deferred, the name and the debug id as they are. Derived classes extend it to clear
// their own fields.
void api_command::reset() {
  m_params.clear();
  m_encoded_params.clear();
  m_upload_file_path.clear();
  m_error.clear();
  m_upload_size = 0;
  m_result_code = 0;
  m_error_code = 0;
  m_error_detail_code = 0;
}

void api_command::fail_with_status(const char* text, size_t length, int32_t status) {
  int32_t code = status > 0 ? status : API_BAD_ANSWER;
  // The detail starts as the status: 404 with {"error_code":21} ends as code 21, detail 404.
  int32_t detail = code;
  bool has_detail = false;
  try {
    Json::Value root;
    if (read_json(text, length, root)) {
      auto read = [&root](const char* name, int32_t& out) {
        const Json::Value& v = json_member(root, name);
        // A missing or zero member keeps the default. One that cannot be read throws, which keeps
        // what was read before it.
        if (json_is_empty(v) || json_as_int(v) == 0) return false;
        out = json_as_int(v);
        return true;
      };
      read("error_code", code);
      has_detail = read("error_detail_code", detail);
    }
  } catch (...) {
    // A member that is no number: the status stands for it.
  }
  // The service's own error answer: what its parse read stands, an error
  // branch it could not read (998) included.
  if (has_detail && !m_deferred && m_error_code != 0) {
    m_result_code = m_error_code;
    return;
  }
  // Virtual, so a derived response also drops fields that its parse filled halfway.
  reset();
  m_deferred = false;
  m_error_code = m_result_code = code;
  m_error_detail_code = detail;
}

// A null text gives 997 here; an empty or malformed body gives 998.
void api_command::parse_answer(const char* text, size_t length, const member_reader& read_success,
                               const member_reader& read_error) {
  parse_with(text, length, API_NO_ANSWER, true, read_success, read_error);
}

void api_command::parse_entry_answer(const char* text, size_t length, const member_reader& read_success,
                                     bool reads_error_text) {
  parse_with(text, length, API_BAD_ANSWER, reads_error_text, read_success, {});
}

void api_command::parse_with(const char* text, size_t length, int32_t missing_code, bool reads_error_text,
                             const member_reader& read_success, const member_reader& read_error) {
  auto set_codes = [this](int32_t code) { m_error_code = m_error_detail_code = code; };
  try {
    if (!text) {
      set_codes(missing_code);
    } else {
      Json::Value root;
      if (!read_json(text, length, root)) {
        set_codes(API_BAD_ANSWER);
      } else if (json_is_empty(json_member(root, "error_code"))) {
        // The codes are set to 0 only afterwards: if the reader throws, the answer ends as 998,
        // though fields it had already filled stay.
        if (read_success) read_success(root);
        set_codes(0);
      } else {
        m_error_code = json_as_int(json_member(root, "error_code"));
        // An "error_code" without a readable detail throws here, so both codes become 998;
        // fail_with_status can still recover the code from the text.
        m_error_detail_code = json_as_int(json_member(root, "error_detail_code"));
        if (reads_error_text) m_error = json_as_string(json_member(root, "error"));
        // The test is needed: calling an empty std::function throws, which would turn a readable
        // error into 998.
        if (read_error) read_error(root);
      }
    }
  } catch (...) {
    set_codes(API_BAD_ANSWER);
  }
  m_result_code = m_error_code;
}

}  // namespace logic
