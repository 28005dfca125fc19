/*
 * Tests the fake cloud service from the outside: libcurl sends real requests to its listeners, and
 * the answers are compared with what the service object itself reports about files, tokens,
 * sessions and stored parts. The fixture gives each of its tests a new folder, service and token,
 * while the tests about a second run build their services themselves. Requests go through call,
 * which returns an answer; put_part and post_form wrap it for raw parts and multipart forms.
 * Faults are set on the service object before the request they should hit.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <json/reader.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "logic/http_header.h"
#include "tests/support/fake_cloud/demo_data.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"

namespace {

using nimbo_test::fake_cloud;
namespace fs = std::filesystem;

// code tells how the transfer went and status what the server said, and the two can disagree: a
// body cut short can carry status 200 together with CURLE_PARTIAL_FILE. status is 0 when no
// response line arrived. headers holds the raw lines, from which parsed is filled once the
// transfer is over.
struct answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
  logic::httpresponse_header parsed;
  // A body that is not JSON fails the test and is printed, but the method still returns, so the
  // caller's next checks run as well.
  Json::Value json() const {
    Json::Value v;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &v, &errors)) << body;
    return v;
  }
};

// Collects both body and headers, which libcurl delivers in pieces of its own choosing. Returning
// a number other than size * count would make libcurl abort the transfer.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One exchange over a real libcurl easy handle; certificates are always
// checked against the service's CA.
answer call(const fake_cloud& cloud, const std::string& url, const std::string& method = "GET",
            const std::string& body = {}, const std::function<void(CURL*)>& setup = {}) {
  answer a;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, cloud.ca_file().c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host in the URL, which the test with a
  // certificate for another host relies on.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.headers);
  if (method == "POST") {
    // The size goes first because CURLOPT_COPYPOSTFIELDS copies as many bytes as are set at that
    // moment. In the other order libcurl would measure the text itself and stop at the first zero
    // byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (method != "GET") {
    // Setting post fields turns the request into a POST; the custom method replaces only the word
    // on the request line, so a PUT carries its body in the same way. The size again has to
    // precede the copy, as the parts sent here hold zero bytes.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  // Runs after the defaults so that a test can add to them or replace them. Lists handed over
  // here, such as headers, are not copied by libcurl and must live until call returns.
  if (setup) setup(h);
  a.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(h);
  // Parsed only now, when the header lines are complete.
  a.parsed.parse(a.headers);
  return a;
}

using form = std::map<std::string, std::string>;

using nimbo_test::md5_hex;
using nimbo_test::sha1_hex;

// Bytes that differ from one 4 MiB part to the next.
std::string multipart_content(size_t size, char seed) {
  // The i * 7 pattern repeats after 251 bytes, which does not divide 4194304, so parts start at
  // different points of it. The first byte of part one is seed + 0, that of part two seed +
  // (29360128 + 1) % 251 = seed + 157, so parts joined in the wrong order give another SHA-1. Sums
  // past 255 wrap: with seed 'a' (97) a remainder of 159 gives a zero byte.
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 4194304) % 251);
  return bytes;
}

// A part as the client's engine sends it: a PUT of raw bytes.
answer put_part(const fake_cloud& cloud, const std::string& url, const std::string& bytes) {
  // Without this header libcurl would label the bytes as a url-encoded form. The list is freed
  // only after the transfer has used it.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  answer a = call(cloud, url, "PUT", bytes, [&](CURL* h) { curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers); });
  curl_slist_free_all(headers);
  return a;
}

// "a=b&c=d" of the fields, each value percent-encoded once.
std::string url_form(const form& fields) {
  // The map hands the fields out sorted by name: root "basic" and path "/m/f.bin" give
  // "path=%2Fm%2Ff.bin&root=basic". Names are written as they are, so they must not need encoding.
  std::string body;
  for (const auto& [name, value] : fields) {
    // The returned string belongs to libcurl and has to go back through curl_free.
    char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    body += (body.empty() ? "" : "&") + name + "=" + escaped;
    curl_free(escaped);
  }
  return body;
}

// A multipart form: each part holds its value's bytes, the form closed by
// "--" and a line end.
constexpr char BOUNDARY[] = "----------------------------a1dcc36edc3c";

// The delimiter written after each value also opens the next part, and the final "--" turns the
// last one into the closing delimiter. With B for the boundary, one field gives "--B", its
// disposition line, an empty line, the value, then "--B--". Values are not escaped, so none may
// contain the delimiter.
std::string multipart_body(const form& fields) {
  std::string body = std::string("--") + BOUNDARY;
  for (const auto& [name, value] : fields) {
    body += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + std::string("\r\n--") + BOUNDARY;
  }
  return body + "--\r\n";
}

// The order of the members matters: the service needs the folder's path and the token needs the
// service. Destruction runs backwards, so the folder object outlives the service using it.
// GoogleTest builds a new fixture for each test, so faults and tokens do not carry over.
class FakeCloud : public ::testing::Test {
 protected:
  nimbo_test::temp_dir dir;
  fake_cloud cloud{{dir.path()}};
  std::string token = cloud.issue_token();

  std::string http(const std::string& path) { return "http://" + cloud.http_host() + path; }
  std::string https(const std::string& path) { return "https://" + cloud.https_host() + path; }
  // A download URL as the client's engine writes it: path, "/?", query.
  std::string download(const std::string& escaped_path, bool secure = true) {
    // The token is read on every call, so a test that assigns a new one to it gets URLs with the
    // new token from then on.
    std::string path = "/2/files/basic" + escaped_path + "/?access_token=" + token + "&src=download";
    return secure ? https(path) : http(path);
  }
  answer post_form(const std::string& path, const form& fields) {
    // The header has to name the same boundary that multipart_body writes, or the receiver could
    // not split the form.
    std::string type = std::string("Content-Type: multipart/form-data; boundary=") + BOUNDARY;
    curl_slist* headers = curl_slist_append(nullptr, type.c_str());
    answer a = call(cloud, https(path), "POST", multipart_body(fields),
                    [&](CURL* h) { curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers); });
    curl_slist_free_all(headers);
    return a;
  }
};

// The stored name holds a space and a two-byte UTF-8 letter, while the address holds %20 and
// %C3%BC, so the file is found only if the service decodes the path. Both listeners must lead to
// the same file.
TEST_F(FakeCloud, DownloadsOverHttpAndHttps) {
  cloud.put_file("/docs/a b\xc3\xbc.txt", "hello");
  for (bool secure : {false, true}) {
    answer a = call(cloud, download("/docs/a%20b%C3%BC.txt", secure));
    ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello");
  }
  answer missing = call(cloud, download("/docs/none"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error_detail_code"].asInt(), 40401);

  // A path that would leave the disk is never served.
  nimbo_test::write_file(dir.path() / "secret", "s");
  // libcurl normally resolves "/../" before sending, which would turn this into a harmless request
  // for another path. CURLOPT_PATH_AS_IS sends it as written.
  answer outside = call(cloud, download("/../secret"), "GET", {},
                        [](CURL* h) { curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L); });
  EXPECT_EQ(outside.status, 404);
}

TEST_F(FakeCloud, RangesAnswerPartialContent) {
  std::string bytes(3000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  cloud.put_file("/big.bin", bytes);
  struct row {
    const char* range;
    long status;
    const char* content_range;
    size_t first, length;
  };
  // Both ends of a range are inclusive, so 1000-1499 is 500 bytes. An end beyond the file is cut
  // to its last byte, 2999; 18446744073709551615 is the largest unsigned 64-bit number, so an end
  // that large must not overflow the length. A start at 3000 is already past the last byte and
  // gets 416.
  const row rows[] = {
      {"1000-1499", 206, "bytes 1000-1499/3000", 1000, 500},
      {"1000-18446744073709551615", 206, "bytes 1000-2999/3000", 1000, 2000},
      {"1000-", 206, "bytes 1000-2999/3000", 1000, 2000},
      {"2999-5000", 206, "bytes 2999-2999/3000", 2999, 1},
      {"3000-18446744073709551615", 416, "bytes */3000", 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.range);
    answer a = call(cloud, download("/big.bin"), "GET", {}, [&](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, r.range); });
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.parsed.get_value("content-range"), r.content_range);
    // The row with 416 has length 0, so its body must be empty.
    EXPECT_EQ(a.body, bytes.substr(r.first, r.length));
  }

  // ignore_ranges: the next ranged answers are whole; an unranged answer
  // does not use one up.
  cloud.ignore_ranges(1);
  EXPECT_EQ(call(cloud, download("/big.bin")).status, 200);
  auto ranged = [&] {
    return call(cloud, download("/big.bin"), "GET", {}, [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "1000-"); });
  };
  // The plain request above has left the count at 1; this ranged one uses it up, and the same
  // request after it gets its 206 again.
  answer whole = ranged();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(ranged().status, 206);
}

