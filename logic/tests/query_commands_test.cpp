// The answers and requests of the share, search and delta commands on their
// own: what each answer shape becomes, how the texts that do not fit their
// record fields are cut, and how the values travel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/http_header.h"
#include "logic/protocol/cmd_nimbo_delta.h"
#include "logic/protocol/cmd_nimbo_search.h"
#include "logic/protocol/cmd_nimbo_share.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace {

// Only a pointer is passed on, so the text is read up to its terminator; a record field that was
// cut without one would be read past its end.
std::string utf8(const char16_t* field) { return platform::utf16_to_utf8(field); }

// One change as a line: "+" an addition, "-" a removal, then the path, "/"
// for a folder, and the file fields.
std::string line(const delta_entry& e) {
  // Only the deleted flag chooses the sign, so a rename comes out as "+" just like an addition.
  std::string out = (e.deleted ? "-" : "+") + utf8(e.path) + (e.is_dir ? "/" : "");
  // One value other than zero is enough to print them all. A folder or a removal that wrongly kept
  // a size or digest would therefore show extra text and fail the comparison.
  if (e.bytes || e.rev || e.revision || e.md5[0] || e.sha1[0])
    out += " " + std::to_string(e.bytes) + " " + std::to_string(e.rev) + " " + std::to_string(e.revision) + " " +
           utf8(e.md5) + " " + utf8(e.sha1);
  return out;
}

// Runs whole answers through the parser and compares the code and the changes. A change with null
// metadata is a removal, and 998 is the code for an answer that cannot be read, the empty one
// included.
TEST(DeltaAnswer, EveryShapeOfChange) {
  struct row {
    const char* answer;
    int32_t code;
    std::vector<std::string> changes;
  };
  // Recorded paths lose their leading slash and use backslashes inside, so "/x/a.txt" becomes
  // x\a.txt. Numbers may come as text: "bytes":"5" is read as 5.
  const row rows[] = {
      {R"({"entries":[["/x/a.txt",null]]})", 0, {"-x\\a.txt"}},
      // A folder has no sizes, whatever its metadata says.
      {R"({"entries":[["/d",{"operation":"add","is_dir":true,"bytes":5,"rev":3,"md5":"m"}]]})", 0, {"+d/"}},
      {R"({"entries":[["/f",{"operation":"add","is_dir":false,"bytes":"5","rev":6,"revision":7,"md5":"m","sha1":"s"}],
                      ["/g",{"operation":"delete","is_dir":0,"bytes":0,"rev":0,"revision":0}],
                      ["/h",{"operation":"rename","is_dir":1}]]})",
       0, {"+f 5 6 7 m s", "-g", "+h/"}},
      {R"({"entries":[]})", 0, {}},
      {R"({})", 0, {}},
      // Members of a type no reader takes fail the whole answer.
      {R"({"entries":[["/ok",null],["/f",{"is_dir":false,"bytes":[1],"rev":0,"revision":0}]]})", 998, {}},
      {R"({"entries":[["/ok",null],"/f"]})", 998, {}},
      {R"({"entries":{"a":1}})", 998, {}},
      {R"({"quota_info":{"quota":"many"}})", 998, {}},
      {R"({"error_code":401,"error_detail_code":40102,"error":"expired"})", 40102, {}},
      {"", 998, {}},
      {"<html>", 998, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    logic::cmd_nimbo_delta_resp resp;
    resp.parse(r.answer, std::char_traits<char>::length(r.answer));
    EXPECT_EQ(resp.m_error_detail_code, r.code);
    // An error from the service fills the two codes separately, 401 as the result and 40102 as the
    // detail; otherwise both hold the same value, 0 or 998.
    EXPECT_EQ(resp.m_result_code, r.code == 40102 ? 401 : r.code);
    std::vector<std::string> got;
    // Entries are collected after success only, so this test says nothing about what a failed
    // answer leaves in m_result, such as the "/ok" read before a bad element.
    if (r.code == 0)
      for (const delta_entry& e : resp.m_result.entries) got.push_back(line(e));
    EXPECT_EQ(got, r.changes);
  }
}

