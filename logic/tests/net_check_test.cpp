// The network check as the client drives it: through the real host against
// the fake service, with a fake ping program found through the settings, so
// that no real network is touched. Also its record format, the ping's
// argument vector and the report upload.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "logic/debug/debug_dispatcher.h"
#include "logic/debug/detect_content_mgr.h"
#include "logic/debug/run_ping.h"
#include "logic/protocol/cmd_detect_report.h"
#include "logic/tests/logic_host_fixture.h"

namespace {

namespace fs = std::filesystem;
using logic_test::LogicInHost;
using nimbo_test::wait_until;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A ping that answers like the Linux one and logs its arguments.
fs::path write_fake_ping(const fs::path& folder, const fs::path& log) {
  fs::create_directories(folder);
  fs::path script = folder / "fakeping";
  // Each argument is logged in brackets and each call ends its line, so the log shows exactly how
  // the arguments were split and how often the program ran. The host is $4 because "-n", "-c" and
  // "1" come before it.
  nimbo_test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + log.string() +
                                     "'\necho >> '" + log.string() + "'\necho \"PING $4 ($4) 56(84) bytes of data.\"\n"
                                     "echo \"64 bytes from $4: icmp_seq=1 ttl=64 time=0.01 ms\"\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The records of a report: (operate type, status, custom error code).
std::vector<std::string> records_of(const std::string& report) {
  // A record is added when its custom_err_code line is met, so operate_type and status_code must
  // come earlier in the record. The substr offsets are the lengths of the labels with their colon
  // and space: 14, 13 and 17.
  std::vector<std::string> out;
  std::istringstream in(report);
  std::string line, type, status;
  while (std::getline(in, line)) {
    if (line.rfind("operate_type: ", 0) == 0) type = line.substr(14);
    if (line.rfind("status_code: ", 0) == 0) status = line.substr(13);
    if (line.rfind("custom_err_code: ", 0) == 0) out.push_back(type + " " + status + " " + line.substr(17));
  }
  return out;
}

class NetCheck : public LogicInHost {
 protected:
  // The base class and the members below are ready by now, so root and ping_log can be used. The
  // ping program is set before the host starts in SetUp.
  NetCheck() {
    ping = write_fake_ping(root / "bin", ping_log);
    set_string("debug_setting", "ping_program", ping.string());
  }
  void SetUp() override {
    // Written in SetUp and not in the constructor, so that a derived fixture's constructor can
    // still change the two hosts. The temporary stream closes at the end of the statement, so the
    // file is complete before start() runs.
    std::ofstream(install / "nimbo_install.ini", std::ios::app)
        << "diagnosis_host=" << diagnosis_host << "\noauth_host=" << oauth_host << "\n";
    start();
    set_user_folder();
    token = log_in();
  }
  // The report of the finished check.
  std::string run_check() {
    EXPECT_EQ(logic->StartNetCheck(), 1);
    // Waits for one event in total, so a test that runs a second check has to clear the sink in
    // between.
    EXPECT_TRUE(events_reach(1, seconds(60)));
    std::vector<std::string> r = results();
    // The first event must be the check's result; anything else gives an empty report, and the
    // comparisons in the test fail. The prefix cut off is 9 characters long.
    if (r.empty() || r[0].rfind("netcheck ", 0) != 0) return {};
    return r[0].substr(9);
  }
  std::vector<fs::path> local_test_files() {
    std::vector<fs::path> out;
    for (const char16_t* name : {logic::DOWNLOAD_TEST_FILE_1, logic::DOWNLOAD_TEST_FILE_2,
                                 logic::UPLOAD_TEST_FILE_1, logic::UPLOAD_TEST_FILE_2, u"net_detect_pc"}) {
      fs::path p = install / platform::utf16_to_utf8(name);
      if (fs::exists(p)) out.push_back(p);
    }
    return out;
  }
  // Both cloud files must be absent; read_file converts to false when there is none.
  bool cloud_test_files_gone() {
    return !cloud.read_file(platform::utf16_to_utf8(logic::CLOUD_TEST_FILE_1)) &&
           !cloud.read_file(platform::utf16_to_utf8(logic::CLOUD_TEST_FILE_2));
  }

  fs::path ping_log = root / "ping.log";
  fs::path ping;
  std::string diagnosis_host = cloud.diagnosis_host();
  std::string oauth_host = cloud.https_host();
  std::string token;
};

TEST_F(NetCheck, RunsEveryStepRecordsEachExchangeAndLeavesNothingBehind) {
  // The account information times out; the other steps answer.
  set_int("command_setting", "file_info_timeout", 300);
  // Answers after 1500 ms against the 300 ms time-out, so the step ends without a status and is
  // recorded as "0 5".
  cloud.add_route("GET", "/2/account/info", [](const nimbo_test::api_request&) {
    std::this_thread::sleep_for(milliseconds(1500));
    return nimbo_test::api_reply::json(Json::Value(Json::objectValue));
  });
  // Gives a ping started too early the time to leave its log before the check begins.
  std::this_thread::sleep_for(milliseconds(1200));
  EXPECT_FALSE(fs::exists(ping_log)) << "a ping ran before any check";

  std::string report = run_check();
  // Order matters as well as content. The failed first step does not stop the rest. The three
  // download records are two requests to check_download.php and one to check_download.bin, with
  // the 302 in the middle.
  EXPECT_EQ(records_of(report), (std::vector<std::string>{
                                    "[get_info] 0 5",
                                    "[upload_simple] 200 0",
                                    "[download] 200 0",
                                    "[download] 302 0",
                                    "[download] 200 0",
                                    "[upload_init] 200 0",
                                    "[upload_part] 200 0",
                                    "[upload_complete] 200 0",
                                    "[login] 200 0",
                                }));
  EXPECT_EQ(report.find(token), std::string::npos) << "the report holds the access token";
  EXPECT_EQ(report.find("\r\n"), std::string::npos);
  EXPECT_EQ(count_of(report, "access_token=***"), 2u);  // the form posts carry it in their bodies
  // All nine records carry the ping's answer although the program ran once: the hosts differ only
  // by port, and the port is not part of the ping's target.
  EXPECT_EQ(count_of(report, "64 bytes from 127.0.0.1: icmp_seq=1"), 9u);
  EXPECT_NE(report.find("request_uri: /perf/check_download.php?method=cdn"), std::string::npos);
  EXPECT_NE(report.find("request_uri: /perf/cdn/check_download.bin"), std::string::npos);
  EXPECT_NE(report.find("request_uri: /oauth2/authorize"), std::string::npos);
  // One ping per host and check, each an argument vector of its own.
  EXPECT_EQ(nimbo_test::read_file(ping_log), "[-n][-c][1][127.0.0.1]\n");

  EXPECT_EQ(requests_to("/perf/check_download.php").size(), 2u);
  auto page = requests_to("/oauth2/authorize");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].listener, "https");
  EXPECT_EQ(page[0].param("display"), "oru");
  // The files may still be there when the result arrives, so their removal is polled for and not
  // checked at once.
  EXPECT_TRUE(wait_until([&] { return local_test_files().empty(); }, seconds(5)));
  EXPECT_TRUE(wait_until([&] { return cloud_test_files_gone(); }, seconds(10)));
  // One delete for the simple upload's file and one for the multipart upload's.
  EXPECT_EQ(requests_to("/2/fileops/delete").size(), 2u);
  EXPECT_EQ(results().size(), 1u);
}

