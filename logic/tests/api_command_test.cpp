/*
 * Checks how API commands encode paths, convert JSON values, turn an answer into codes and
 * members, and build a request. Tables pair each input with its expected result, and `json` makes
 * the values for the reader tests. Two small subclasses play the part of real commands:
 * `bytes_resp` hands `parse_answer` one reader for success and one for errors, and `token_cmd`
 * supplies the parameters that `build_request` collects. The last test covers base methods that
 * may not be reached without an override.
 */
#include <gtest/gtest.h>

#include <json/reader.h>

#include <map>
#include <memory>

#include "framework/assert.h"
#include "logic/protocol/api_command.h"
#include "tests/support/exception_capture.h"

namespace {

using namespace logic;

// A text that does not parse marks the test as failed but does not stop it. The reader's default
// settings accept a bare scalar as the root, which rows such as "5" and "null" need.
Json::Value json(const std::string& text) {
  Json::Value v;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
  return v;
}

// The whole path becomes one parameter value, so its slashes are encoded too. A leading slash is
// added when missing, backslashes count as slashes, and a space becomes %20, not a plus sign.
// U+00FC is encoded from its two UTF-8 bytes, C3 BC.
TEST(ApiCommandEncoding, ParamPath) {
  EXPECT_EQ(encode_param_path(u""), "%2F");
  EXPECT_EQ(encode_param_path(u"a"), "%2Fa");
  EXPECT_EQ(encode_param_path(u"\\a\\b c"), "%2Fa%2Fb%20c");
  EXPECT_EQ(encode_param_path(u"/\u00fc-_.~+&=%"), "%2F%C3%BC-_.~%2B%26%3D%25");
}

// Here slashes stay as separators, and empty or "." segments drop out: "a//b" gives "/a/b" and
// "./a" gives "/a". An empty path stays empty, while "." gives "/".
TEST(ApiCommandEncoding, UrlPath) {
  EXPECT_EQ(encode_url_path(u"."), "/");
  EXPECT_EQ(encode_url_path(u"/"), "/");
  EXPECT_EQ(encode_url_path(u"\\"), "/");
  EXPECT_EQ(encode_url_path(u""), "");
  EXPECT_EQ(encode_url_path(u"a//b"), "/a/b");
  EXPECT_EQ(encode_url_path(u"/a b/c"), "/a%20b/c");
  EXPECT_EQ(encode_url_path(u"\\docs\\\u00fc.txt\\"), "/docs/%C3%BC.txt");
  EXPECT_EQ(encode_url_path(u"./a"), "/a");
}

// What each reader gives for a JSON text; "throw" where it rejects the value.
TEST(ApiCommandReaders, Table) {
  struct row {
    const char* json;
    const char* as_string;
    const char* as_int;
    const char* as_int64;
    bool as_bool;
    bool truth;
  };
  // The large numbers mark the ranges: 4294967296 is 2^32, too big for the 32-bit reader but fine
  // for the 64-bit one; 18446744073709551615 is 2^64-1, which the 64-bit reader wraps to -1.
  // `as_bool` holds only for JSON true, while `truth` is false just for the null, empty, zero and
  // false rows, so the string "true" gives false and true.
  const row rows[] = {
      {"null", "", "throw", "throw", false, false},
      {"[]", "", "throw", "throw", false, false},
      {"{}", "", "throw", "throw", false, false},
      {"[1]", "throw", "throw", "throw", false, true},
      {"{\"a\":1}", "throw", "throw", "throw", false, true},
      {"-5", "-5", "-5", "-5", false, true},
      {"0", "0", "0", "0", false, false},
      {"18446744073709551615", "18446744073709551615", "throw", "-1", false, true},
      {"4294967296", "4294967296", "throw", "4294967296", false, true},
      {"1.5", "throw", "throw", "throw", false, true},
      {"\"401\"", "401", "401", "401", false, true},
      {"\"-12\"", "-12", "-12", "-12", false, true},
      {"\"12a\"", "12a", "throw", "throw", false, true},
      {"\"\"", "", "throw", "throw", false, false},
      {"\"true\"", "true", "throw", "throw", false, true},
      {"true", "1", "1", "1", true, true},
      {"false", "0", "0", "0", false, false},
  };
  // Only `api_json_error` becomes "throw"; an exception of another type escapes and fails the
  // test. The conversion by `std::to_string` sits inside the callable so that a throwing reader is
  // caught here.
  auto attempt = [](auto read) -> std::string {
    try {
      return read();
    } catch (const api_json_error& e) {
      EXPECT_STREQ(e.what(), "api json error!");
      return "throw";
    }
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.json);
    Json::Value v = json(r.json);
    EXPECT_EQ(attempt([&] { return json_as_string(v); }), r.as_string);
    EXPECT_EQ(attempt([&] { return std::to_string(json_as_int(v)); }), r.as_int);
    EXPECT_EQ(attempt([&] { return std::to_string(json_as_int64(v)); }), r.as_int64);
    EXPECT_EQ(json_as_bool(v), r.as_bool);
    EXPECT_EQ(json_as_truth(v), r.truth);
  }
}

