// Base of every cloud API request and response: the parameter map, the path
// encodings, the tolerant JSON readers and the common parse rule.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "logic/http_header.h"

namespace logic {

// Error codes of answers that cannot be read.
inline constexpr int32_t API_NO_ANSWER = 997;
inline constexpr int32_t API_BAD_ANSWER = 998;
inline constexpr int32_t API_NOT_PARSED = 0xffff;

// A member of a JSON type its reader does not accept.
struct api_json_error : std::runtime_error {
  api_json_error() : std::runtime_error("api json error!") {}
};

// Value of a "path" parameter: "/"-separated, one leading "/", then escaped
// whole (the slashes too).
std::string encode_param_path(std::u16string_view cloud_path);
// A cloud path as URL path segments, each "/" + its escaped name.
std::string encode_url_path(std::u16string_view cloud_path);

// Tolerant access to jsoncpp values: lookups never throw, and the readers throw
// only api_json_error.
const Json::Value& json_member(const Json::Value& object, const char* name);
bool json_is_empty(const Json::Value& value);  // null, [] or {}
std::string json_as_string(const Json::Value& value);
int32_t json_as_int(const Json::Value& value);
int64_t json_as_int64(const Json::Value& value);
bool json_as_bool(const Json::Value& value);  // a JSON boolean's value, else false
// Parses an answer body (up to its first NUL); false when it is no JSON (a
// missing body included).
bool read_json(const char* text, size_t length, Json::Value& root);
// Truth of any value: numbers non-zero, texts, arrays and objects non-empty,
// null false.
bool json_as_truth(const Json::Value& value);

class cmd {
 public:
  virtual ~cmd() = default;
  virtual void build_request(http_header& request) = 0;
  virtual void parse(const char* text, size_t length) = 0;
  // A new response object owned by the caller; none for a response class.
  virtual cmd* create_response() { return nullptr; }
};

class api_command : public cmd {
 public:
  explicit api_command(std::string name = {});

  void build_request(http_header& request) override;
  // A request object cannot parse.
  void parse(const char* text, size_t length) override;
  api_command* create_response() override { return nullptr; }
  virtual void add_params();
  // Adds name = value (plain text); the first value of a name stays. The
  // value is percent-encoded once where it goes into a query or a url-encoded
  // form, and sent as it is in a multipart form part.
  virtual void add_param(const std::string& name, const std::string& value);
  virtual void reset();

  // A response whose answer came with an HTTP status the command does not
  // read: an error answer of the service (one with an "error_detail_code")
  // keeps what its parse read; anything else is reset and fails with the
  // body's "error_code" and "error_detail_code" where it has them, else with
  // the status (998 for no status). Never deferred afterwards.
  void fail_with_status(const char* text, size_t length, int32_t status);

  // Adds a value that is already encoded (an encoded path or query); it is
  // written as it is in every body kind.
  void add_encoded_param(const std::string& name, const std::string& encoded);

  bool m_deferred = false;
  std::string m_name;
  int32_t m_result_code = 0;
  int32_t m_error_code = 0;
  std::string m_error;
  int32_t m_error_detail_code = 0;
  std::u16string m_upload_file_path;
  uint64_t m_upload_size = 0;
  std::map<std::string, std::string> m_params;  // plain values but those named below
  std::set<std::string> m_encoded_params;       // names whose value is already encoded
  std::string m_debug_user_id;                  // [debug_setting] kova_id

 protected:
  using member_reader = std::function<void(const Json::Value& root)>;
  // The common parse rule: codes 997/998 for a missing or unreadable answer,
  // `read_success` when the root has no "error_code", else the error members
  // and then `read_error` for a command's extra ones. Sets the result code.
  void parse_answer(const char* text, size_t length, const member_reader& read_success,
                    const member_reader& read_error = {});
  // The rule of the answers that name one entry or link, and of the delta: as
  // parse_answer, but an answer that is not there at all is simply one that
  // does not parse (998), and the error text is read only when
  // `reads_error_text`.
  void parse_entry_answer(const char* text, size_t length, const member_reader& read_success,
                          bool reads_error_text);

 private:
  void parse_with(const char* text, size_t length, int32_t missing_code, bool reads_error_text,
                  const member_reader& read_success, const member_reader& read_error);
};

}  // namespace logic