TEST_F(NetCheck, ASecondCheckStartsAfresh) {
  std::string first = run_check();
  // Otherwise the first result would satisfy the wait in run_check at once, and its report would
  // be read a second time.
  sink.clear();
  std::string second = run_check();
  // Only the number of records is compared, since the request times in the text differ from run to
  // run.
  EXPECT_EQ(records_of(first).size(), records_of(second).size());
  // The cloud name begins with a slash and the prefix already ends with one, so substr(1) drops
  // it.
  auto puts = requests_to("/2/files_put/basic/" + platform::utf16_to_utf8(logic::CLOUD_TEST_FILE_1).substr(1));
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_NE(puts[0].body.substr(0, 38), puts[1].body.substr(0, 38)) << "test files carry a fresh GUID";
  EXPECT_EQ(puts[0].body.size(), 2048000u);
}

class NetCheckUnreachable : public NetCheck {
 protected:
  NetCheckUnreachable() {
    const std::string closed = "127.0.0.1:1";
    // This runs after NetCheck's constructor and before SetUp, which then writes the changed hosts
    // to the ini file.
    diagnosis_host = oauth_host = closed;
    set_string("syncmgr", "syncmgr_conn_server", closed);
    // The upload and storage hosts too.
    std::string ini = nimbo_test::read_file(install / "nimbo_install.ini");
    for (std::string key : {"upload_host=", "storage_host="}) {
      // Points just past the key; the text up to the end of the line is replaced. Both keys must
      // already be in the file, each on a line of its own.
      size_t at = ini.find(key) + key.size();
      ini.replace(at, ini.find('\n', at) - at, closed);
    }
    nimbo_test::write_file(install / "nimbo_install.ini", ini);
  }
};

