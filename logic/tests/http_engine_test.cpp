// The HTTP engine against the fake service over loopback, with the real frame
// thread delivering its messages.
//
// The packaged cpp-httplib is a compiled library built with these switches,
// which change the layout of its types: a test that includes it defines them
// alike.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "framework/path_util.h"
#include "logic/protocol/api_command.h"
#include "logic/tests/engine_fixture.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

using engine_test::EngineTest;
using engine_test::recording_handler;
using nimbo_test::wait_until;
namespace fs = std::filesystem;

// Upper bound for a single wait. Throttled and capped transfers need seconds of it: 2 MiB at the
// 512 KiB/s share of the split test takes about 4 s.
constexpr auto LONG_WAIT = std::chrono::seconds(20);

// Returns the position of the first event that starts with `prefix`, or events.size() when there
// is none. In an EXPECT_LT of two positions a missing left event therefore fails, as the size is
// never less than another result for the same list. A missing right event does not fail by itself.
size_t index_of(const std::vector<std::string>& events, const std::string& prefix) {
  // rfind with position 0 can match only at the very start, so "headers" does not match an event
  // that merely contains the word.
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].rfind(prefix, 0) == 0) return i;
  return events.size();
}

// Counts by the same prefix rule as index_of: "progress:" takes in the reports of any byte count.
size_t count_of(const std::vector<std::string>& events, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

// Makes text in which a misplaced block shows up. The letters step by 7 and shift by one more
// after every 1000 bytes, so the pattern repeats only after 26000: s[0] is 'a', s[1] is 'h', and
// s[1000] is (7000 + 1) % 26 = 7, again 'h'. A 64 KiB block written at its neighbour's place would
// not compare equal.
std::string big_text(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

TEST_F(EngineTest, GetIntoMemoryOverHttpAndHttps) {
  cloud.put_file("/a.txt", "hello");
  for (bool https : {false, true}) {
    // Without this the second round would still find the first round's request, and the check for
    // exactly one entry would fail.
    cloud.clear_requests();
    recording_handler h;
    aim(h, https, "GET", "/2/files/basic/a.txt");
    h.m_request.m_params["access_token"] = token;
    h.m_request.m_headers["User-Agent"] = "nimbo-test";
    h.m_request.m_headers["x-nimbo-device-uuid"] = "00-11-22-33-44-55";
    // Not every header set on the request goes out: this one must be absent at the service, while
    // the two above arrive unchanged.
    h.m_request.m_headers["X-Other"] = "dropped";
    send(h);
    ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT)) << https;
    auto ev = h.events();
    EXPECT_EQ(ev.back(), "response:200") << https;
    EXPECT_EQ(h.body(), "hello");
    EXPECT_LT(index_of(ev, "started"), index_of(ev, "request_header"));
    EXPECT_LT(index_of(ev, "request_sent"), index_of(ev, "headers"));
    EXPECT_LT(index_of(ev, "headers"), index_of(ev, "content_length:5"));
    EXPECT_LT(index_of(ev, "content_length:5"), index_of(ev, "done"));
    EXPECT_EQ(count_of(ev, "progress"), 0u);  // a body in memory reports none
    EXPECT_FALSE(h.off_frame_thread());
    EXPECT_FALSE(h.m_in_flight);
    auto log = cloud.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, https ? "https" : "http");
    EXPECT_EQ(log[0].param("access_token"), token);
    EXPECT_EQ(log[0].header("user-agent"), "nimbo-test");
    EXPECT_EQ(log[0].header("x-nimbo-device-uuid"), "00-11-22-33-44-55");
    EXPECT_EQ(log[0].header("x-other"), "");
  }
}