TEST_F(FakeCloud, UploadThenListWithHash) {
  // The upload goes over plain HTTP and the listing below over HTTPS, so both listeners have to
  // show the same disk.
  answer put = call(cloud, http("/2/files_put/basic/docs/n%C3%BC.txt/?access_token=" + token + "&overwrite=true"),
                    "PUT", "0123456789");
  ASSERT_EQ(put.status, 200) << put.body;
  Json::Value stored = put.json();
  EXPECT_EQ(stored["path"].asString(), "/docs/n\xc3\xbc.txt");
  EXPECT_EQ(stored["bytes"].asInt(), 10);
  // Digests of the ten bytes "0123456789", written out here so that the service's hashing is
  // compared with values it did not compute.
  EXPECT_EQ(stored["md5"].asString(), "781e5e245d69b566979b86e28d23f2c7");
  EXPECT_EQ(stored["sha1"].asString(), "87acec17cd9dcd20a716cc2cf67417b71c8a7016");
  EXPECT_EQ(cloud.read_file("/docs/n\xc3\xbc.txt"), "0123456789");

  std::string list = "/2/metadata/basic/docs/?access_token=" + token + "&list=true&need_ext=share_status";
  answer listing = call(cloud, https(list));
  ASSERT_EQ(listing.status, 200) << listing.body;
  Json::Value folder = listing.json();
  EXPECT_TRUE(folder["is_dir"].asBool());
  ASSERT_EQ(folder["contents"].size(), 1u);
  EXPECT_EQ(folder["contents"][0]["path"].asString(), "/docs/n\xc3\xbc.txt");
  // The upload's answer and the listing must give the same time for the file; otherwise a client
  // comparing the two would see a change that did not happen.
  EXPECT_EQ(folder["contents"][0]["modified"], stored["modified"]);

  // Sending back the hash of the last listing asks whether the folder changed. Nothing did, so the
  // answer is 304 with no body.
  answer unchanged = call(cloud, https(list + "&hash=" + folder["hash"].asString()));
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");

  // The root folder, as the engine writes it ("/2/metadata/basic" "/" "/?").
  answer root = call(cloud, https("/2/metadata/basic//?access_token=" + token + "&list=true"));
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.json()["path"].asString(), "/");
  // No step here makes /docs by itself: uploading a file below it created the folder.
  EXPECT_EQ(root.json()["contents"][0]["path"].asString(), "/docs");
}

TEST_F(FakeCloud, FormPostsAndAccountInfo) {
  // In the path, %20 has to become a space and %2B a plus sign. Decoding twice, or turning every
  // plus into a space, would give "/new dir x".
  answer made = call(cloud, https("/2/fileops/create_folder"), "POST",
                     "access_token=" + token + "&need_current=true&path=%2Fnew%20dir%2Bx&root=basic");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json()["path"].asString(), "/new dir+x");
  EXPECT_TRUE(made.json()["is_dir"].asBool());
  // The same folder a second time is refused, not quietly accepted.
  answer again = call(cloud, https("/2/fileops/create_folder"), "POST",
                      "access_token=" + token + "&path=%2Fnew%20dir%2Bx&root=basic");
  EXPECT_EQ(again.status, 403);

  cloud.put_file("/f", "1234");
  answer info = call(cloud, https("/2/account/info/?access_token=" + token));
  ASSERT_EQ(info.status, 200);
  // Only file bytes count: the 4 of "/f", and nothing for the folder made above.
  EXPECT_EQ(info.json()["quota_info"]["consumed"].asInt64(), 4);

  answer unknown = call(cloud, https("/2/nothing/?access_token=" + token));
  EXPECT_EQ(unknown.status, 404);
}