TEST_F(NetCheckUnreachable, StillRunsEveryStepAndRecordsTheNetworkCode) {
  // Setting up may have sent requests of its own; from here on the log holds only what the check
  // sends.
  cloud.clear_requests();
  std::string report = run_check();
  // Every exchange that ended, each without a status; the multipart probe
  // ends with its init.
  EXPECT_EQ(records_of(report), (std::vector<std::string>{"[get_info] 0 8007", "[upload_simple] 0 8007",
                                                         "[download] 0 8007", "[download] 0 8007",
                                                         "[upload_init] 0 8007", "[login] 0 8007"}));
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(NetCheck, AStopDuringTheDownloadEndsSilentlyAndRemovesTheFiles) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The path is a pattern, hence the escaped dot. The handler uses this test's locals by
  // reference, so it is let go at the end before they disappear.
  cloud.add_route(
      "GET", "/perf/check_download\\.php",
      [&](const nimbo_test::api_request&) {
        std::unique_lock lock(m);
        cv.wait_for(lock, seconds(20), [&] { return release; });
        return nimbo_test::api_reply::file(std::string(1000, 'x'));
      },
      false);
  ASSERT_EQ(logic->StartNetCheck(), 1);
  // The stop must come while the download is waiting, so the request has to reach the service
  // first.
  ASSERT_TRUE(wait_until([&] { return !requests_to("/perf/check_download.php").empty(); }, seconds(30)));
  ASSERT_EQ(logic->StopNetCheck(), 1);
  // `release` is still false, so the files have to go while the download's answer is held back.
  EXPECT_TRUE(wait_until([&] { return local_test_files().empty(); }, seconds(5)));
  EXPECT_TRUE(wait_until([&] { return cloud_test_files_gone(); }, seconds(10)));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Watches for 2.5 s after the answer is let go: a late answer must not bring a result for a
  // stopped check.
  EXPECT_FALSE(wait_until([&] { return !results().empty(); }, milliseconds(2500)));
  EXPECT_EQ(requests_to("/2/fileops/delete").size(), 1u);  // only the simple upload had run
  EXPECT_TRUE(requests_to("/2/multipart/init").empty());
}

TEST_F(NetCheck, AReportIsUploadedAndItsFileRemoved) {
  const std::u16string text = u"operate_type: [get_info]\n云帆\n";
  // The Chinese characters show the conversion: the client passes UTF-16 and the body must be the
  // same text in UTF-8.
  ASSERT_EQ(logic->UploadDetectReport(5, text.c_str()), 1);
  ASSERT_TRUE(wait_until([&] { return !requests_to("/2/report/detect").empty(); }, seconds(10)));
  auto sent = requests_to("/2/report/detect");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].body, platform::utf16_to_utf8(text));
  EXPECT_EQ(sent[0].param("access_token"), token);
  // Counts files by the start of their name, adding 1 for each match, so the rest of the name does
  // not matter.
  auto report_files = [&] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(install)) n += e.path().filename().string().rfind("detect_report_pc_", 0) == 0;
    return n;
  };
  EXPECT_TRUE(wait_until([&] { return report_files() == 0; }, seconds(5)));
  // Refused or not, the client hears nothing of it.
  cloud.fail_next(1, 500, "", "/2/report/detect");
  ASSERT_EQ(logic->UploadDetectReport(6, text.c_str()), 1);
  ASSERT_TRUE(wait_until([&] { return requests_to("/2/report/detect").size() == 2; }, seconds(10)));
  EXPECT_TRUE(wait_until([&] { return report_files() == 0; }, seconds(5)));
  EXPECT_TRUE(results().empty());
}