// An answer held in memory stops at its limit, counted decoded: a small gzip
// answer that would expand past it fails like a large plain one. A file
// download goes to disk and is not bound by it.
TEST_F(EngineTest, AnswersHeldInMemoryStopAtTheirLimitDecodedToo) {
  constexpr size_t LIMIT = 1024 * 1024;
  // The limit is changed while the engine is stopped, so the engine that serves the rows below
  // starts with it already in the settings.
  logic::multi_http_manager::stop_engine();
  settings.set_int("nimbo_logic", "max_answer_bytes", LIMIT);
  logic::multi_http_manager::start_engine();
  // Answers with exactly n bytes: two quotes and n - 2 letters. The subtraction is unsigned, so n
  // must be at least 2. One repeated letter compresses extremely well, which the gzip rows rely
  // on.
  cloud.add_route("GET", "/2/sized/(\\d+)", [](const nimbo_test::api_request& r) {
    nimbo_test::api_reply reply;
    size_t n = std::stoul(r.groups[0]);
    reply.body = "\"" + std::string(n - 2, 'a') + "\"";
    return reply;
  });
  cloud.put_file("/big.bin", big_text(3 * LIMIT));
  // The limit is inclusive: LIMIT bytes pass and one byte more fails. The error is 8000 plus
  // libcurl's code, here 63, CURLE_FILESIZE_EXCEEDED.
  const struct {
    size_t size;
    bool gzip;
    std::string end;
  } rows[] = {
      {LIMIT, false, "response:200"},
      {LIMIT + 1, false, "network_error:8063"},
      {LIMIT, true, "response:200"},
      {8 * LIMIT, true, "network_error:8063"},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(std::to_string(c.size) + (c.gzip ? " gzip" : ""));
    recording_handler h;
    aim(h, false, "GET", "/2/sized/" + std::to_string(c.size));
    h.m_request.m_params["access_token"] = token;
    h.m_request.m_gzip = c.gzip;
    send(h);
    ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
    EXPECT_EQ(h.events().back(), c.end);
    if (c.end == "response:200") {
      EXPECT_EQ(h.body().size(), c.size);
    }
    // Compressed on the wire: far less arrived than the limit.
    if (c.gzip) {
      // For the 8 MiB row this shows that the failure came from the decoded size: under 256 KiB
      // arrived, which alone would never reach the limit of 1 MiB.
      EXPECT_LT(h.m_bytes_received, LIMIT / 4);
    }
  }
  // Same engine and same limit, but with a target path set: 3 MiB, three times the limit, must
  // land whole on disk.
  recording_handler file;
  aim(file, false, "GET", "/2/files/basic/big.bin");
  file.m_request.m_params["access_token"] = token;
  fs::path target = tmp / "big.bin";
  file.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(file);
  ASSERT_TRUE(wait_until([&] { return file.finished(); }, LONG_WAIT));
  EXPECT_EQ(file.events().back(), "response:200");
  EXPECT_EQ(fs::file_size(target), 3 * LIMIT);
}

TEST_F(EngineTest, DownloadIntoAFileReportsLengthThenProgress) {
  // The extra 17 bytes keep the size off any round block boundary, so a lost or padded last piece
  // changes the result.
  const std::string bytes = big_text(3 * 1024 * 1024 + 17);
  cloud.put_file("/big.bin", bytes);
  cloud.set_throttle(4 * 1024 * 1024);  // several progress periods
  recording_handler h;
  aim(h, true, "GET", "/2/files/basic/big.bin");
  h.m_request.m_params["access_token"] = token;
  fs::path target = tmp / "big.bin";
  h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  auto ev = h.events();
  EXPECT_EQ(ev.back(), "response:200");
  EXPECT_EQ(h.body(), "");
  EXPECT_EQ(count_of(ev, "content_length:"), 1u);
  EXPECT_LT(index_of(ev, "headers"), index_of(ev, "content_length:" + std::to_string(bytes.size())));
  EXPECT_LT(index_of(ev, "content_length:"), index_of(ev, "progress:"));
  EXPECT_GE(count_of(ev, "progress:"), 2u);
  EXPECT_LE(count_of(ev, "progress:"), 12u);  // throttled to one per half second plus the last
  // The end of the list is fixed: a report of the full size, then "done", then the response. The
  // last report is due whatever the throttling held back before it.
  EXPECT_EQ(ev[ev.size() - 3], "progress:" + std::to_string(bytes.size()));
  EXPECT_EQ(ev[ev.size() - 2], "done");
  EXPECT_EQ(nimbo_test::read_file(target), bytes);
  EXPECT_FALSE(h.off_frame_thread());
}

