/*
 * Checks how request headers and bodies are written and how response headers are read, on plain
 * strings and without a network. The request side sets the public fields of an http_header and
 * compares the query, form or multipart text it appends, then the length computed for it, which
 * must match byte for byte. The response side feeds raw header blocks to
 * httpresponse_header::parse and looks at the status line, the header map and the cookie list.
 */
#include <gtest/gtest.h>

#include "logic/http_header.h"

namespace {

using logic::http_header;
using logic::httpresponse_header;

// The bare boundary. In a body each use has "--" in front, and the last one has "--" behind it as
// well.
const std::string BOUNDARY = "----------------------------a1dcc36edc3c";

// An empty `type` leaves the Content-type header out altogether. The parameters are given as b, a,
// while the expected texts have a first: they are written in name order.
http_header form(const std::string& method, const std::string& type) {
  http_header h;
  h.m_method = method;
  if (!type.empty()) h.m_headers["Content-type"] = type;
  h.m_params = {{"b", "2"}, {"a", "1"}};
  return h;
}

TEST(HttpHeader, JoinParamsWritesEmptyValueAsNameAlone) {
  http_header h;
  h.m_params = {{"b", ""}, {"a", "1"}};
  std::string out = "x?";
  h.join_params(out);
  EXPECT_EQ(out, "x?a=1&b");
}

// One string collects all the calls, so the empty check covers both GET and PUT. The writers
// append and do not clear it.
TEST(HttpHeader, FormFieldsByMethodAndContentType) {
  std::string out;
  form("GET", "multipart/form-data").write_form_fields(out);
  form("PUT", "application/x-www-form-urlencoded").write_form_fields(out);
  EXPECT_EQ(out, "");
  form("POST", "application/x-www-form-urlencoded").write_form_fields(out);
  EXPECT_EQ(out, "a=1&b=2");
}

// Each field ends with the boundary that opens the next part. With no file, the closing step only
// has to add "--".
TEST(HttpHeader, MultipartWithoutFileClosesTheForm) {
  http_header h = form("POST", "multipart/form-data");
  std::string out;
  h.write_form_fields(out);
  h.write_file_part_head(out);
  h.write_closing_boundary(out);
  std::string part_a = "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + BOUNDARY;
  std::string part_b = "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--" + BOUNDARY;
  EXPECT_EQ(out, "--" + BOUNDARY + part_a + part_b + "--");
  EXPECT_EQ(h.get_multipart_length(), out.size());
}

TEST(HttpHeader, MultipartWithFileMeasuresTheWholeBody) {
  http_header h = form("POST", "multipart/form-data");
  h.m_upload_file_path = u"/tmp/r\u00e9.txt";
  h.m_upload_size = 100;
  std::string fields, head, closing;
  h.write_form_fields(fields);
  h.write_file_part_head(head);
  h.write_closing_boundary(closing);
  EXPECT_EQ(fields.substr(fields.size() - BOUNDARY.size()), BOUNDARY);  // no "--" before the file
  EXPECT_EQ(head, "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"/tmp/r\xc3\xa9.txt\"\r\n"
                  "Content-type: text/plain\r\n\r\n");
  EXPECT_EQ(closing, "\r\n--" + BOUNDARY + "--");
  // The header counts the text around the file plus the 100 bytes of m_upload_size; the file
  // itself is never opened here.
  h.update_content_length();
  EXPECT_EQ(h.m_headers["Content-Length"], std::to_string(fields.size() + head.size() + closing.size() + 100));

  // A PUT body is the file alone.
  h.m_method = "PUT";
  h.update_content_length();
  EXPECT_EQ(h.m_headers["Content-Length"], "100");
}

TEST(HttpHeader, ClearKeepsWhereTheRequestGoes) {
  http_header h = form("POST", "");
  h.m_host = "api.test";
  h.set_host_header();
  h.set_accept("*/*");
  h.m_upload_file_path = u"f";
  h.m_upload_size = 5;
  h.m_file_offset = 7;
  h.m_form_files.push_back("x");
  h.clear();
  EXPECT_TRUE(h.m_params.empty());
  EXPECT_TRUE(h.m_form_files.empty());
  EXPECT_TRUE(h.m_upload_file_path.empty());
  EXPECT_EQ(h.m_upload_size, 0u);
  EXPECT_EQ(h.m_file_offset, 7u);
  EXPECT_EQ(h.m_headers["Host"], "api.test");
  EXPECT_EQ(h.m_protocol, "HTTP/1.1");
  EXPECT_EQ(h.m_range_length, ~uint64_t{0});
  // An empty value removes the header instead of sending it blank.
  h.set_accept("");
  EXPECT_EQ(h.m_headers.count("Accept"), 0u);
  EXPECT_EQ(h.get_content_type(), "");
}

TEST(HttpResponseHeader, LinesAndNames) {
  httpresponse_header r;
  ASSERT_TRUE(r.parse("HTTP/1.1 302 Found\r\n"
                      "X-Nimbo-Cip:  1.2.3.4 \t\r\n"
                      "Set-Cookie: a=1\r\n"
                      "set-cookie: b=2\r\n"
                      "Set-Cookie: c=3\r\n"
                      "Location:\r\n"
                      "no colon here\r\n"
                      ": nameless\r\n"
                      "\r\n"));
  EXPECT_EQ(r.m_status_line, "HTTP/1.1 302 Found");
  EXPECT_EQ(r.get_value("x-nimbo-cip"), "1.2.3.4");
  EXPECT_EQ(r.get_value("set-cookie"), "b=2");
  // Only the exact spelling "Set-Cookie" goes to the cookie list; the lower-case line lands in the
  // map as an ordinary header.
  EXPECT_EQ(r.m_cookies, (std::list<std::string>{"a=1", "c=3"}));
  EXPECT_EQ(r.m_headers.count("location"), 0u);
  EXPECT_EQ(r.m_headers.size(), 2u);

  httpresponse_header blank;
  // One space after the colon is enough to keep the header with an empty value, while "Location:"
  // alone was dropped above.
  ASSERT_TRUE(blank.parse("HTTP/1.1 302 Found\r\nLocation: \r\n"));
  ASSERT_EQ(blank.m_headers.count("location"), 1u);
  EXPECT_EQ(blank.get_value("location"), "");
}

TEST(HttpResponseHeader, InterimAnswerReadsAsOneBlock) {
  httpresponse_header r;
  ASSERT_TRUE(r.parse("HTTP/1.1 100 Continue\r\nA: 1\r\nB: 1\r\n\r\nHTTP/1.1 200 OK\r\nB: 2\r\n\r\n"));
  // The first status line stays, but reading goes on past the blank line, so the later B replaces
  // the earlier one.
  EXPECT_EQ(r.m_status_line, "HTTP/1.1 100 Continue");
  EXPECT_EQ(r.get_value("a"), "1");
  EXPECT_EQ(r.get_value("b"), "2");
}

TEST(HttpResponseHeader, EmptyStatusLineReadsNothing) {
  httpresponse_header r;
  EXPECT_FALSE(r.parse("\r\nA: 1\r\n"));
  EXPECT_FALSE(r.parse(""));
  EXPECT_TRUE(r.m_headers.empty());
  EXPECT_TRUE(r.parse("HTTP/1.0 200 OK"));  // no line end at all
  EXPECT_EQ(r.m_status_line, "HTTP/1.0 200 OK");
}

}  // namespace