// A root that is not an object answers null just like a missing member, which leaves the decision
// to the value reader: null is an empty string for `json_as_string` but an error for
// `json_as_int64`.
TEST(ApiCommandReaders, MemberLookupNeverThrows) {
  EXPECT_TRUE(json_member(json("[1,2]"), "a").isNull());
  EXPECT_TRUE(json_member(json("5"), "a").isNull());
  EXPECT_TRUE(json_member(json("{\"b\":1}"), "a").isNull());
  EXPECT_EQ(json_member(json("{\"a\":7}"), "a").asInt(), 7);
}

// A response reading one member, as the command classes do.
class bytes_resp : public api_command {
 public:
  bytes_resp() { m_result_code = API_NOT_PARSED; }
  void parse(const char* text, size_t length) override {
    parse_answer(
        text, length, [this](const Json::Value& root) { bytes = json_as_int64(json_member(root, "bytes")); },
        [this](const Json::Value& root) { retry = json_as_string(json_member(root, "retry")); });
  }
  int64_t bytes = -1;
  std::string retry;
};

TEST(ApiCommandParse, Rule) {
  struct row {
    const char* text;  // nullptr: no answer at all
    int32_t code;
    int32_t detail;
    int64_t bytes;  // -1: the success members were not read
    const char* error;
  };
  // An `error_code` of null, [] or {} counts as absent, so the success reader runs. A 0 counts as
  // present even though `json_as_truth` calls it false: that row ends with code 0 but `bytes`
  // still -1. An unreadable success member, a missing detail code or a non-numeric code each give
  // 998, the same as text that is not JSON.
  const row rows[] = {
      {nullptr, 997, 997, -1, ""},
      {"", 998, 998, -1, ""},
      {"<html>busy</html>", 998, 998, -1, ""},
      {"{\"bytes\":5", 998, 998, -1, ""},
      {"{\"bytes\":5}", 0, 0, 5, ""},
      {"{\"bytes\":\"6\",\"error_code\":null}", 0, 0, 6, ""},
      {"{\"bytes\":7,\"error_code\":[]}", 0, 0, 7, ""},
      {"{\"bytes\":8,\"error_code\":{}}", 0, 0, 8, ""},
      {"{\"bytes\":[1]}", 998, 998, -1, ""},
      {"{\"bytes\":9,\"error_code\":0,\"error_detail_code\":0}", 0, 0, -1, ""},
      {"{\"error_code\":401}", 998, 998, -1, ""},
      {"{\"error_code\":\"401\",\"error_detail_code\":40102,\"error\":\"token expired\"}", 401, 40102, -1,
       "token expired"},
      {"{\"error_code\":404,\"error_detail_code\":\"40401\",\"error\":[]}", 404, 40401, -1, ""},
      {"{\"error_code\":\"x\",\"error_detail_code\":1}", 998, 998, -1, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(none)");
    bytes_resp resp;
    EXPECT_EQ(resp.m_result_code, API_NOT_PARSED);
    resp.parse(r.text, r.text ? std::char_traits<char>::length(r.text) : 0);
    EXPECT_EQ(resp.m_error_code, r.code);
    EXPECT_EQ(resp.m_error_detail_code, r.detail);
    EXPECT_EQ(resp.m_result_code, r.code);
    // For 998 rows the `bytes` column is not compared.
    if (r.code != 998) {
      EXPECT_EQ(resp.bytes, r.bytes);
    }
    EXPECT_EQ(resp.m_error, r.error);
  }
}

TEST(ApiCommandParse, TextEndsAtItsZeroByteAndErrorsReadExtraMembers) {
  bytes_resp resp;
  const char text[] = "{\"bytes\":3}\0garbage";
  // `sizeof(text) - 1` drops only the array's own terminator. The parser is given 19 bytes and has
  // to stop at the zero after the first 11, or the trailing word would spoil the JSON.
  resp.parse(text, sizeof(text) - 1);
  EXPECT_EQ(resp.m_error_code, 0);
  EXPECT_EQ(resp.bytes, 3);

  bytes_resp err;
  std::string answer = "{\"error_code\":500,\"error_detail_code\":50001,\"retry\":3}";
  err.parse(answer.data(), answer.size());
  EXPECT_EQ(err.m_error_detail_code, 50001);
  EXPECT_EQ(err.retry, "3");
}

class token_cmd : public api_command {
 public:
  token_cmd() : api_command("token_cmd") {}
  // "access_token" is added twice to show that the later value is ignored, and "path" arrives
  // already encoded to show that it is not encoded again.
  void add_params() override {
    add_param("access_token", token);
    add_param("root", "basic");
    add_param("access_token", "second");
    add_encoded_param("path", encode_param_path(u"/a b"));
  }
  std::string token;
};

TEST(ApiCommandRequest, ParamsAreEncodedOnceAndTheFirstValueStays) {
  token_cmd c;
  c.token = "a&b=c+d%e f";
  c.m_debug_user_id = "dbg 1";
  c.m_upload_file_path = u"/tmp/up";
  c.m_upload_size = 42;
  http_header h;
  h.m_method = "PUT";
  // Set before the build to show that a command's parameter replaces one already in the header:
  // the query carries root=basic.
  h.m_params["root"] = "old";
  c.build_request(h);
  std::string query;
  h.join_params(query);
  // The parameters come out in key order, not in the order they were added. The percent sign of
  // the token becomes %25 once, while the path keeps %2F and does not turn into %252F.
  EXPECT_EQ(query, "access_token=a%26b%3Dc%2Bd%25e%20f&path=%2Fa%20b&root=basic&u4gdb2n=dbg%201");

  // A multipart part carries the value's own bytes; an encoded value stays
  // encoded once.
  http_header form;
  form.m_method = "POST";
  form.m_headers["Content-type"] = "multipart/form-data";
  // Empties the collected parameters and upload fields before the second build. The token and the
  // debug user stay, as the form's parameters show.
  c.reset();
  c.build_request(form);
  EXPECT_EQ(form.m_params, (std::map<std::string, std::string>{
                               {"access_token", "a&b=c+d%e f"}, {"path", "%2Fa%20b"}, {"root", "basic"},
                               {"u4gdb2n", "dbg 1"}}));
  // Checked after the command's `reset`, so the header must hold its own copies of the upload path
  // and size.
  EXPECT_EQ(h.m_upload_file_path, u"/tmp/up");
  EXPECT_EQ(h.m_upload_size, 42u);
  EXPECT_EQ(h.m_headers["Content-Length"], "42");

  c.m_error = "x";
  c.m_error_code = c.m_error_detail_code = c.m_result_code = 5;
  c.reset();
  EXPECT_TRUE(c.m_params.empty());
  EXPECT_TRUE(c.m_upload_file_path.empty());
  EXPECT_EQ(c.m_upload_size, 0u);
  EXPECT_EQ(c.m_error, "");
  EXPECT_EQ(c.m_error_code + c.m_error_detail_code + c.m_result_code, 0);
  EXPECT_EQ(c.m_name, "token_cmd");
  EXPECT_EQ(c.create_response(), nullptr);
}

// The capture has to exist before the calls, since the test relies on a failed assertion arriving
// as `raised_exception`. `FAIL` leaves the test, so a silent return from `parse` also skips the
// second half.
TEST(ApiCommandRequest, BaseParseAndAddParamsAreInvariantViolations) {
  nimbo_test::exception_capture capture;
  api_command base;
  try {
    base.parse("{}", 2);
    FAIL() << "parse returned";
  } catch (const nimbo_test::raised_exception& e) {
    EXPECT_EQ(e.code, framework::ASSERT_EXCEPTION_CODE);
    // The expected text includes the assertion's position in its source, so moving the assertion
    // there means changing the text here.
    EXPECT_EQ(e.text, "0 not true, detail: release_assert file: api_command line: 16");
  }
  http_header h;
  try {
    base.build_request(h);
    FAIL() << "build_request returned";
  } catch (const nimbo_test::raised_exception& e) {
    EXPECT_EQ(e.text, "0 not true, detail: release_assert file: api_command line: 21");
  }
}

}  // namespace