// Each member arrives in a looser form than its field: reset as a number, has_more as a text and
// the quota as digits in quotes.
TEST(DeltaAnswer, FlagsQuotaAndCursor) {
  const std::string answer =
      R"({"cursor_str":"c+1/=","reset":1,"has_more":"yes","quota_info":{"quota":"100","consumed":7},)"
      R"("push_url":"http://p/x","entries":[]})";
  logic::cmd_nimbo_delta_resp resp;
  resp.parse(answer.data(), answer.size());
  ASSERT_EQ(resp.m_error_detail_code, 0);
  const logic::delta_result& r = resp.m_result;
  EXPECT_TRUE(r.reset);  // the truth of any value, not only a JSON boolean
  EXPECT_TRUE(r.has_more);
  EXPECT_EQ(r.cursor, u"c+1/=");
  EXPECT_EQ(r.quota, 100);
  EXPECT_EQ(r.consumed, 7);
  EXPECT_EQ(r.push_url, u"http://p/x");

  // An empty quota object is no error and leaves the quota at 0, unlike "quota":"many", which
  // fails the whole answer.
  const std::string empty_quota = R"({"reset":0,"quota_info":{}})";
  logic::cmd_nimbo_delta_resp other;
  other.parse(empty_quota.data(), empty_quota.size());
  EXPECT_EQ(other.m_error_detail_code, 0);
  EXPECT_FALSE(other.m_result.reset);
  EXPECT_EQ(other.m_result.quota, 0);
}

// Paths longer than the record's 260 units and digests longer than its 64
// are cut and terminated, never inside a surrogate pair.
TEST(DeltaAnswer, OverLongTextsAreCut) {
  const std::string emoji = "\U0001F600";  // two UTF-16 units
  struct row {
    std::string path;
    size_t units;  // of the recorded path
  };
  // The leading slash is not recorded, so the first path fits exactly with 259 units. After 258
  // letters the pair would need units 259 and 260, but the last is the terminator's, so 258
  // remain. After 257 letters the pair fits, giving 259, and only the b is lost.
  const row rows[] = {
      {"/" + std::string(259, 'a'), 259},
      {"/" + std::string(300, 'a'), 259},
      // The pair would straddle the last place: it goes whole.
      {"/" + std::string(258, 'a') + emoji + "b", 258},
      {"/" + std::string(257, 'a') + emoji + "b", 259},
  };
  const std::string digest(70, 'd');
  for (const row& r : rows) {
    SCOPED_TRACE(r.units);
    const std::string answer = R"({"entries":[[")" + r.path + R"(",{"operation":"add","is_dir":false,"bytes":1,)" +
                               R"("rev":1,"revision":1,"md5":")" + digest + R"(","sha1":")" + digest + R"("}]]})";
    logic::cmd_nimbo_delta_resp resp;
    resp.parse(answer.data(), answer.size());
    ASSERT_EQ(resp.m_error_detail_code, 0);
    ASSERT_EQ(resp.m_result.entries.size(), 1u);
    const delta_entry& e = resp.m_result.entries[0];
    std::u16string path(e.path);
    EXPECT_EQ(path.size(), r.units);
    // The expected text is worked out in UTF-16 units after the slash is removed, because the
    // limit counts those units and not UTF-8 bytes.
    EXPECT_EQ(path, platform::utf8_to_utf16(r.path.substr(1)).substr(0, r.units));
    // Of the 70 characters of the digest 63 are kept, the last place holding the terminator.
    EXPECT_EQ(utf8(e.md5), digest.substr(0, 63));
    EXPECT_EQ(utf8(e.sha1), digest.substr(0, 63));
  }
}

TEST(DeltaRequest, TheCursorTravelsEscapedOnce) {
  logic::cmd_nimbo_delta command;
  command.m_access_token = u"tok";
  command.m_cursor = u"c+1/= \u00fc";
  command.m_need_operation = u"true";
  logic::http_header request;
  command.build_request(request);
  // Escaping twice would turn each % into %25. The space becomes %20 and not +, and the ü goes out
  // as its two UTF-8 bytes, C3 and BC.
  EXPECT_EQ(request.m_params["cursor_str"], "c%2B1%2F%3D%20%C3%BC");
  EXPECT_EQ(request.m_params["need_operation"], "true");
  EXPECT_EQ(request.m_params.count("cursor"), 0u);

  // An empty cursor is still sent.
  logic::cmd_nimbo_delta first;
  logic::http_header empty;
  first.build_request(empty);
  // The count is checked before the value is read, since indexing a standard map adds a missing
  // key with an empty value, and the next check would then pass by itself.
  ASSERT_EQ(empty.m_params.count("cursor_str"), 1u);
  EXPECT_EQ(empty.m_params["cursor_str"], "");
}