TEST_F(EngineTest, DownloadWithOffsetAndRangeWritesIntoTheExistingFile) {
  cloud.put_file("/r.bin", "0123456789");
  fs::path target = tmp / "r.bin";
  nimbo_test::write_file(target, "abcde");
  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/r.bin");
  h.m_request.m_params["access_token"] = token;
  // The range chooses the bytes of the remote file, m_file_offset the place in the local one, and
  // they are set separately. With both at 5, "56789" is fetched and written behind the "abcde"
  // already there, giving "abcde56789". Opening the target must not truncate it.
  h.m_request.m_headers["Range"] = "5-";
  h.m_request.m_file_offset = 5;
  h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  EXPECT_EQ(h.events().back(), "response:206");
  EXPECT_EQ(nimbo_test::read_file(target), "abcde56789");
  // A file body asks for the bytes as they are.
  EXPECT_EQ(cloud.requests().back().header("accept-encoding"), "identity");

  // The whole file where the range was asked for: not a byte of it goes to
  // the range's place, nor is any reported as written.
  nimbo_test::write_file(target, "abcde");
  // The next download gets the complete file although it asks for a range. Written at offset 5 it
  // would give "abcde0123456789", so the engine has to notice before the first write.
  cloud.ignore_ranges(1);
  recording_handler whole;
  aim(whole, false, "GET", "/2/files/basic/r.bin");
  whole.m_request.m_params["access_token"] = token;
  whole.m_request.m_headers["Range"] = "5-";
  whole.m_request.m_file_offset = 5;
  whole.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(whole);
  ASSERT_TRUE(wait_until([&] { return whole.finished(); }, LONG_WAIT));
  // Transfer failures reach the handler as 8000 plus the libcurl code: CURLE_RANGE_ERROR is 33, so
  // the event is "network_error:8033".
  EXPECT_EQ(whole.events().back(), "network_error:" + std::to_string(8000 + CURLE_RANGE_ERROR));
  EXPECT_EQ(count_of(whole.events(), "progress"), 0u);
  EXPECT_EQ(nimbo_test::read_file(target), "abcde");
}

// A target path alone does not send the body to disk. The body of the 404 is kept in memory, where
// the caller can read the error text, and the target is not even created.
TEST_F(EngineTest, NotFoundDownloadKeepsTheBodyInMemoryAndWritesNoFile) {
  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/missing.bin");
  h.m_request.m_params["access_token"] = token;
  fs::path target = tmp / "missing.bin";
  h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  EXPECT_EQ(h.events().back(), "response:404");
  EXPECT_NE(h.body().find("not found"), std::string::npos) << h.body();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(count_of(h.events(), "progress"), 0u);
}

TEST_F(EngineTest, PutFromAFile) {
  const std::string bytes = big_text(700 * 1024);
  fs::path source = tmp / "up.bin";
  // The two leading bytes must not be uploaded. The request skips them with m_file_offset = 2, and
  // m_upload_size counts only what follows, not the whole file.
  nimbo_test::write_file(source, "XX" + bytes);
  for (bool https : {false, true}) {
    recording_handler h;
    aim(h, https, "PUT", "/2/files_put/basic/up.bin");
    h.m_request.m_params["access_token"] = token;
    h.m_request.m_params["overwrite"] = "true";
    h.m_request.m_upload_file_path = platform::utf8_to_utf16(source.string());
    h.m_request.m_file_offset = 2;
    h.m_request.m_upload_size = bytes.size();
    send(h);
    ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
    auto ev = h.events();
    EXPECT_EQ(ev.back(), "response:200") << h.body();
    EXPECT_EQ(cloud.read_file("/up.bin").value_or(""), bytes);
    // A position below ev.size() means that the event is there at all; here it is the report that
    // all 716800 bytes went out.
    EXPECT_LT(index_of(ev, "progress:" + std::to_string(bytes.size())), ev.size());
    EXPECT_LT(index_of(ev, "request_sent"), index_of(ev, "response:"));
    // Strictly greater, because the count takes in the request's headers as well as the body.
    EXPECT_GT(h.m_bytes_sent, bytes.size());
    auto log = cloud.requests();
    EXPECT_EQ(log.back().header("content-type"), "application/octet-stream");
    // Empties the remote file, so the https round cannot pass on the bytes that the http round
    // left there.
    cloud.put_file("/up.bin", "");
  }
}

TEST_F(EngineTest, PostFormWithValuesEncodedOnce) {
  // A command that supplies its fields through add_params; build_request then writes them into the
  // handler's request. The token is a member because a local struct cannot use the fixture's own.
  struct command : logic::api_command {
    void add_params() override {
      add_param("access_token", token);
      add_param("path", "/new dir&x=1");
      add_param("root", "basic");
    }
    std::string token;
  } request;
  request.token = token;
  recording_handler h;
  aim(h, false, "POST", "/2/fileops/create_folder");
  h.m_request.m_headers["Content-type"] = "application/x-www-form-urlencoded";
  request.build_request(h.m_request);
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  EXPECT_EQ(h.events().back(), "response:200") << h.body();
  EXPECT_TRUE(cloud.entry("/new dir&x=1").isObject());
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].param("path"), "/new dir&x=1");
  // The path holds a space, '&' and '='. Left unencoded, "&x=1" would arrive as a parameter of its
  // own; encoded twice, the path above would arrive with percent signs in it.
  EXPECT_FALSE(log[0].has_param("x"));
}