TEST_F(FakeCloud, TokenRuleAndSwap) {
  cloud.put_file("/a", "x");
  // A request without a token and one with an expired token both get 401; only the detail code
  // tells a client which case it has.
  answer none = call(cloud, https("/2/files/basic/a/?src=download"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.json()["error_detail_code"].asInt(), nimbo_test::DETAIL_TOKEN_INVALID);

  cloud.expire_tokens();
  answer expired = call(cloud, download("/a"));
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["error_code"].asInt(), 401);
  EXPECT_EQ(expired.json()["error_detail_code"].asInt(), nimbo_test::DETAIL_TOKEN_EXPIRED);

  // An expired token is swapped for a fresh one; the parts' bytes are the
  // values (the application's names hold characters a query would encode).
  cloud.set_app("k&y 1", "s=cret", "http://127.0.0.1/cb?x=1");
  cloud.set_expires_in(7200);
  // The form asks for 3600 seconds, but the service was set to 7200 just above, and the answer has
  // to follow the service.
  form swap = {{"grant_type", "swap_token"}, {"access_token", token}, {"expires_in", "3600"}, {"kova_uid", "20001"},
               {"device", ""}, {"client_id", "k&y 1"}, {"client_secret", "s=cret"}};
  answer swapped = post_form("/2/auth/access_token", swap);
  ASSERT_EQ(swapped.status, 200) << swapped.body;
  // Stored in the fixture's token, so that the download below already uses the new one.
  token = swapped.json()["access_token"].asString();
  // Checked apart from the value because the lifetime has to be a JSON number, not a text of
  // digits.
  EXPECT_TRUE(swapped.json()["expires_in"].isIntegral());
  EXPECT_EQ(swapped.json()["expires_in"].asInt(), 7200);
  EXPECT_EQ(swapped.json()["uid"].asString(), "10001");
  // This works although expire_tokens has not been taken back, so expiry strikes the tokens handed
  // out before it and not the one from the swap.
  EXPECT_EQ(call(cloud, download("/a")).body, "x");
  EXPECT_EQ(cloud.requests().back().param("access_token"), token);

  // A code is good for one exchange.
  std::string code = cloud.issue_code();
  form exchange = {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", "http://127.0.0.1/cb?x=1"},
                   {"device", "dev"}, {"client_id", "k&y 1"}, {"client_secret", "s=cret"}};
  // Both exchanges send identical fields. The second can therefore fail only because the first
  // used the code up.
  answer first = post_form("/2/auth/access_token", exchange);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(cloud.token_accepted(first.json()["access_token"].asString()));
  answer second = post_form("/2/auth/access_token", exchange);
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.json()["error_detail_code"].asInt(), 40004);

  cloud.expire_tokens(false);
  EXPECT_TRUE(cloud.token_accepted(token));
}

TEST_F(FakeCloud, TokenEndpointRefusesWhatItDoesNotKnow) {
  cloud.expire_tokens();  // an expired token may still be swapped
  // The code is missing here on purpose: one code is good for one exchange, so the loop adds a new
  // one for each row.
  const form exchange = {{"grant_type", "authorization_code"}, {"redirect_uri", "http://127.0.0.1/nimbo_callback"},
                         {"device", ""}, {"client_id", "test_app_key"}, {"client_secret", "test_app_secret"}};
  const form swap = {{"grant_type", "swap_token"}, {"access_token", token}, {"expires_in", ""}, {"kova_uid", "20001"},
                     {"device", ""}, {"client_id", "test_app_key"}, {"client_secret", "test_app_secret"}};
  // A row starts from one of the two valid forms and, where it has a change, spoils a single
  // field, so the detail code shows which check refused it. base is a reference because the loop
  // recognizes the exchange form by its address.
  struct row {
    const char* name;
    const form& base;
    std::function<void(form&)> change;
    int status;
    int detail;  // 0: success
    bool multipart = true;
  };
  const row rows[] = {
      {"exchange", exchange, {}, 200, 0},
      {"swap", swap, {}, 200, 0},
      {"url-encoded form", swap, {}, 400, 40006, false},
      {"unknown grant", swap, [](form& f) { f["grant_type"] = "password"; }, 400, 40002},
      {"wrong secret", exchange, [](form& f) { f["client_secret"] = "other"; }, 401, 40103},
      {"wrong client", swap, [](form& f) { f["client_id"] = "other"; }, 401, 40103},
      {"wrong redirect", exchange, [](form& f) { f["redirect_uri"] = "http://elsewhere/"; }, 400, 40005},
      {"unknown code", exchange, [](form& f) { f["code"] = "0123"; }, 400, 40004},
      {"no device", exchange, [](form& f) { f.erase("device"); }, 400, 40003},
      {"no kova_uid", swap, [](form& f) { f.erase("kova_uid"); }, 400, 40003},
      {"unknown token", swap, [](form& f) { f["access_token"] = "nope"; }, 401, nimbo_test::DETAIL_TOKEN_INVALID},
  };
  int refusals = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    form fields = r.base;
    // Comparing addresses tells which form the row refers to. The code goes in before the change
    // runs, so that the "unknown code" row can overwrite it.
    if (&r.base == &exchange) fields["code"] = cloud.issue_code();
    if (r.change) r.change(fields);
    // The url-encoded row does not send its fields: the short body is refused for its format, with
    // 40006.
    answer a = r.multipart ? post_form("/2/auth/access_token", fields)
                           : call(cloud, https("/2/auth/access_token"), "POST", "grant_type=swap_token");
    EXPECT_EQ(a.status, r.status) << a.body;
    if (r.detail) {
      // Counted here so that the total below follows the table when rows are added.
      ++refusals;
      EXPECT_EQ(a.json()["error_detail_code"].asInt(), r.detail);
    } else {
      EXPECT_TRUE(cloud.token_accepted(a.json()["access_token"].asString()));
      EXPECT_EQ(a.json()["expires_in"].asInt(), 3600);
    }
  }
  // Answers forced in front of the route are not the route's own.
  cloud.fail_next(1, 503, "busy", "/2/auth/access_token");
  // The swap form is valid, so the 503 can only come from fail_next. The route's own counts must
  // stay at the 11 rows sent and the 9 of them refused.
  EXPECT_EQ(post_form("/2/auth/access_token", swap).status, 503);
  EXPECT_EQ(cloud.token_requests(), static_cast<int>(std::size(rows)));
  EXPECT_EQ(cloud.token_refusals(), refusals);
}

