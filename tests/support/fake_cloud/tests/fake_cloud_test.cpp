#include <gtest/gtest.h>

#include <curl/curl.h>
#include <json/reader.h>

#include <chrono>
#include <functional>
#include <memory>

#include "logic/http_header.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"

namespace {

using nimbo_test::fake_cloud;

struct answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
  logic::httpresponse_header parsed;
  Json::Value json() const {
    Json::Value v;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &v, &errors)) << body;
    return v;
  }
};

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
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a.headers);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  if (setup) setup(h);
  a.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_easy_cleanup(h);
  a.parsed.parse(a.headers);
  return a;
}

class FakeCloud : public ::testing::Test {
 protected:
  nimbo_test::temp_dir dir;
  fake_cloud cloud{{dir.path()}};
  std::string token = cloud.issue_token();

  std::string http(const std::string& path) { return "http://" + cloud.http_host() + path; }
  std::string https(const std::string& path) { return "https://" + cloud.https_host() + path; }
  // A download URL as the client's engine writes it: path, "/?", query.
  std::string download(const std::string& escaped_path, bool secure = true) {
    std::string path = "/2/files/basic" + escaped_path + "/?access_token=" + token + "&src=download";
    return secure ? https(path) : http(path);
  }
};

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
    EXPECT_EQ(a.body, bytes.substr(r.first, r.length));
  }
}

TEST_F(FakeCloud, UploadThenListWithHash) {
  answer put = call(cloud, http("/2/files_put/basic/docs/n%C3%BC.txt/?access_token=" + token + "&overwrite=true"),
                    "PUT", "0123456789");
  ASSERT_EQ(put.status, 200) << put.body;
  Json::Value stored = put.json();
  EXPECT_EQ(stored["path"].asString(), "/docs/n\xc3\xbc.txt");
  EXPECT_EQ(stored["bytes"].asInt(), 10);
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
  EXPECT_EQ(folder["contents"][0]["modified"], stored["modified"]);

  answer unchanged = call(cloud, https(list + "&hash=" + folder["hash"].asString()));
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");

  // The root folder, as the engine writes it ("/2/metadata/basic" "/" "/?").
  answer root = call(cloud, https("/2/metadata/basic//?access_token=" + token + "&list=true"));
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.json()["path"].asString(), "/");
  EXPECT_EQ(root.json()["contents"][0]["path"].asString(), "/docs");
}

TEST_F(FakeCloud, FormPostsAndAccountInfo) {
  answer made = call(cloud, https("/2/fileops/create_folder"), "POST",
                     "access_token=" + token + "&need_current=true&path=%2Fnew%20dir%2Bx&root=basic");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.json()["path"].asString(), "/new dir+x");
  EXPECT_TRUE(made.json()["is_dir"].asBool());
  answer again = call(cloud, https("/2/fileops/create_folder"), "POST", "access_token=" + token + "&path=%2Fnew%20dir%2Bx");
  EXPECT_EQ(again.status, 403);

  cloud.put_file("/f", "1234");
  answer info = call(cloud, https("/2/account/info/?access_token=" + token));
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.json()["quota_info"]["consumed"].asInt64(), 4);

  answer unknown = call(cloud, https("/2/nothing/?access_token=" + token));
  EXPECT_EQ(unknown.status, 404);
}

TEST_F(FakeCloud, TokenRuleAndSwap) {
  cloud.put_file("/a", "x");
  answer none = call(cloud, https("/2/files/basic/a/?src=download"));
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.json()["error_detail_code"].asInt(), nimbo_test::DETAIL_TOKEN_INVALID);

  cloud.expire_tokens();
  answer expired = call(cloud, download("/a"));
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["error_code"].asInt(), 401);
  EXPECT_EQ(expired.json()["error_detail_code"].asInt(), nimbo_test::DETAIL_TOKEN_EXPIRED);

  // An expired token is swapped for a fresh one (a form with a token that
  // holds characters that must be encoded is read decoded).
  answer swapped = call(cloud, https("/2/auth/access_token"), "POST",
                        "access_token=" + token + "&client_id=k%26y&grant_type=swap_token");
  ASSERT_EQ(swapped.status, 200) << swapped.body;
  token = swapped.json()["access_token"].asString();
  EXPECT_EQ(swapped.json()["expires_in"].asInt(), 3600);
  EXPECT_EQ(call(cloud, download("/a")).body, "x");
  EXPECT_EQ(cloud.requests().back().param("access_token"), token);

  cloud.expire_tokens(false);
  EXPECT_TRUE(cloud.token_accepted(token));
}

TEST_F(FakeCloud, FailNextAnswersTheGivenStatusAndBody) {
  cloud.put_file("/a", "x");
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
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body, bytes.substr(0, 100));
  EXPECT_EQ(cut.parsed.get_value("content-length"), "1000");
  EXPECT_EQ(call(cloud, download("/a")).body, bytes);  // used up
}

TEST_F(FakeCloud, ThrottleSlowsTheBody) {
  std::string bytes(2000, 'q');
  cloud.put_file("/a", bytes);
  cloud.set_throttle(4000);  // five pieces of 400 bytes, a pause after each
  auto start = std::chrono::steady_clock::now();
  answer slow = call(cloud, download("/a"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow.body, bytes);
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}

TEST_F(FakeCloud, RedirectsCarryLocationAndMetadata) {
  cloud.put_file("/d/a.txt", "0123456789");
  cloud.redirect_downloads(2);
  answer first = call(cloud, download("/d/a.txt"), "GET", {}, [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "2-"); });
  ASSERT_EQ(first.status, 302);
  std::string location = first.parsed.get_value("location");
  EXPECT_EQ(location.rfind("http://" + cloud.storage_host() + "/redirect/1/d/a.txt?", 0), 0u) << location;
  EXPECT_NE(cloud.storage_port(), cloud.https_port());
  Json::Value meta;
  std::string text = first.parsed.get_value("x-nimbo-metadata");
  ASSERT_TRUE(Json::Reader().parse(text, meta)) << text;
  EXPECT_EQ(meta["bytes"].asInt(), 10);
  EXPECT_FALSE(meta["is_dir"].asBool());
  EXPECT_EQ(meta["md5"].asString(), "781e5e245d69b566979b86e28d23f2c7");
  EXPECT_EQ(meta["sha1"].asString(), "87acec17cd9dcd20a716cc2cf67417b71c8a7016");

  answer second = call(cloud, location);
  ASSERT_EQ(second.status, 302);
  answer last = call(cloud, second.parsed.get_value("location"), "GET", {},
                     [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "2-"); });
  EXPECT_EQ(last.status, 206);
  EXPECT_EQ(last.body, "23456789");
}

TEST_F(FakeCloud, CertificateForAnotherHostFailsVerification) {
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

TEST_F(FakeCloud, TestsAddTheirOwnRoutes) {
  cloud.add_route("POST", "/2/custom/(\\w+)", [](const nimbo_test::api_request& r) {
    Json::Value v;
    v["name"] = r.groups[0];
    v["value"] = r.param("v");
    return nimbo_test::api_reply::json(v);
  });
  answer a = call(cloud, http("/2/custom/abc/"), "POST", "access_token=" + token + "&v=a%26b");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["name"].asString(), "abc");
  EXPECT_EQ(a.json()["value"].asString(), "a&b");
  nimbo_test::api_request seen = cloud.requests().back();
  EXPECT_EQ(seen.listener, "http");
  EXPECT_EQ(seen.path, "/2/custom/abc");
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
}

}  // namespace