TEST_F(EngineTest, MissingUploadFileGivesTheReadErrorThenANetworkCode) {
  recording_handler h;
  aim(h, false, "PUT", "/2/files_put/basic/none.bin");
  h.m_request.m_params["access_token"] = token;
  h.m_request.m_upload_file_path = platform::utf8_to_utf16((tmp / "absent.bin").string());
  // The size is given as if the file existed, so the failure can only come from opening or reading
  // it.
  h.m_request.m_upload_size = 10;
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  auto ev = h.events();
  EXPECT_EQ(ev.back(), "network_error:" + std::to_string(8000 + CURLE_READ_ERROR));
  // The handler first hears of the local cause, with 2 as the system's code for a file not found,
  // and only then of the failed transfer, 8000 + 26.
  EXPECT_LT(index_of(ev, "read_error:2"), index_of(ev, "network_error:"));
  EXPECT_FALSE(h.m_in_flight);
}

TEST_F(EngineTest, DownloadTargetHeldWithoutWriteSharingGivesTheWriteError) {
  cloud.put_file("/held.bin", "0123456789");
  fs::path target = tmp / "held.bin";
  nimbo_test::write_file(target, "");
  // Another user of the file in this process lets others read it only.
  int32_t error = 0;
  // This handle has to stay open until the download has ended, since it is what makes the engine's
  // own open for writing fail.
  platform::file_handle other = framework::open_file(
      framework::OPEN_FLAG_OPEN_EXISTING | framework::OPEN_FLAG_READ | framework::OPEN_FLAG_DENY_WRITE,
      platform::utf8_to_utf16(target.string()), nullptr, &error);
  ASSERT_GT(other, 0);
  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/held.bin");
  h.m_request.m_params["access_token"] = token;
  h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  auto ev = h.events();
  EXPECT_EQ(ev.back(), "network_error:" + std::to_string(8000 + CURLE_WRITE_ERROR));
  // 32 is the Windows code for a sharing violation. As with a read error, the cause comes before
  // the network code, here 8000 + 23.
  EXPECT_LT(index_of(ev, "write_error:32"), index_of(ev, "network_error:"));
  platform::close_file(other);
  EXPECT_EQ(nimbo_test::read_file(target), "");
}

TEST_F(EngineTest, CertificatesAreChecked) {
  cloud.put_file("/a.txt", "hello");
  uint16_t other = cloud.add_https_listener({"other.example"});
  recording_handler wrong_name;
  aim(wrong_name, true, "GET", "/2/files/basic/a.txt");
  // Set after aim, which has already filled in the usual host; the other order would lose this
  // port.
  wrong_name.m_request.m_host = "127.0.0.1:" + std::to_string(other);
  wrong_name.m_request.m_params["access_token"] = token;
  send(wrong_name);
  ASSERT_TRUE(wait_until([&] { return wrong_name.finished(); }, LONG_WAIT));
  EXPECT_EQ(wrong_name.events().back(), "network_error:" + std::to_string(8000 + CURLE_PEER_FAILED_VERIFICATION));

  // Without the test CA the system's roots do not know the service.
  logic::multi_http_manager::stop_engine();
  settings.erase("init_setting", "ca_file");
  logic::multi_http_manager::start_engine();
  recording_handler unknown_ca;
  aim(unknown_ca, true, "GET", "/2/files/basic/a.txt");
  unknown_ca.m_request.m_params["access_token"] = token;
  send(unknown_ca);
  ASSERT_TRUE(wait_until([&] { return unknown_ca.finished(); }, LONG_WAIT));
  EXPECT_EQ(unknown_ca.events().back(), "network_error:" + std::to_string(8000 + CURLE_PEER_FAILED_VERIFICATION));
  // Both attempts failed in the TLS handshake, before any HTTP was sent. The access token in their
  // parameters thus never reached a listener.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(EngineTest, RedirectToAnotherPortKeepsItsPortAndScheme) {
  cloud.put_file("/docs/a b.txt", "moved");
  cloud.redirect_downloads(1);
  recording_handler h;
  aim(h, true, "GET", "/2/files/basic/docs/a%20b.txt");
  h.m_request.m_params["access_token"] = token;
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  // The engine does not follow a redirect itself. The 302 comes back as an ordinary answer, and
  // the caller reads the location, aims the handler at it and sends again.
  ASSERT_EQ(h.events().back(), "response:302");
  logic::httpresponse_header parsed;
  ASSERT_TRUE(parsed.parse(h.header_text()));
  std::string location = parsed.get_value("location");
  ASSERT_TRUE(h.aim_at_url(location)) << location;
  EXPECT_TRUE(h.m_https);
  EXPECT_EQ(h.m_request.m_port, cloud.storage_https_port());
  // Drops the access token, which was meant for the first service. What is set from here on is
  // added to the query that the location brings.
  h.m_request.m_params.clear();
  h.m_request.m_params["extra"] = "1";  // joins the location's own query
  send(h);
  // Waits for the 200 by name, because the first exchange has already left a finished 302 in this
  // handler's events.
  ASSERT_TRUE(wait_until([&] { return h.events().back() == "response:200"; }, LONG_WAIT));
  EXPECT_EQ(h.body(), "moved");
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].listener, "storage-https");
  EXPECT_EQ(log[1].param("sig"), "fake");
  EXPECT_EQ(log[1].param("extra"), "1");
}