// The sign-in pages as a browser walks them: the form without a session, a
// wrong and a right password, the redirect's code and state, a code used
// twice, log-out, and the refusals of another application or redirect.
TEST_F(FakeCloud, SignInPagesLeadThroughTheFormToACodeForTheRedirect) {
  // state comes last in the query; cutting the code out of the redirect further down depends on
  // that.
  const std::string query =
      "client_id=test_app_key&redirect_uri=http%3A%2F%2F127.0.0.1%2Fnimbo_callback&response_type=code&state=s1";
  std::string cookie;
  // Captures the cookie by reference: requests made before log-in send none, and those after
  // log-out still send the old one.
  auto with_cookie = [&](CURL* h) {
    if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
  };

  // Another application, another redirect, another response type.
  const std::string callback = "redirect_uri=http%3A%2F%2F127.0.0.1%2Fnimbo_callback";
  const std::pair<std::string, std::string> refusals[] = {
      {"/oauth2/authorize", "client_id=other&" + callback + "&response_type=code"},
      {"/oauth2/authorize", "client_id=test_app_key&redirect_uri=http%3A%2F%2Felsewhere%2F&response_type=code"},
      {"/oauth2/authorize", "client_id=test_app_key&" + callback + "&response_type=token"},
      {"/login.php", "client_id=other&" + callback + "&response_type=code"},
  };
  // These are answered with 400 and not with a redirect, so an unknown application or address does
  // not get a browser sent to it.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.first + "?" + r.second);
    EXPECT_EQ(call(cloud, https(r.first + "?" + r.second)).status, 400);
  }

  // No session: the form (200, as the network check expects), no redirect.
  answer page = call(cloud, https("/oauth2/authorize?" + query));
  ASSERT_EQ(page.status, 200);
  // The form's action carries the query on, so that /login.php still knows the application,
  // redirect and state.
  EXPECT_NE(page.body.find("action=\"/login.php?"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("state=s1"), std::string::npos);
  EXPECT_EQ(page.parsed.get_value("refresh"), "");

  // A wrong password is no HTTP error: the form comes back with 200, without a cookie and without
  // a session.
  answer wrong = call(cloud, https("/login.php?" + query), "POST", "account=test_user&password=nope");
  EXPECT_EQ(wrong.status, 200);
  EXPECT_NE(wrong.body.find("<form"), std::string::npos);
  EXPECT_EQ(wrong.headers.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(cloud.sign_in_sessions(), 0);

  // Credentials count only from the form's body, never from the address.
  answer in_address =
      call(cloud, https("/login.php?" + query + "&account=test_user&password=test_password"), "POST", "x=1");
  EXPECT_EQ(in_address.headers.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(cloud.sign_in_sessions(), 0);

  answer good = call(cloud, https("/login.php?" + query), "POST", "account=test_user&password=test_password");
  // libcurl does not follow redirects unless told to, so the 302 itself can be examined.
  ASSERT_EQ(good.status, 302);
  EXPECT_EQ(good.parsed.get_value("location"), "/oauth2/authorize?" + query);
  ASSERT_EQ(good.parsed.m_cookies.size(), 1u);
  // Keeps the "name=value" part and drops attributes: "sid=abc; Path=/" would become "sid=abc".
  // Without a semicolon, find returns npos and the whole text is kept.
  cookie = good.parsed.m_cookies.front().substr(0, good.parsed.m_cookies.front().find(';'));
  EXPECT_EQ(cloud.sign_in_sessions(), 1);

  answer back = call(cloud, https("/oauth2/authorize?" + query), "GET", {}, with_cookie);
  ASSERT_EQ(back.status, 200);
  // The way back to the application is a Refresh header on a page with status 200, not a Location
  // header.
  const std::string refresh = back.parsed.get_value("refresh");
  const std::string prefix = "0; url=http://127.0.0.1/nimbo_callback?code=";
  ASSERT_EQ(refresh.compare(0, prefix.size(), prefix), 0) << refresh;
  // "&state=s1" has 9 characters, so anything longer than prefix plus 9 holds a code that is not
  // empty. The check has to stop the test, because the subtraction below would wrap round on a
  // shorter text. With the 44-character prefix and a code of 10, the header has 63 characters, and
  // 63 - 9 - 44 = 10.
  ASSERT_GT(refresh.size(), prefix.size() + 9);
  EXPECT_EQ(refresh.substr(refresh.size() - 9), "&state=s1");
  const std::string code = refresh.substr(prefix.size(), refresh.size() - 9 - prefix.size());

  // The code works once.
  const form exchange = {{"grant_type", "authorization_code"}, {"code", code},
                         {"redirect_uri", "http://127.0.0.1/nimbo_callback"}, {"device", ""},
                         {"client_id", "test_app_key"}, {"client_secret", "test_app_secret"}};
  answer first = post_form("/2/auth/access_token", exchange);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(cloud.token_accepted(first.json()["access_token"].asString()));
  EXPECT_EQ(post_form("/2/auth/access_token", exchange).status, 400);

  answer out = call(cloud, https("/logout.php?" + query), "GET", {}, with_cookie);
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.parsed.get_value("location"), "/oauth2/authorize?" + query);
  EXPECT_EQ(cloud.sign_in_sessions(), 0);
  // The old cookie is still sent. Since its session is gone, the answer is the form again, without
  // a Refresh header.
  answer again = call(cloud, https("/oauth2/authorize?" + query), "GET", {}, with_cookie);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.parsed.get_value("refresh"), "");
}

TEST_F(FakeCloud, FileOperationsChangeTheDisk) {
  cloud.put_file("/d/a.png", "png");
  cloud.put_file("/d/sub/b.txt", "bb");
  cloud.put_file("/t.txt", "t");
  // The token goes in the form body here, not in the address.
  auto fileop = [&](const std::string& op, const std::string& fields) {
    return call(cloud, http("/2/fileops/" + op), "POST", "access_token=" + token + "&" + fields);
  };

  // A copy takes the whole tree, subfolder included, and leaves the source in place.
  answer copied = fileop("copy", "root=basic&from_path=%2Fd&to_path=%2Fe");
  ASSERT_EQ(copied.status, 200) << copied.body;
  EXPECT_EQ(copied.json()["path"].asString(), "/e");
  EXPECT_TRUE(copied.json()["is_dir"].asBool());
  EXPECT_TRUE(copied.json()["revision"].isIntegral());
  EXPECT_EQ(cloud.read_file("/e/sub/b.txt"), "bb");
  EXPECT_EQ(cloud.read_file("/d/sub/b.txt"), "bb");

  // A rename, with a field the route does not know.
  answer renamed = fileop("move", "root=basic&from_path=%2Ft.txt&to_path=%2FT%202.txt&parent_rev=5");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["path"].asString(), "/T 2.txt");
  EXPECT_EQ(renamed.json()["bytes"].asInt(), 1);
  EXPECT_FALSE(cloud.read_file("/t.txt"));
  EXPECT_EQ(cloud.read_file("/T 2.txt"), "t");

  // Takes the subfolder out of the copy and back into the original under a new name, so one step
  // covers both a move between folders and a rename.
  answer moved = fileop("move", "root=basic&from_path=%2Fe%2Fsub&to_path=%2Fd%2Fmoved");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(cloud.read_file("/d/moved/b.txt"), "bb");
  EXPECT_TRUE(cloud.entry("/e/sub").isNull());

  // Deletes the whole tree, the folder just moved in included. /e has to survive, which shows that
  // the copy made files of its own.
  answer deleted = fileop("delete", "root=basic&path=%2Fd");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json()["path"].asString(), "/d");
  EXPECT_TRUE(deleted.json()["is_deleted"].asBool());
  EXPECT_TRUE(cloud.entry("/d").isNull());
  EXPECT_TRUE(cloud.entry("/e").isObject());
}