TEST(DetectRecord, FormatsExactlyAndHidesCredentials) {
  logic::detect_content_mgr r;
  r.init("[get_info]", "127.0.0.1:443", "/2/account/info", "GET");
  // The host given here replaces the one from init, so the record names the address the request
  // really went to.
  r.set_request("127.0.0.1:8443", "GET /2/account/info/?access_token=s3cret&u4gdb2n=7 HTTP/1.1\r\nHost: h\r\n");
  r.set_response(200, "HTTP/1.1 200 OK\r\nLocation: /cb?code=abc&state=1\r\n", R"({"uid":"1"})");
  r.m_request_timeline = "2013-5-7 3:4:5 GTM";
  r.m_ping_result = "64 bytes";
  r.m_custom_error_code = -1;
  EXPECT_EQ(r.m_host, "127.0.0.1:8443");
  // The header and the response are both masked, while u4gdb2n and state keep their values. The
  // masking happens in the output and needs no change by the caller.
  EXPECT_EQ(r.format(),
            "----------------------------------\r\n"
            "operate_type: [get_info]\r\n"
            "request_uri: /2/account/info\r\n"
            "request_method: GET\r\n"
            "request_timeline: 2013-5-7 3:4:5 GTM\r\n"
            "status_code: 200\r\n"
            "custom_err_code: -1\r\n"
            "ping_result: \r\n64 bytes\r\n"
            "request_header: \r\nGET /2/account/info/?access_token=***&u4gdb2n=7 HTTP/1.1\r\nHost: h\r\n\r\n"
            "response: \r\nHTTP/1.1 200 OK\r\nLocation: /cb?code=***&state=1\r\n\r\n{\"uid\":\"1\"}\r\n\r\n");
  // Clears what belongs to one exchange but keeps the operate type, so a record can be used again
  // for the same step.
  r.reset();
  EXPECT_EQ(r.m_request_header, "");
  EXPECT_EQ(r.m_status_code, 0);
  EXPECT_EQ(r.m_operate_type, "[get_info]");

  // Names count only as a whole: "error_code" and "barcode" end in "code" but stay as they are. An
  // empty value gets no stars, and a JSON member with a colon is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"a=1&client_secret=xyz", "a=1&client_secret=***"},
      {"code=1 error_code=2", "code=*** error_code=2"},
      {"access_token=&x=1", "access_token=&x=1"},
      {"{\"error_code\":401}", "{\"error_code\":401}"},
      {"barcode=9", "barcode=9"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(logic::redact_credentials(in), out) << in;
}

TEST(DetectRecord, TimeTextIsUnpadded) {
  std::string t = logic::utc_time_text();
  // The longest form, such as "2013-12-31 23:59:59 GTM", has 23 characters.
  EXPECT_TRUE(t.size() >= 15 && t.size() <= 23 && t.substr(t.size() - 4) == " GTM") << t;
  // A month or day is never 0, so "-0" could only come from padding.
  EXPECT_EQ(t.find("-0"), std::string::npos) << t;
}

TEST(Ping, OnlyHostCharactersReachTheProgramAsOneArgument) {
  // The port and the IPv6 brackets are cut off, and a bare IPv6 address is kept whole despite its
  // colons. A leading dash gives nothing, as ping would take it for an option; so do shell
  // characters and spaces.
  const std::pair<const char*, const char*> targets[] = {
      {"127.0.0.1:8443", "127.0.0.1"}, {"[::1]:443", "::1"},       {"api.example.test", "api.example.test"},
      {"fe80::1", "fe80::1"},          {"-oProxy=x", ""},          {"a;reboot", ""},
      {"$(id)", ""},                   {"", ""},                   {"host name", ""},
  };
  for (auto [host, target] : targets) EXPECT_EQ(logic::ping_target(host), target) << host;

  nimbo_test::temp_dir dir;
  fs::path log = dir / "log";
  fs::path script = write_fake_ping(dir / "bin", log);
  // Only the answer line is returned, without the "PING" heading before it and without the line's
  // end.
  EXPECT_EQ(logic::run_ping(script.string(), "127.0.0.1:80", {}),
            "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.01 ms");
  EXPECT_EQ(nimbo_test::read_file(log), "[-n][-c][1][127.0.0.1]\n");
  // A host with no usable target and a program that does not exist both end as empty text, not as
  // an error.
  EXPECT_EQ(logic::run_ping(script.string(), "a;touch x", {}), "");
  EXPECT_EQ(logic::run_ping((dir / "missing").string(), "127.0.0.1", {}), "");
  // A ping that is given up is killed at once, and says nothing.
  fs::path slow = dir / "slowping";
  // exec puts sleep in the shell's own process, so killing that process leaves no child behind
  // holding the output open.
  nimbo_test::write_file(slow, "#!/bin/sh\necho first line\nexec sleep 30\n");
  ::chmod(slow.c_str(), 0755);
  auto begun = std::chrono::steady_clock::now();
  int asked = 0;
  // The callback is asked again and again, and its sixth answer gives up. The line already printed
  // is dropped. Three seconds is far below the script's 30, so the end can only come from the
  // kill.
  EXPECT_EQ(logic::run_ping(slow.string(), "127.0.0.1", [&] { return ++asked > 5; }), "");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, seconds(3));
}

TEST(DetectReportAnswer, EmptyAndUnreadableAre998) {
  // An object without an error code, or with null, counts as success. A detail code that is not a
  // number makes the answer unreadable, although error_code is fine.
  const std::pair<const char*, int32_t> answers[] = {
      {"", 998}, {"not json", 998}, {"{}", 0}, {R"({"error_code":null})", 0},
      {R"({"error_code":400,"error_detail_code":40001})", 40001}, {R"({"error_code":400,"error_detail_code":"x"})", 998},
  };
  for (auto [body, code] : answers) {
    logic::cmd_detect_report_resp r;
    r.parse(body, std::strlen(body));
    EXPECT_EQ(r.m_error_detail_code, code) << body;
  }
}

}  // namespace