TEST_F(EngineTest, AimAtUrlRefusesWhatIsNoHttpUrl) {
  recording_handler h;
  // In turn: another scheme, no host, user information, a port above 65535, and a port with a
  // letter in it.
  for (const char* bad : {"ftp://x/y", "http://", "http://user@host/", "https://h:99999/", "http://h:8a/"})
    EXPECT_FALSE(h.aim_at_url(bad)) << bad;
  // Without a path the query follows the host directly. A "/" is put before it, and the port falls
  // back to the 443 of https.
  ASSERT_TRUE(h.aim_at_url("https://storage.example?x=1"));
  EXPECT_TRUE(h.m_https);
  EXPECT_EQ(h.m_request.m_host, "storage.example");
  EXPECT_EQ(h.m_request.m_port, 443);
  EXPECT_EQ(h.m_request.m_path, "/?x=1");
}

TEST_F(EngineTest, CancelWhilePendingAndASecondSendReplaceTheFirst) {
  cloud.put_file("/a.txt", "A");
  cloud.put_file("/b.txt", "B");
  // With the worker stopped nothing is taken up, so the cancel and the second send are sure to
  // meet requests that are still pending.
  engine()->stop_worker();  // requests stay pending
  recording_handler cancelled, replaced;
  aim(cancelled, false, "GET", "/2/files/basic/a.txt");
  cancelled.m_request.m_params["access_token"] = token;
  send(cancelled);
  on_frame([&] { engine()->cancel_request(&cancelled); });
  EXPECT_FALSE(cancelled.m_in_flight);
  aim(replaced, false, "GET", "/2/files/basic/a.txt");
  replaced.m_request.m_params["access_token"] = token;
  send(replaced);
  // The same handler is sent again with another path while its first request waits. Only the later
  // one may run: one "started", body "B", and a single entry in the service's log.
  replaced.m_request.m_path = "/2/files/basic/b.txt";
  send(replaced);
  engine()->start();
  ASSERT_TRUE(wait_until([&] { return replaced.finished(); }, LONG_WAIT));
  EXPECT_EQ(replaced.body(), "B");
  EXPECT_EQ(count_of(replaced.events(), "started"), 1u);
  EXPECT_TRUE(cancelled.events().empty());
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/2/files/basic/b.txt");
}

TEST_F(EngineTest, CancelWhileRunningStopsEveryMessage) {
  cloud.put_file("/slow.bin", big_text(2 * 1024 * 1024));
  cloud.put_file("/a.txt", "A");
  cloud.set_throttle(256 * 1024);
  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/slow.bin");
  h.m_request.m_params["access_token"] = token;
  h.m_request.m_upload_file_path = platform::utf8_to_utf16((tmp / "slow.bin").string());
  send(h);
  // Progress proves that the transfer is running and writing its file. At this throttle most of
  // the 2 MiB is still to come when the cancel arrives.
  ASSERT_TRUE(wait_until([&] { return h.has("progress:"); }, LONG_WAIT));
  size_t seen = 0;
  // Cancel and count share one call on the frame thread, the thread that delivers messages, so
  // none can arrive between the two and spoil `seen`.
  on_frame([&] {
    engine()->cancel_request(&h);
    seen = h.events().size();
  });
  cloud.set_throttle(0);
  // A later exchange of another handler completes; the cancelled one hears nothing more.
  recording_handler other;
  aim(other, false, "GET", "/2/files/basic/a.txt");
  other.m_request.m_params["access_token"] = token;
  send(other);
  ASSERT_TRUE(wait_until([&] { return other.finished(); }, LONG_WAIT));
  EXPECT_EQ(other.body(), "A");
  // One more turn on the frame thread before the counts are compared, which gives a late message a
  // chance to show.
  on_frame([] {});
  EXPECT_EQ(h.events().size(), seen);
  EXPECT_FALSE(h.finished());
  EXPECT_FALSE(h.m_in_flight);
}