TEST(SearchRequest, TheQueryTravelsAsEscapedUtf8) {
  logic::cmd_nimbo_search command;
  command.m_query = u"a b/\u00fc~";
  command.m_file_limit = u"0";
  command.m_include_deleted = u"false";
  logic::http_header request;
  command.build_request(request);
  // The slash is escaped here too, while ~ stays as it is, being an unreserved character in URLs.
  EXPECT_EQ(request.m_params["query"], "a%20b%2F%C3%BC~");
  EXPECT_EQ(request.m_params["file_limit"], "0");
  EXPECT_EQ(request.m_params["include_deleted"], "false");
  // Nothing above asks for this parameter; build_request adds it on its own.
  EXPECT_EQ(request.m_params["need_ext"], "share_status");
}

// The search is more lenient than the delta: "bytes":"many" spoils one field and not the answer.
// The second element keeps its path and flags, its bytes stay 0, and the code is still 0.
TEST(SearchAnswer, ElementsThatFailPartWayAreKept) {
  const std::string answer =
      R"([{"path":"/a.txt","is_dir":false,"bytes":3,"rev":1,"revision":1},
          {"path":"/b.txt","is_dir":false,"is_deleted":true,"bytes":"many","rev":1,"revision":1}])";
  logic::cmd_nimbo_search_resp resp;
  resp.parse(answer.data(), answer.size());
  EXPECT_EQ(resp.m_error_detail_code, 0);
  ASSERT_EQ(resp.m_entries.size(), 2u);
  EXPECT_EQ(resp.m_entries[0].bytes, 3);
  EXPECT_EQ(resp.m_entries[1].path, u"b.txt");
  EXPECT_TRUE(resp.m_entries[1].is_deleted);
  EXPECT_FALSE(resp.m_entries[1].is_dir);
  EXPECT_EQ(resp.m_entries[1].bytes, 0);
}

// The first part checks share_link_of, which moves a link to the configured host; the second
// checks what the share answer's parser delivers.
TEST(ShareAnswer, TheLinkNamesTheConfiguredHost) {
  nimbo_test::temp_dir tmp;
  nimbo_test::write_file(tmp / "nimbo_install.ini", "[install]\nshare_host=share.example.test:8080\n");
  platform::set_install_folder(tmp.str());
  struct row {
    const char* url;
    const char* link;
  };
  // Only the name after /s/ is carried over. The query and the fragment are dropped, and an escape
  // such as %20 is kept as written. An empty name, or one with a further slash, leaves the link
  // untouched.
  const row rows[] = {
      {"http://127.0.0.1:5000/s/Ab9", "http://share.example.test:8080/s/Ab9"},
      {"https://other.example/s/Ab%209?from=x#top", "http://share.example.test:8080/s/Ab%209"},
      {"/s/Ab9", "http://share.example.test:8080/s/Ab9"},
      // Anything else is handed on as the service gave it.
      {"", ""},
      {"http://h/p/Ab9", "http://h/p/Ab9"},
      {"http://h/s/", "http://h/s/"},
      {"http://h/s/a/b", "http://h/s/a/b"},
      {"Ab9", "Ab9"},
  };
  logic::share_link_maker links;
  for (const row& r : rows) EXPECT_EQ(logic::share_link_of(r.url, links), r.link) << r.url;
  // The install folder outlives this block's use of it, so it is reset before the temporary folder
  // it names is gone.
  platform::set_install_folder("");

  struct answer_row {
    const char* answer;
    int32_t code;
    const char* url;
  };
  // The parser keeps the host h, so replacing it is left to share_link_of. An answer with an error
  // code yields no link even if it contains one.
  const answer_row answers[] = {
      {R"({"url":"http://h/s/x"})", 0, "http://h/s/x"},
      {R"({"error_code":404,"error_detail_code":40401,"url":"http://h/s/x"})", 40401, ""},
      {R"({"url":["x"]})", 998, ""},
      {"", 998, ""},
  };
  for (const answer_row& a : answers) {
    SCOPED_TRACE(a.answer);
    logic::cmd_nimbo_share_resp resp;
    resp.parse(a.answer, std::char_traits<char>::length(a.answer));
    EXPECT_EQ(resp.m_error_detail_code, a.code);
    EXPECT_EQ(resp.m_url, a.url);
  }
}

}  // namespace