TEST_F(FakeCloud, FileOperationsRefuseWhatCannotBeDone) {
  cloud.put_file("/d/f.txt", "f");
  cloud.put_file("/other.txt", "o");
  struct row {
    const char* op;
    const char* fields;
    int status;
    int detail;
  };
  // A missing or unknown root, and the root folder as source or as path to delete, give 40001. An
  // existing target gives 40301, a missing source or target folder 40401. 40004 is for a target
  // equal to the source or inside it: copying /d to /d/inner would copy its own output.
  const row rows[] = {
      {"create_folder", "path=%2Fnew", 400, 40001},
      {"create_folder", "root=basic&path=%2Fd", 403, 40301},
      {"copy", "root=other&from_path=%2Fd&to_path=%2Fe", 400, 40001},
      {"copy", "root=basic&from_path=%2Fnone&to_path=%2Fe", 404, 40401},
      {"copy", "root=basic&from_path=%2Fd%2Ff.txt&to_path=%2Fother.txt", 403, 40301},
      {"copy", "root=basic&from_path=%2Fd&to_path=%2Fd%2Finner", 400, 40004},
      {"move", "root=basic&from_path=%2Fd&to_path=%2Fd", 400, 40004},
      {"move", "root=basic&from_path=%2Fother.txt&to_path=%2Fnone%2Fother.txt", 404, 40401},
      {"move", "root=basic&from_path=%2F&to_path=%2Fx", 400, 40001},
      {"delete", "path=%2Fd", 400, 40001},
      {"delete", "root=basic&path=%2F", 400, 40001},
      {"delete", "root=basic&path=%2Fnone", 404, 40401},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " " + r.fields);
    answer a = call(cloud, http("/2/fileops/") + r.op, "POST", "access_token=" + token + "&" + r.fields);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.json()["error_detail_code"].asInt(), r.detail);
  }
  // The refused operations must not leave traces: both files keep their content, and the folder
  // refused for lack of a root does not exist.
  EXPECT_EQ(cloud.read_file("/d/f.txt"), "f");
  EXPECT_EQ(cloud.read_file("/other.txt"), "o");
  EXPECT_TRUE(cloud.entry("/new").isNull());
}

TEST_F(FakeCloud, ThumbnailsExistForImageFiles) {
  // The last extension decides, in upper or lower case: "/b.JPEG" counts and "/g.jpg.txt" does
  // not. The content is a plain "x" in each file, so it plays no part.
  const std::pair<const char*, bool> rows[] = {
      {"/a.jpg", true},  {"/b.JPEG", true}, {"/c.Png", true},      {"/d.gif", true},
      {"/e.bmp", true},  {"/f.txt", false}, {"/g.jpg.txt", false}, {"/noext", false},
  };
  for (const auto& [path, thumb] : rows) {
    cloud.put_file(path, "x");
    EXPECT_EQ(cloud.entry(path)["thumb_exists"].asBool(), thumb) << path;
  }
  // Made directly on the disk: a folder has no thumbnail even when its name ends like a picture's.
  fs::create_directories(cloud.files_folder() / "pictures.png");
  EXPECT_FALSE(cloud.entry("/pictures.png")["thumb_exists"].asBool());
}

TEST_F(FakeCloud, ThumbnailsArePngPicturesInThePicturesProportions) {
  // A JPEG header of 640 x 480 (start of image, an APP0 segment, a frame).
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04" "ab" "\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 17);
  struct row {
    const char* path;
    std::string bytes;
    const char* size;
    uint32_t width, height;
  };
  // At size "m", 320 x 240 is scaled by 100/320 to 100 x 75, and the upright picture to 75 x 100.
  // The 640 x 480 JPEG grows by 1.25 to 800 x 600, so small pictures are enlarged. The text in
  // "/odd.gif" has no dimensions to read and still gets a picture, 64 x 48 at size "s".
  const row rows[] = {
      {"/wide.png", nimbo_test::gradient_png(320, 240, 0x102030, 0x405060), "m", 100, 75},
      {"/tall.png", nimbo_test::gradient_png(240, 320, 0x102030, 0x405060), "m", 75, 100},
      {"/photo.jpg", jpeg, "xl", 800, 600},
      {"/odd.gif", "not a picture", "s", 64, 48},
  };
  // Reads a big-endian number, as PNG stores them: the bytes 00 00 00 64 give 100. The cast
  // matters for bytes from 0x80 up, which a signed char would extend with one bits.
  auto be32 = [](const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  for (const row& r : rows) {
    cloud.put_file(r.path, r.bytes);
    answer a = call(cloud, https(std::string("/2/thumbnails/basic") + r.path + "?access_token=" + token + "&size=" + r.size));
    ASSERT_EQ(a.status, 200) << r.path;
    // Width and height lie at offsets 16 and 20, after the 8-byte signature and the length and
    // type of the first chunk, so 24 bytes must be there before they are read.
    ASSERT_GE(a.body.size(), 24u);
    EXPECT_EQ(a.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << r.path;
    EXPECT_EQ(be32(a.body, 16), r.width) << r.path;
    EXPECT_EQ(be32(a.body, 20), r.height) << r.path;
    // The picture depends on content and size alone, so the same call made here has to give the
    // same bytes.
    EXPECT_EQ(a.body, nimbo_test::thumbnail_picture(r.bytes, r.size));
  }
  // Other content, other colours.
  EXPECT_NE(nimbo_test::thumbnail_picture("a", "m"), nimbo_test::thumbnail_picture("b", "m"));
}

TEST_F(FakeCloud, FailNextAnswersTheGivenStatusAndBody) {
  cloud.put_file("/a", "x");
  // The last argument limits the fault to paths that begin with it, here the downloads. Two of
  // them get the 503, and the third is served again.
  cloud.fail_next(2, 503, "<html>busy</html>", "/2/files");
  answer other = call(cloud, https("/2/account/info/?access_token=" + token));
  EXPECT_EQ(other.status, 200);  // another path is not counted
  for (int i = 0; i < 2; ++i) {
    answer a = call(cloud, download("/a"));
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "<html>busy</html>");
  }
  EXPECT_EQ(call(cloud, download("/a")).status, 200);
}

TEST_F(FakeCloud, DelayHoldsTheAnswer) {
  cloud.put_file("/a", "x");
  cloud.set_delay(std::chrono::seconds(30));
  // The client gives up after 300 ms, so the test does not wait out the 30 seconds. The call after
  // clear_faults sets no timeout and would wait them out if the delay still held.
  answer late = call(cloud, download("/a"), "GET", {}, [](CURL* h) { curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 300L); });
  EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT);
  cloud.clear_faults();
  EXPECT_EQ(call(cloud, download("/a")).body, "x");
}

TEST_F(FakeCloud, CutDropsTheConnectionAfterSomeBytes) {
  std::string bytes(1000, 'z');
  cloud.put_file("/a", bytes);
  cloud.cut_after(100);
  answer cut = call(cloud, download("/a"));
  // The headers still announce 1000 bytes while only 100 arrive; from that difference libcurl
  // reports a partial file. A client that looked at the status alone would miss it.
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, bytes.substr(0, 100));
  EXPECT_EQ(cut.parsed.get_value("content-length"), "1000");
  EXPECT_EQ(call(cloud, download("/a")).body, bytes);  // used up
}