TEST_F(EngineTest, AHandlerDeletedWhileRunningIsNeverCalled) {
  cloud.put_file("/slow.bin", big_text(1024 * 1024));
  cloud.set_throttle(256 * 1024);
  // On the heap, so that it can be deleted in mid-transfer while the engine still works on its
  // request.
  auto* h = new recording_handler();
  aim(*h, false, "GET", "/2/files/basic/slow.bin");
  h->m_request.m_params["access_token"] = token;
  send(*h);
  // This body stays in memory and reports no progress, so the length is the sign that the answer
  // has begun.
  ASSERT_TRUE(wait_until([&] { return h->has("content_length:"); }, LONG_WAIT));
  destroy(h);  // ASan reports any later call
  cloud.set_throttle(0);
  // A whole further exchange gives the engine time to finish with the deleted handler's transfer;
  // a stray call would fall within it.
  recording_handler other;
  cloud.put_file("/a.txt", "A");
  aim(other, false, "GET", "/2/files/basic/a.txt");
  other.m_request.m_params["access_token"] = token;
  send(other);
  ASSERT_TRUE(wait_until([&] { return other.finished(); }, LONG_WAIT));
}

TEST_F(EngineTest, AFailedMultiCallFailsTheRunningRequestsAndServingGoesOn) {
  cloud.put_file("/slow.bin", big_text(1024 * 1024));
  cloud.put_file("/a.txt", "A");
  cloud.set_throttle(128 * 1024);
  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/slow.bin");
  h.m_request.m_params["access_token"] = token;
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.has("content_length:"); }, LONG_WAIT));
  // Makes the engine's multi call fail while a transfer runs. That transfer must end with an
  // error, CURLE_FAILED_INIT as 8002, rather than hang, and the next request must be served
  // normally.
  engine()->inject_multi_failure();
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  EXPECT_EQ(h.events().back(), "network_error:" + std::to_string(8000 + CURLE_FAILED_INIT));
  cloud.set_throttle(0);
  recording_handler next;
  aim(next, true, "GET", "/2/files/basic/a.txt");
  next.m_request.m_params["access_token"] = token;
  send(next);
  ASSERT_TRUE(wait_until([&] { return next.finished(); }, LONG_WAIT));
  EXPECT_EQ(next.events().back(), "response:200");
}

// Rates on a shared, sanitised build: generous bounds that a missing or
// mis-split cap still breaks (a lost cap runs many times over it, a share
// not split runs at the whole cap).
constexpr double RATE_TOLERANCE = 0.25;
// At a cap of 512 KiB/s about 819 KiB arrive in one window, so single blocks weigh little against
// the tolerance.
constexpr auto RATE_WINDOW = std::chrono::milliseconds(1600);

// The engine writes a download to its file as the bytes arrive.
uint64_t size_on_disk(const fs::path& p) {
  // The error_code overload does not throw. A file not created yet counts as 0; the failure value
  // of file_size, the largest integer, must not get into the rates.
  std::error_code ec;
  const uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Bytes per second by which each file grows over `window`.
std::vector<double> growth_rates(const std::vector<fs::path>& files, std::chrono::milliseconds window) {
  // All sizes are taken before the clock starts. The later subtraction is unsigned, so the files
  // may only grow while they are measured.
  std::vector<uint64_t> before;
  for (const auto& f : files) before.push_back(size_on_disk(f));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  std::vector<double> rates;
  // Divides by the time up to this file's own look, not by `window`: the sleep may run over, and
  // later files are read a little later.
  for (size_t i = 0; i < files.size(); ++i)
    rates.push_back(static_cast<double>(size_on_disk(files[i]) - before[i]) / seconds_since(start));
  return rates;
}

TEST_F(EngineTest, ASpeedCapHoldsTheRateUntilItIsLifted) {
  constexpr double CAP = 512 * 1024;
  const std::string bytes = big_text(6 * 1024 * 1024);
  cloud.put_file("/capped.bin", bytes);
  const fs::path target = tmp / "capped.bin";
  // The first argument caps downloads in bytes per second, and 0 means no cap. It is set before
  // the send, so the transfer has no uncapped start.
  on_frame([&] { engine()->set_speed_limit(static_cast<uint32_t>(CAP), 0); });
  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/capped.bin");
  h.m_request.m_params["access_token"] = token;
  h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.has("progress:"); }, LONG_WAIT));
  const double capped = growth_rates({target}, RATE_WINDOW)[0];
  // Accepts 384 to 640 KiB/s. Being too slow fails as well as being too fast.
  EXPECT_NEAR(capped, CAP, CAP * RATE_TOLERANCE);

  // Counted before the lift: once lifted, the rest may land before any look.
  const uint64_t left = bytes.size() - size_on_disk(target);
  ASSERT_GT(left, bytes.size() / 2);  // enough left to time the lifted phase
  const auto lifted_at = std::chrono::steady_clock::now();
  on_frame([&] { engine()->set_speed_limit(0, 0); });
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  const double lifted = static_cast<double>(left) / seconds_since(lifted_at);
  // More than 1.5 MiB/s. With 5 MiB left that means under about 3.3 s, where the old cap would
  // have taken 10 s.
  EXPECT_GT(lifted, 3 * CAP);
  EXPECT_EQ(h.events().back(), "response:200");
  EXPECT_EQ(nimbo_test::read_file(target), bytes);
}

// Each file grows by an even share of `total` over one window, and the shares
// add up to it.
void expect_even_split(const std::vector<fs::path>& files, double total, const std::string& phase) {
  const std::vector<double> rates = growth_rates(files, RATE_WINDOW);
  // With 1536 KiB/s over three files the share is 512, and 384 to 640 pass; over two it is 768,
  // and 576 to 960 pass. The sum is checked too, as several shares could each be low within their
  // tolerance and together miss the cap.
  const double share = total / static_cast<double>(files.size());
  double sum = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_NEAR(rates[i], share, share * RATE_TOLERANCE) << phase << ": " << files[i].filename();
    sum += rates[i];
  }
  EXPECT_NEAR(sum, total, total * RATE_TOLERANCE) << phase;
}

TEST_F(EngineTest, ASpeedCapIsSplitOverTheRunningDownloadsAndSplitAgainWhenOneEnds) {
  constexpr double CAP = 1536 * 1024;
  // The sizes follow from the cap. At 512 KiB/s each, 2 MiB last about 4 s, well past the 0.3 s of
  // settling and the 1.6 s window. The second file then has about 2.5 MiB left, which at 768 KiB/s
  // last some 3.3 s, again longer than settling and window together.
  constexpr uint64_t MIB = 1024 * 1024;
  // The smallest ends after the first window; the others outlast the second.
  const uint64_t sizes[3] = {2 * MIB, 9 * MIB / 2, 6 * MIB};
  on_frame([&] { engine()->set_speed_limit(static_cast<uint32_t>(CAP), 0); });
  recording_handler h[3];
  std::vector<std::string> bytes;
  std::vector<fs::path> targets;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "/split" + std::to_string(i) + ".bin";
    bytes.push_back(big_text(sizes[i]));
    cloud.put_file(name, bytes.back());
    targets.push_back(tmp / name.substr(1));
    aim(h[i], false, "GET", "/2/files/basic" + name);
    h[i].m_request.m_params["access_token"] = token;
    h[i].m_request.m_upload_file_path = platform::utf8_to_utf16(targets.back().string());
  }
  // All made first, then started together: making the files takes long on a
  // sanitized build, and the first would run alone at the whole cap meanwhile.
  for (auto& one : h) send(one);
  // All three must be receiving before the measurement, or a file not yet growing would count as a
  // share of nothing.
  ASSERT_TRUE(wait_until([&] { return std::all_of(h, h + 3, [](auto& x) { return x.has("progress:"); }); },
                         LONG_WAIT));
  // The first one ran alone for a moment at the whole cap; let the split settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expect_even_split(targets, CAP, "three running");
  // Checked after the window: a download that ended inside it would have stopped growing and made
  // the measured rates meaningless.
  ASSERT_FALSE(h[0].finished()) << "the smallest ended before its share was measured";

  ASSERT_TRUE(wait_until([&] { return h[0].finished(); }, LONG_WAIT));
  EXPECT_EQ(h[0].events().back(), "response:200");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expect_even_split({targets[1], targets[2]}, CAP, "two running");
  ASSERT_FALSE(h[1].finished() || h[2].finished()) << "a download ended inside the window";

  on_frame([&] { engine()->set_speed_limit(0, 0); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_until([&] { return h[i].finished(); }, LONG_WAIT)) << i;
    EXPECT_EQ(h[i].events().back(), "response:200") << i;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes each, on a
    // mismatch.
    EXPECT_TRUE(nimbo_test::read_file(targets[i]) == bytes[i]) << i;
  }
}