TEST_F(FakeCloud, ThrottleSlowsTheBody) {
  std::string bytes(2000, 'q');
  cloud.put_file("/a", bytes);
  cloud.set_throttle(4000);  // five pieces of 400 bytes, a pause after each
  // A steady clock is not moved by changes to the system time, which could otherwise spoil the
  // measurement.
  auto start = std::chrono::steady_clock::now();
  answer slow = call(cloud, download("/a"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow.body, bytes);
  // 2000 bytes at 4000 per second take about 500 ms; 400 leaves room for timing. There is no upper
  // limit, since a busy machine may be slower.
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}

TEST_F(FakeCloud, RedirectsCarryLocationAndMetadata) {
  cloud.put_file("/d/a.txt", "0123456789");
  cloud.redirect_downloads(2);
  // libcurl does not follow the redirect by itself, so the test walks the hops one by one. Two are
  // set: first and second get a 302, and the third request is served.
  answer first = call(cloud, download("/d/a.txt"), "GET", {}, [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "2-"); });
  ASSERT_EQ(first.status, 302);
  std::string location = first.parsed.get_value("location");
  // rfind with position 0 matches only at the start, so this tests a prefix. The query behind the
  // path is left open.
  EXPECT_EQ(location.rfind("https://" + cloud.storage_https_host() + "/redirect/1/d/a.txt?", 0), 0u) << location;
  EXPECT_NE(cloud.storage_https_port(), cloud.https_port());
  Json::Value meta;
  std::string text = first.parsed.get_value("x-nimbo-metadata");
  ASSERT_TRUE(Json::Reader().parse(text, meta)) << text;
  // The metadata describes the whole file: 10 bytes, although the request asked for the 8 from
  // offset 2 on.
  EXPECT_EQ(meta["bytes"].asInt(), 10);
  EXPECT_FALSE(meta["is_dir"].asBool());
  EXPECT_EQ(meta["md5"].asString(), "781e5e245d69b566979b86e28d23f2c7");
  EXPECT_EQ(meta["sha1"].asString(), "87acec17cd9dcd20a716cc2cf67417b71c8a7016");

  answer second = call(cloud, location);
  ASSERT_EQ(second.status, 302);
  // The range has to be sent again, since the redirect does not carry it. From offset 2 the ten
  // digits leave "23456789".
  answer last = call(cloud, second.parsed.get_value("location"), "GET", {},
                     [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "2-"); });
  EXPECT_EQ(last.status, 206);
  EXPECT_EQ(last.body, "23456789");
}

TEST_F(FakeCloud, CertificateForAnotherHostFailsVerification) {
  // This listener's certificate names elsewhere.test alone, so a request to it by address has to
  // fail although the same CA signed it.
  uint16_t port = cloud.add_https_listener({"elsewhere.test"});
  std::string path = ":" + std::to_string(port) + "/2/account/info/?access_token=" + token;
  answer wrong = call(cloud, "https://127.0.0.1" + path);
  EXPECT_EQ(wrong.code, CURLE_PEER_FAILED_VERIFICATION);

  // The same listener is trusted under its own name: only the name failed.
  std::string resolve_entry = "elsewhere.test:" + std::to_string(port) + ":127.0.0.1";
  curl_slist* resolve = curl_slist_append(nullptr, resolve_entry.c_str());
  answer right = call(cloud, "https://elsewhere.test" + path, "GET", {},
                      [&](CURL* h) { curl_easy_setopt(h, CURLOPT_RESOLVE, resolve); });
  curl_slist_free_all(resolve);
  EXPECT_EQ(right.code, CURLE_OK) << curl_easy_strerror(right.code);
  EXPECT_EQ(right.status, 200);

  // The main listener answers under "localhost" as well as its address.
  answer local = call(cloud, "https://localhost:" + std::to_string(cloud.https_port()) + "/2/account/info/?access_token=" + token);
  EXPECT_EQ(local.code, CURLE_OK) << curl_easy_strerror(local.code);
}

TEST_F(FakeCloud, MultipartUploadChecksThePartsThenJoinsThem) {
  const std::string content = multipart_content(9 * 1024 * 1024, 'a');
  // 9 MiB are 9437184 bytes: two full parts of 4194304 and a last one of 1048576, which makes the
  // part_total of 3.
  const std::string parts[] = {content.substr(0, 4194304), content.substr(4194304, 4194304), content.substr(8388608)};
  auto init = [&](bool secure) {
    form f{{"access_token", token}, {"root", "basic"}, {"path", "/m/f.bin"}, {"s3host", cloud.storage_host()},
           {"sha1", sha1_hex(content)}, {"size", std::to_string(content.size())}, {"part_total", "3"}};
    return call(cloud, (secure ? https("") : http("")) + "/2/multipart/init", "POST", url_form(f));
  };
  answer opened = init(false);
  ASSERT_EQ(opened.status, 200) << opened.body;
  Json::Value v = opened.json();
  std::string id = v["upload_id"].asString();
  std::string key = v["upload_key"].asString();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_FALSE(key.empty());
  ASSERT_EQ(v["part_sign"].size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    // The parts are keyed by number as text, "1" to "3", counted from 1.
    const Json::Value& sign = v["part_sign"][std::to_string(n)];
    EXPECT_EQ(sign["part_number"].asInt(), n);
    EXPECT_EQ(sign["uri"].asString(),
              "http://" + cloud.storage_host() + "/storage/" + id + "/" + std::to_string(n) + ".part");
  }
  auto uri = [&](int n) { return v["part_sign"][std::to_string(n)]["uri"].asString(); };

  // Parts are taken on the storage listener only, without a token.
  EXPECT_EQ(put_part(cloud, http("/storage/" + id + "/1.part"), parts[0]).status, 404);
  // An address with "/?" behind it is taken like the plain one used for part 2 below.
  answer first = put_part(cloud, uri(1) + "/?", parts[0]);
  EXPECT_EQ(first.status, 200);
  // The ETag is the part's MD5 in double quotes, so a client can check what was stored.
  EXPECT_EQ(first.parsed.get_value("etag"), "\"" + md5_hex(parts[0]) + "\"");
  // One byte too many, and still 200: a part is compared with its MD5 only when the upload is
  // completed.
  EXPECT_EQ(put_part(cloud, uri(2), parts[1] + "x").status, 200);
  EXPECT_EQ(cloud.stored_parts(id), (std::vector<int>{1, 2}));

  form done{{"access_token", token},
            {"root", "basic"},
            {"path", "/m/f.bin"},
            {"s3host", cloud.storage_host()},
            {"upload_id", id},
            {"upload_key", key},
            {"sha1", sha1_hex(content)},
            {"md5_list", md5_hex(parts[0]) + "," + md5_hex(parts[1]) + "," + md5_hex(parts[2])}};
  // Part 2 is wrong and part 3 was never sent. The refusal lists both numbers in data, so a client
  // can send just these again.
  answer lacking = call(cloud, http("/2/multipart/complete"), "POST", url_form(done));
  EXPECT_EQ(lacking.status, 400);
  EXPECT_EQ(lacking.json()["error_detail_code"].asInt(), 40310);
  Json::Value resend(Json::arrayValue);
  for (int n : {2, 3}) {
    Json::Value one;
    one["part_number"] = n;
    resend.append(one);
  }
  EXPECT_EQ(lacking.json()["data"], resend);
  EXPECT_EQ(cloud.stored_parts(id), (std::vector<int>{1}));  // the wrong part is dropped
  EXPECT_FALSE(cloud.read_file("/m/f.bin"));

  // The addresses from the init stay good after a refused complete, so the upload goes on without
  // a new init.
  EXPECT_EQ(put_part(cloud, uri(2), parts[1]).status, 200);
  EXPECT_EQ(put_part(cloud, uri(3), parts[2]).status, 200);
  answer joined = call(cloud, http("/2/multipart/complete"), "POST", url_form(done));
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(joined.json()["path"].asString(), "/m/f.bin");
  EXPECT_EQ(joined.json()["sha1"].asString(), sha1_hex(content));
  EXPECT_EQ(cloud.read_file("/m/f.bin"), content);
  // Joining closes the upload: its parts are gone, and the same complete sent again finds no
  // upload and gets 40402.
  EXPECT_TRUE(cloud.stored_parts(id).empty());
  EXPECT_EQ(call(cloud, http("/2/multipart/complete"), "POST", url_form(done)).json()["error_detail_code"].asInt(),
            40402);

  // Begun over HTTPS, the parts go to the storage's HTTPS listener.
  cloud.put_file("/m/f.bin", "replaced");
  // The file was overwritten just before because init answers at once for content the disk already
  // holds, and there would be no part addresses to test. The form still names the plain storage
  // host; the HTTPS addresses follow from the listener that took the init.
  answer secure = init(true);
  ASSERT_EQ(secure.status, 200) << secure.body;
  std::string secure_uri = secure.json()["part_sign"]["1"]["uri"].asString();
  EXPECT_EQ(secure_uri.rfind("https://" + cloud.storage_https_host() + "/storage/", 0), 0u) << secure_uri;
  answer stored = put_part(cloud, secure_uri, parts[0]);
  EXPECT_EQ(stored.code, CURLE_OK) << curl_easy_strerror(stored.code);
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(cloud.requests().back().listener, "storage-https");
}

TEST_F(FakeCloud, MultipartInstantAnswersAndRefusals) {
  const std::string content = multipart_content(5 * 1024 * 1024, 'k');
  const std::string other = multipart_content(5 * 1024 * 1024, 'q');
  cloud.put_file("/held.bin", content);
  cloud.put_file("/folder/x", "x");
  // 5 MiB are one full part of 4 MiB and one of 1 MiB, hence a part_total of 2.
  form base{{"access_token", token}, {"root", "basic"}, {"path", "/copy.bin"}, {"s3host", cloud.storage_host()},
            {"sha1", sha1_hex(content)}, {"size", std::to_string(content.size())}, {"part_total", "2"}};
  // Works on a copy of the base form, in which a field named in changes replaces the old value, so
  // rows do not affect each other.
  auto init = [&](const form& changes) {
    form f = base;
    for (const auto& [k, val] : changes) f[k] = val;
    return call(cloud, http("/2/multipart/init"), "POST", url_form(f));
  };

  // Content the disk already holds: stored at once, the entry answered.
  answer instant = init({});
  ASSERT_EQ(instant.status, 200) << instant.body;
  EXPECT_EQ(instant.json()["upload_id"].asString(), "");
  // Without part addresses a client has nothing to send: the file was made from the copy on the
  // disk.
  EXPECT_FALSE(instant.json().isMember("part_sign"));
  EXPECT_EQ(instant.json()["path"].asString(), "/copy.bin");
  EXPECT_EQ(instant.json()["bytes"].asInt64(), 5 * 1024 * 1024);
  EXPECT_EQ(instant.json()["md5"].asString(), md5_hex(content));
  EXPECT_EQ(cloud.read_file("/copy.bin"), content);

  struct row {
    form changes;
    int status, detail;
  };
  // Apart from the row that changes sha1, the rows name content the disk holds and are still
  // refused, so these checks come before the instant answer. 5 MiB do not make 3 parts, which
  // refuses that part_total. A folder in the file's place has a code of its own, 40302.
  const row rows[] = {
      {{{"root", "other"}}, 400, 40001},
      {{{"size", "0"}, {"part_total", "0"}}, 400, 40001},
      {{{"part_total", "3"}}, 400, 40001},
      {{{"size", "ten"}}, 400, 40001},
      {{{"sha1", "xyz"}}, 400, 40001},
      {{{"path", "/"}}, 400, 40001},
      {{{"path", "/folder"}}, 403, 40302},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(url_form(r.changes));
    answer a = init(r.changes);
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.json()["error_detail_code"].asInt(), r.detail);
  }

  // Parts of other content than the init announced: named by their MD5s
  // they are taken, but they do not make the file, and the upload stays.
  answer opened = init({{"path", "/new.bin"}, {"sha1", sha1_hex(other + "!")}});
  // The announced SHA-1 is that of the content plus "!". The disk holds no such file, so an upload
  // is opened, and the parts sent below cannot add up to it.
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::string id = opened.json()["upload_id"].asString();
  std::string key = opened.json()["upload_key"].asString();
  std::string halves[] = {other.substr(0, 4194304), other.substr(4194304)};
  for (int n = 1; n <= 2; ++n)
    EXPECT_EQ(put_part(cloud, opened.json()["part_sign"][std::to_string(n)]["uri"].asString(), halves[n - 1]).status,
              200);
  form done{{"access_token", token},    {"root", "basic"},
            {"path", "/new.bin"},       {"upload_id", id},
            {"upload_key", key},        {"sha1", sha1_hex(other + "!")},
            {"s3host", "s"},            {"md5_list", md5_hex(halves[0]) + "," + md5_hex(halves[1])}};
  struct refusal {
    form changes;
    int status, detail;
  };
  // A wrong key and an unknown id get the same answer. One MD5 for two parts is refused as a bad
  // argument. The last row changes nothing: its MD5s fit the stored parts, so what remains is the
  // SHA-1 of the whole, which does not match.
  const refusal refusals[] = {
      {{{"upload_key", "wrong"}}, 404, 40402},
      {{{"upload_id", std::string(32, '0')}}, 404, 40402},
      {{{"path", "/elsewhere.bin"}}, 400, 40001},
      {{{"md5_list", md5_hex(halves[0])}}, 400, 40001},
      {{}, 400, 40001},
  };
  for (const refusal& r : refusals) {
    SCOPED_TRACE(url_form(r.changes));
    form f = done;
    for (const auto& [k, val] : r.changes) f[k] = val;
    answer a = call(cloud, http("/2/multipart/complete"), "POST", url_form(f));
    EXPECT_EQ(a.status, r.status) << a.body;
    EXPECT_EQ(a.json()["error_detail_code"].asInt(), r.detail);
  }
  // Both parts are still there after five refusals, unlike a part with the wrong MD5, which a
  // refused complete drops.
  EXPECT_EQ(cloud.stored_parts(id), (std::vector<int>{1, 2}));
  EXPECT_FALSE(cloud.read_file("/new.bin"));
}