TEST_F(EngineTest, AGetWithoutParametersEndsInSlashQuestionMark) {
  cloud.add_route("GET", "/2/echo", [](const nimbo_test::api_request& r) {
    Json::Value v(Json::objectValue);
    // A plain size_t can match several Json::Value constructors equally well on some platforms;
    // the cast picks one.
    v["n"] = static_cast<Json::UInt64>(r.params.size());
    return nimbo_test::api_reply::json(v);
  }, false);
  recording_handler h;
  aim(h, false, "GET", "/2/echo?");
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }, LONG_WAIT));
  EXPECT_EQ(h.events().back(), "response:200");
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  // The bare question mark must neither stay in the path nor turn into a parameter with an empty
  // name.
  EXPECT_EQ(log[0].path, "/2/echo");
  EXPECT_TRUE(log[0].params.empty());
}

// The fake service always sends a length; this server answers in chunks.
TEST_F(EngineTest, AChunkedAnswerWithoutALengthDownloadsWholeIntoTheFile) {
  // 48 full chunks and one of 17 bytes, 49 in all. At 20 ms each the answer takes about 0.98 s.
  constexpr size_t CHUNK = 64 * 1024;
  const std::string bytes = big_text(48 * CHUNK + 17);
  httplib::Server server;
  server.Get(R"(/2/files/basic/chunked\.bin/?)", [&](const httplib::Request&, httplib::Response& res) {
    // Called again and again with the number of bytes already sent, until it calls done(). It
    // reads `bytes` by reference, so the server has to be stopped and its thread joined before the
    // test returns.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes.size()) {
        sink.done();
        return true;
      }
      // Spread over about a second: several progress periods.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write(bytes.data() + offset, std::min(CHUNK, bytes.size() - offset));
    });
  });
  server.set_keep_alive_max_count(1);  // else stop() waits out the idle connection
  // Bound before the thread starts, so the port is known and the request below need not wait for
  // the serving loop.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  recording_handler h;
  aim(h, false, "GET", "/2/files/basic/chunked.bin");
  h.m_request.m_host = "127.0.0.1:" + std::to_string(port);
  const fs::path target = tmp / "chunked.bin";
  h.m_request.m_upload_file_path = platform::utf8_to_utf16(target.string());
  send(h);
  // Kept in a variable and asserted only after the join. A failing ASSERT returns at once, and
  // destroying a thread that is still joinable ends the whole program.
  const bool finished = wait_until([&] { return h.finished(); }, LONG_WAIT);
  server.stop();
  serving.join();
  ASSERT_TRUE(finished);

  auto ev = h.events();
  EXPECT_EQ(ev.back(), "response:200");
  std::string headers = h.header_text();
  // Header names may come in any case, so the text is lowered before the search. The unsigned char
  // parameter matters: tolower is undefined for negative values.
  std::transform(headers.begin(), headers.end(), headers.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(headers.find("transfer-encoding: chunked"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("content-length"), std::string::npos) << headers;
  EXPECT_EQ(count_of(ev, "content_length:"), 1u);
  EXPECT_LT(index_of(ev, "content_length:-1"), ev.size());  // unknown
  // Without an announced length the end is still reported exactly: the final count is the 3145745
  // bytes that really came.
  EXPECT_EQ(ev[ev.size() - 3], "progress:" + std::to_string(bytes.size()));
  EXPECT_EQ(ev[ev.size() - 2], "done");
  // Throttled as with a known length, not one report per chunk.
  EXPECT_LE(count_of(ev, "progress:"), 8u);
  EXPECT_TRUE(nimbo_test::read_file(target) == bytes);
  EXPECT_EQ(h.body(), "");
}

}  // namespace