TEST_F(FakeCloud, TestsAddTheirOwnRoutes) {
  cloud.add_route("POST", "/2/custom/(\\w+)", [](const nimbo_test::api_request& r) {
    Json::Value v;
    // groups starts with the first capture, not with the whole match: "/2/custom/abc" gives "abc"
    // at index 0.
    v["name"] = r.groups[0];
    v["value"] = r.param("v");
    return nimbo_test::api_reply::json(v);
  });
  // The address ends in a slash, which the pattern does not allow for; the recorded path below
  // shows that it is removed. %26 is decoded after the fields are split, so the "&" stays inside
  // the value.
  answer a = call(cloud, http("/2/custom/abc/"), "POST", "access_token=" + token + "&v=a%26b");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["name"].asString(), "abc");
  EXPECT_EQ(a.json()["value"].asString(), "a&b");
  nimbo_test::api_request seen = cloud.requests().back();
  EXPECT_EQ(seen.listener, "http");
  EXPECT_EQ(seen.path, "/2/custom/abc");
  // The test does not set this header: libcurl adds it to a POST by default. The lookup uses the
  // name in lower case.
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
}

TEST_F(FakeCloud, LargeFormsReachTheirRoute) {
  // A multipart complete of a 1 GiB file sends about 8.5 KB of part digests.
  cloud.add_route("POST", "/2/custom/size", [](const nimbo_test::api_request& r) {
    Json::Value v;
    v["length"] = static_cast<Json::UInt64>(r.param("md5_list").size());
    return nimbo_test::api_reply::json(v);
  });
  // A 1 GiB file has 256 parts of 4 MiB, and each MD5 takes 32 digits and a comma, about 8448
  // bytes in all. 40000 is well above that.
  const std::string list(40000, 'a');
  answer a = call(cloud, http("/2/custom/size"), "POST", "access_token=" + token + "&md5_list=" + list);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["length"].asUInt64(), list.size());
}

namespace kept {

using ports = std::map<std::string, uint16_t>;

// Gives the ports names, so that two runs can be compared in one check and a single expected port
// replaced.
ports ports_of(const fake_cloud& c) {
  return {{"http", c.http_port()},
          {"https", c.https_port()},
          {"storage", c.storage_port()},
          {"storage-https", c.storage_https_port()},
          {"diagnosis", c.diagnosis_port()}};
}

// A service that runs again in its folder (the demo's) answers on the same
// ports, so a client's stored addresses still reach it; a port that another
// program took meanwhile is replaced, and its open uploads stay open.
TEST(KeptService, PortsAndOpenUploadsOutliveARun) {
  nimbo_test::temp_dir dir;
  const std::string content = multipart_content(5 * 1024 * 1024, 'r');
  ports first;
  std::string id, key, token;
  {
    // The true asks for the state to be kept in the folder. The block ends the first run before
    // the next one starts, which needs the same ports free.
    fake_cloud cloud({dir.path(), {"localhost", "127.0.0.1"}, true});
    first = ports_of(cloud);
    token = cloud.issue_token();
    form f{{"access_token", token}, {"root", "basic"}, {"path", "/k.bin"}, {"s3host", cloud.storage_host()},
           {"sha1", sha1_hex(content)}, {"size", std::to_string(content.size())}, {"part_total", "2"}};
    Json::Value v = call(cloud, "http://" + cloud.http_host() + "/2/multipart/init", "POST", url_form(f)).json();
    id = v["upload_id"].asString();
    key = v["upload_key"].asString();
    // Only the first of two parts is sent, so the upload is still open when this run ends.
    ASSERT_EQ(put_part(cloud, v["part_sign"]["1"]["uri"].asString(), content.substr(0, 4194304)).status, 200);
  }
  {
    fake_cloud again({dir.path(), {"localhost", "127.0.0.1"}, true});
    EXPECT_EQ(ports_of(again), first);
    EXPECT_EQ(again.stored_parts(id), (std::vector<int>{1}));
    // The part address of the last run reaches this one.
    const std::string uri = "http://" + again.storage_host() + "/storage/" + id + "/2.part";
    ASSERT_EQ(put_part(again, uri, content.substr(4194304)).status, 200);
    // Token, upload id and key all come from the first run, so the join succeeds only if the
    // service kept all three.
    form done{{"access_token", token}, {"root", "basic"}, {"path", "/k.bin"}, {"s3host", again.storage_host()},
              {"upload_id", id}, {"upload_key", key}, {"sha1", sha1_hex(content)},
              {"md5_list", md5_hex(content.substr(0, 4194304)) + "," + md5_hex(content.substr(4194304))}};
    answer joined = call(again, "http://" + again.http_host() + "/2/multipart/complete", "POST", url_form(done));
    EXPECT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(again.read_file("/k.bin"), content);
  }

  // Another program holds the storage port: only that one changes.
  fake_cloud holder({dir.path() / "holder"});
  // The service reads its earlier ports from this file. Writing the holder's port into it gives
  // the next run a port that is already taken, without having to occupy the old one.
  const fs::path state = dir.path() / "ports.txt";
  std::string text;
  {
    std::ifstream in(state);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The "=" keeps the search from stopping at the storage-https entry.
  const std::string line = "storage=" + std::to_string(first["storage"]);
  ASSERT_NE(text.find(line), std::string::npos) << text;
  text.replace(text.find(line), line.size(), "storage=" + std::to_string(holder.storage_port()));
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next service reads it.
  std::ofstream(state, std::ios::trunc) << text;
  fake_cloud moved({dir.path(), {"localhost", "127.0.0.1"}, true});
  ports expected = first;
  // The new storage port cannot be known beforehand, so it is taken from the service itself; the
  // comparison then shows that the other four stayed.
  expected["storage"] = moved.storage_port();
  EXPECT_NE(moved.storage_port(), holder.storage_port());
  EXPECT_EQ(ports_of(moved), expected);
  std::ifstream in(state);
  // The replacement port must be written back, or the next run would try the taken one again.
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("storage=" + std::to_string(moved.storage_port())),
            std::string::npos);
}

}  // namespace kept

TEST_F(FakeCloud, ALostAnswerIsCarriedOutButNeverArrives) {
  cloud.put_file("/gone.txt", "x");
  cloud.lose_answers(1, "/2/fileops/delete");
  form f{{"access_token", token}, {"root", "basic"}, {"path", "/gone.txt"}};
  answer lost = call(cloud, http("/2/fileops/delete"), "POST", url_form(f));
  // The client sees a failed transfer although the file is gone, so an error here does not mean
  // that nothing was done. Repeating the delete brings the 404 below.
  EXPECT_NE(lost.code, CURLE_OK);
  EXPECT_FALSE(cloud.read_file("/gone.txt"));
  // Used up: the next answer arrives.
  EXPECT_EQ(call(cloud, http("/2/fileops/delete"), "POST", url_form(f)).status, 404);
}

}  // namespace
