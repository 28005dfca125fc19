// The multipart upload commands over the real engine against the fake
// service: init, the parts and complete put a byte-identical file on the
// cloud disk; the task hears each exchange once, with the answer's fields or
// its codes; parts travel without the token, by the part's own address and
// the HTTPS switch, and count as stored only on a 2xx answer.
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "logic/protocol/cmd_nimbo_multipart.h"
#include "logic/tests/engine_fixture.h"
#include "platform/text.h"
#include "tests/support/hex_digest.h"

namespace {

using engine_test::CommandTest;
using logic::bigupload_init_result;
using logic::upload_complete_result;
using logic::upload_part_result;
using nimbo_test::md5_hex;
using nimbo_test::sha1_hex;
using nimbo_test::wait_until;

constexpr auto LONG_WAIT = std::chrono::seconds(30);
// Everything about part sizes here is counted from this constant, so the tests' file sizes must be
// chosen with it in mind: 10 MiB has to make three parts and 5 MiB two.
constexpr uint64_t PART = logic::MULTIPART_PART_SIZE;

std::string utf8(const std::u16string& s) { return platform::utf16_to_utf8(s); }
std::u16string utf16(const std::string& s) { return platform::utf8_to_utf16(s); }

// Bytes that differ from part to part and from file to file.
std::string pattern(size_t size, uint32_t seed) {
  // A linear congruential generator in 32-bit arithmetic that wraps by design. The same size and
  // seed give the same bytes on each run, so digests can be computed again at will.
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods;
    // the lowest one merely alternates.
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Everything the handlers tell the task, in order of arrival.
class task_sink : public logic::bigupload_init_result_notify,
                  public logic::upload_part_result_notify,
                  public logic::upload_complete_result_notify {
 public:
  void on_bigupload_init_result(const bigupload_init_result& r) override {
    // Results arrive while the test thread polls the counts, so the lists are touched only under
    // mu_.
    std::lock_guard g(mu_);
    inits_.push_back(r);
  }
  void on_upload_complete_result(const upload_complete_result& r) override {
    std::lock_guard g(mu_);
    completes_.push_back(r);
  }
  void on_upload_part_result(const upload_part_result& r) override {
    std::lock_guard g(mu_);
    parts_.push_back(r);
  }
  void on_upload_part_read_error(const std::u16string& path, int32_t part) override {
    std::lock_guard g(mu_);
    read_errors_.push_back(utf8(path) + "#" + std::to_string(part));
  }
  void on_upload_part_progress(const std::u16string& path, uint32_t bytes, int32_t part) override {
    std::lock_guard g(mu_);
    // Only parts report progress, and part() sends them all for REMOTE, so a single expected path
    // is enough even in tests that init another one.
    EXPECT_EQ(path, expected_path);
    // Keeps the highest count heard for the part. Comparing it with the part's length later shows
    // both that the whole part was reported and that no report went beyond it.
    progress_[part] = std::max<uint64_t>(progress_[part], bytes);
  }

  size_t inits() { return count(inits_); }
  size_t parts() { return count(parts_); }
  size_t completes() { return count(completes_); }
  bigupload_init_result init_at(size_t i) { return at(inits_, i); }
  upload_part_result part_at(size_t i) { return at(parts_, i); }
  upload_complete_result complete_at(size_t i) { return at(completes_, i); }
  std::vector<std::string> read_errors() {
    std::lock_guard g(mu_);
    return read_errors_;
  }
  uint64_t progress(int32_t part) {
    std::lock_guard g(mu_);
    // A part that never reported gets an entry of 0 here.
    return progress_[part];
  }

  // Read without being set again: the fixture's constructor fills it before the first handler
  // exists, so no report can come earlier.
  std::u16string expected_path;

 private:
  template <class T>
  size_t count(const std::vector<T>& v) {
    std::lock_guard g(mu_);
    return v.size();
  }
  template <class T>
  T at(const std::vector<T>& v, size_t i) {
    // Hands out a copy, because a later result may make the vector move its elements. An index
    // with no result yet throws std::out_of_range.
    std::lock_guard g(mu_);
    return v.at(i);
  }

  std::mutex mu_;
  std::vector<bigupload_init_result> inits_;
  std::vector<upload_part_result> parts_;
  std::vector<upload_complete_result> completes_;
  std::vector<std::string> read_errors_;
  std::map<int32_t, uint64_t> progress_;
};

class Multipart : public CommandTest {
 protected:
  // One path in the three forms the tests compare: UTF-16 as given to send, UTF-8 as the cloud
  // disk names it, and percent-encoded as the form bodies carry it. The space must become %20, not
  // a plus sign, and the u with diaeresis its two UTF-8 bytes, %C3%BC.
  static constexpr char16_t REMOTE[] = u"/big/movie \u00fc.bin";
  static constexpr char REMOTE_UTF8[] = "/big/movie \xc3\xbc.bin";
  static constexpr char REMOTE_ENCODED[] = "%2Fbig%2Fmovie%20%C3%BC.bin";

  Multipart() {
    sink.expected_path = REMOTE;
    make_handlers(cloud.http_host());
  }
  // The handlers hold a pointer to sink, so they have to go here, before the members are
  // destroyed.
  ~Multipart() override { drop_handlers(); }

  // The handlers read their time-out when made; the API host is the one the
  // switch's scheme listens on.
  void make_handlers(const std::string& api_host) {
    // Lets a test call this again after changing a setting or the host. On the first call the
    // pointers are still null and the deletes do nothing.
    drop_handlers();
    // Handlers are made, used and deleted inside on_frame. The callers depend on its lambda having
    // run by the time it returns, since the lambdas capture locals by reference and the results
    // are used right after.
    on_frame([&] {
      init_h = new logic::cmd_nimbo_bigupload_init_handler(api_host, "/2/multipart/init", 80);
      part_h = new logic::cmd_nimbo_upload_part_handler(api_host, "/", 80);
      complete_h = new logic::cmd_nimbo_upload_complete_handler(api_host, "/2/multipart/complete", 80);
    });
  }
  void drop_handlers() {
    on_frame([&] {
      delete init_h;
      delete part_h;
      delete complete_h;
    });
    // Nulled so that a second call, such as the destructor's, does not delete them again.
    init_h = nullptr;
    part_h = nullptr;
    complete_h = nullptr;
  }

  // A local file of `size` bytes to upload.
  void make_file(size_t size, uint32_t seed = 1) {
    // The seed goes into both the content and the file name. `bytes` stays the reference for part
    // counts, digests and the final comparison, so this must run before init, part or complete.
    bytes = pattern(size, seed);
    local = tmp / ("local_" + std::to_string(seed) + ".bin");
    nimbo_test::write_file(local, bytes);
  }
  // Rounds up, so a remainder of even one byte makes a part of its own; an exact multiple adds
  // none.
  uint32_t part_count() const { return static_cast<uint32_t>((bytes.size() + PART - 1) / PART); }
  // Part numbers start at 1: part 1 begins at offset 0 and part 2 at PART. substr cuts the last
  // part at the end of the file.
  std::string part_bytes(int32_t n) const { return bytes.substr((n - 1) * PART, PART); }
  // The comma-separated digests in part order, as complete sends them. A number in `wrong` gets
  // the digest of its bytes plus an "x": well formed but not matching, so the service refuses the
  // content and not the format.
  std::u16string md5_list(const std::vector<int32_t>& wrong = {}) const {
    std::string list;
    for (int32_t n = 1; n <= static_cast<int32_t>(part_count()); ++n) {
      if (n > 1) list += ',';
      bool bad = std::find(wrong.begin(), wrong.end(), n) != wrong.end();
      list += md5_hex(bad ? part_bytes(n) + "x" : part_bytes(n));
    }
    return utf16(list);
  }

  template <class Count>
  void wait_for(Count count, size_t before, const char* what) {
    // FAIL returns from this function only. The caller then asks the sink for the result at
    // `before`, which does not exist, and the exception from at() ends the test.
    if (!wait_until([&] { return count() > before; }, LONG_WAIT)) FAIL() << what << ": no result";
  }

  bigupload_init_result init(const std::u16string& remote = REMOTE) {
    // The count before sending is the index the new result will have. This holds because the
    // helpers run one exchange of a kind at a time and wait for its result.
    size_t before = sink.inits();
    on_frame([&] {
      init_h->m_notify = &sink;
      init_h->send(remote, utf16(cloud.storage_host()), part_count(), static_cast<int64_t>(bytes.size()),
                   utf16(sha1_hex(bytes)));
    });
    wait_for([&] { return sink.inits(); }, before, "init");
    return sink.init_at(before);
  }
  // `uri` can differ from the address init gave, and `from` can name another local file; left
  // empty, it means the file of make_file.
  upload_part_result part(int32_t n, const std::string& uri, const std::u16string& from = {}) {
    size_t before = sink.parts();
    // The part must begin inside the file, or the unsigned subtraction below would wrap and the
    // length would come out as a full PART. For the last part the minimum gives just the bytes
    // left.
    uint64_t offset = (n - 1) * PART;
    uint64_t length = std::min<uint64_t>(PART, bytes.size() - offset);
    on_frame([&] {
      part_h->m_notify = &sink;
      part_h->send(offset, length, REMOTE, upload_id, utf16(cloud.storage_host()), uri, n,
                   from.empty() ? utf16(local.string()) : from);
    });
    wait_for([&] { return sink.parts(); }, before, "part");
    return sink.part_at(before);
  }
  upload_part_result part(int32_t n) { return part(n, uris.at(n)); }
  // Sends the id and key kept in the fixture, so open_upload, or a test doing the same by hand,
  // has to come first when the real service is to accept it.
  upload_complete_result complete(const std::u16string& list) {
    size_t before = sink.completes();
    on_frame([&] {
      complete_h->m_notify = &sink;
      complete_h->send(upload_id, REMOTE, utf16(cloud.storage_host()), upload_key, utf16(sha1_hex(bytes)), list);
    });
    wait_for([&] { return sink.completes(); }, before, "complete");
    return sink.complete_at(before);
  }
  // Init that opens an upload, and keeps its id, key and part addresses.
  void open_upload() {
    // The asserts leave only this function. A test that goes on after such a failure finds no
    // address in `uris`, and part(n) throws at the lookup.
    bigupload_init_result r = init();
    ASSERT_EQ(r.error_detail_code, 0);
    ASSERT_FALSE(r.instant);
    upload_id = r.upload_id;
    upload_key = r.upload_key;
    for (const auto& [n, e] : r.parts) uris[n] = utf8(e.uri);
  }

  // The custom block of the statistics line report_result writes.
  template <class H>
  std::vector<std::string> reported(H* h, int32_t code) {
    // Exactly one new line must appear during the call. With none, or several, the empty result
    // makes the comparison in the test fail instead of reading some other exchange's line.
    size_t before = stat_lines().size();
    on_frame([&] { h->report_result(code); });
    auto lines = stat_lines();
    if (lines.size() != before + 1) return {};
    return {lines.back().custom.begin(), lines.back().custom.end()};
  }
  std::vector<nimbo_test::api_request> requests_to(const std::string& prefix) {
    std::vector<nimbo_test::api_request> out;
    // Takes the path from its first character, so a prefix in the middle of a path does not count.
    // The log's order is kept, which lets tests use back() for the latest request.
    for (auto& r : cloud.requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  // Owned by the fixture through make_handlers and drop_handlers. Their m_busy is read inside
  // on_frame as well.
  logic::cmd_nimbo_bigupload_init_handler* init_h = nullptr;
  logic::cmd_nimbo_upload_part_handler* part_h = nullptr;
  logic::cmd_nimbo_upload_complete_handler* complete_h = nullptr;
  task_sink sink;
  std::string bytes;
  std::filesystem::path local;
  std::u16string upload_id, upload_key;
  std::map<int32_t, std::string> uris;
};

TEST_F(Multipart, InitPartsAndCompleteMakeTheSameFile) {
  make_file(10 * 1024 * 1024);
  bigupload_init_result r = init();
  EXPECT_EQ(r.error_code, 0);
  EXPECT_EQ(r.error_detail_code, 0);
  EXPECT_FALSE(r.instant);
  EXPECT_EQ(r.path, REMOTE);
  EXPECT_FALSE(r.upload_id.empty());
  EXPECT_FALSE(r.upload_key.empty());
  ASSERT_EQ(r.parts.size(), 3u);
  for (int32_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(r.parts.at(n).part_number, n);
    EXPECT_EQ(utf8(r.parts.at(n).uri),
              "http://" + cloud.storage_host() + "/storage/" + utf8(r.upload_id) + "/" + std::to_string(n) + ".part");
  }
  // The raw answer is what the task stores to resume the upload.
  Json::Value raw;
  std::string raw_text = utf8(r.raw_answer);
  ASSERT_TRUE(logic::read_json(raw_text.data(), raw_text.size(), raw)) << raw_text;
  EXPECT_EQ(raw["upload_id"].asString(), utf8(r.upload_id));
  EXPECT_EQ(raw["part_sign"].size(), 3u);

  auto init_log = requests_to("/2/multipart/init");
  ASSERT_EQ(init_log.size(), 1u);
  EXPECT_EQ(init_log[0].header("content-type"), "application/x-www-form-urlencoded");
  // Compared as one string, so the order matters too: the fields go sorted by name. The colon in
  // the storage host is encoded as %3A, and 10 MiB is 10485760 bytes.
  EXPECT_EQ(init_log[0].body, "access_token=" + token + "&part_total=3&path=" + REMOTE_ENCODED +
                                  "&root=basic&s3host=127.0.0.1%3A" + std::to_string(cloud.storage_port()) +
                                  "&sha1=" + sha1_hex(bytes) + "&size=10485760");
  std::string id = utf8(r.upload_id);
  // Names and values alternate after the leading "upload". The path is written with one more slash
  // in front, so it begins with two.
  EXPECT_EQ(reported(init_h, 0),
            (std::vector<std::string>{"upload", "upload_type", "complex", "upload_id", id, "upload_path",
                                      std::string("/") + REMOTE_UTF8, "upload_total_bytes", "10485760"}));

  // The same as the end of open_upload, done by hand because calling that would send a second init
  // and open another upload.
  upload_id = r.upload_id;
  upload_key = r.upload_key;
  for (const auto& [n, e] : r.parts) uris[n] = utf8(e.uri);
  for (int32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    upload_part_result p = part(n);
    EXPECT_EQ(p.error_code, 0);
    EXPECT_EQ(p.error_detail_code, 0);
    EXPECT_EQ(p.part_number, n);
    EXPECT_EQ(p.remote_path, REMOTE);
    // The highest progress must equal the part's length, which for part 3 is less than PART.
    EXPECT_EQ(sink.progress(n), part_bytes(n).size());
  }
  EXPECT_EQ(cloud.stored_parts(id), (std::vector<int>{1, 2, 3}));
  // Parts go to the storage listener and carry no token.
  auto part_log = requests_to("/storage/");
  ASSERT_EQ(part_log.size(), 3u);
  for (const auto& p : part_log) {
    EXPECT_EQ(p.method, "PUT");
    EXPECT_EQ(p.listener, "storage");
    EXPECT_TRUE(p.params.empty()) << p.path;
  }
  auto part_stats = reported(part_h, 0);
  // Only the first seven entries are fixed here; the ones after them are left uncompared.
  EXPECT_EQ(std::vector<std::string>(part_stats.begin(), part_stats.begin() + 7),
            (std::vector<std::string>{"upload", "upload_type", "complex", "upload_id", id, "upload_path",
                                      std::string("/") + REMOTE_UTF8}));

  upload_complete_result c = complete(md5_list());
  EXPECT_EQ(c.error_code, 0);
  EXPECT_EQ(c.error_detail_code, 0);
  EXPECT_EQ(c.path, REMOTE);
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
  Json::Value e = cloud.entry(REMOTE_UTF8);
  EXPECT_EQ(c.bytes, 10 * 1024 * 1024);
  EXPECT_EQ(c.sha1, sha1_hex(bytes));
  EXPECT_EQ(c.md5, md5_hex(bytes));
  EXPECT_EQ(c.rev, e["rev"].asInt64());
  EXPECT_EQ(c.revision, e["revision"].asInt64());
  EXPECT_EQ(c.modified, e["modified"].asString());
  EXPECT_TRUE(c.parts_to_resend.empty());
  // Again sorted by name, with the commas between the digests encoded as %2C.
  EXPECT_EQ(requests_to("/2/multipart/complete").back().body,
            "access_token=" + token + "&md5_list=" + md5_hex(part_bytes(1)) + "%2C" + md5_hex(part_bytes(2)) + "%2C" +
                md5_hex(part_bytes(3)) + "&path=" + REMOTE_ENCODED + "&root=basic&s3host=127.0.0.1%3A" +
                std::to_string(cloud.storage_port()) + "&sha1=" + sha1_hex(bytes) + "&upload_id=" + id +
                "&upload_key=" + utf8(upload_key));
  EXPECT_EQ(reported(complete_h, 0)[4], id);
  // The fixture's count of refused tokens; the expired-token test shows it rising by one for each
  // refused exchange.
  EXPECT_EQ(rejected, 0);

  // Starts as true, so the check can pass only if the lambda really ran and found all three
  // handlers idle.
  bool busy = true;
  on_frame([&] { busy = init_h->m_busy || part_h->m_busy || complete_h->m_busy; });
  EXPECT_FALSE(busy);
}

TEST_F(Multipart, ContentTheServiceHoldsIsStoredAtOnce) {
  make_file(5 * 1024 * 1024, 7);
  // The same bytes under another path. Init sends the size and SHA-1 of the whole file, which is
  // what lets the service recognise the content.
  cloud.put_file("/elsewhere/copy.bin", bytes);
  bigupload_init_result r = init();
  EXPECT_EQ(r.error_detail_code, 0);
  EXPECT_TRUE(r.instant);
  EXPECT_TRUE(r.upload_id.empty());
  EXPECT_TRUE(r.parts.empty());
  EXPECT_EQ(r.path, REMOTE);
  EXPECT_EQ(r.bytes, 5 * 1024 * 1024);
  EXPECT_EQ(r.sha1, sha1_hex(bytes));
  EXPECT_EQ(r.md5, md5_hex(bytes));
  EXPECT_EQ(r.revision, cloud.entry(REMOTE_UTF8)["revision"].asInt64());
  EXPECT_FALSE(r.modified.empty());
  // The file is there although no part and no complete was sent.
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
  // An instant store has no upload id, so dashes stand for both its name and its value. That keeps
  // upload_path at the same position as in the "complex" line.
  EXPECT_EQ(reported(init_h, 0),
            (std::vector<std::string>{"upload", "upload_type", "blitz", "-", "-", "upload_path",
                                      std::string("/") + REMOTE_UTF8, "upload_total_bytes", "5242880"}));
}

TEST_F(Multipart, PartsWhoseMd5DiffersAreNamedForResending) {
  make_file(12 * 1024 * 1024 + 5, 3);  // three full parts and a short one
  open_upload();
  ASSERT_EQ(uris.size(), 4u);
  for (int32_t n = 1; n <= 4; ++n) ASSERT_EQ(part(n).error_detail_code, 0);

  upload_complete_result c = complete(md5_list({2, 4}));
  // error_code carries the HTTP status, while error_detail_code carries the service's own code
  // from the body.
  EXPECT_EQ(c.error_code, 400);
  EXPECT_EQ(c.error_detail_code, 40310);
  EXPECT_EQ(c.parts_to_resend, (std::vector<int32_t>{2, 4}));
  EXPECT_FALSE(cloud.read_file(REMOTE_UTF8));
  // The refused parts are gone: the right list alone does not finish.
  EXPECT_EQ(complete(md5_list()).parts_to_resend, (std::vector<int32_t>{2, 4}));
  // The part addresses from the one init still work for sending again; no new upload is opened.
  for (int32_t n : {2, 4}) ASSERT_EQ(part(n).error_detail_code, 0);
  EXPECT_EQ(complete(md5_list()).error_detail_code, 0);
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
}

TEST_F(Multipart, APartAnsweredWithAnErrorStatusIsNotStored) {
  make_file(9 * 1024 * 1024, 4);
  open_upload();
  ASSERT_EQ(part(1).error_detail_code, 0);
  std::string id = utf8(upload_id);
  // Fails one request only, so part 2 goes through when sent again below. The dot ending the
  // prefix ties it to "2.part"; without it a number such as 20 would match as well.
  cloud.fail_next(1, 500, "<html>storage down</html>", "/storage/" + id + "/2.");
  upload_part_result failed = part(2);
  EXPECT_EQ(failed.error_code, 500);
  // The body is HTML with no code to read, so the detail falls back to the HTTP status.
  EXPECT_EQ(failed.error_detail_code, 500);
  EXPECT_EQ(failed.part_number, 2);
  // A part of an upload the storage does not know is refused too.
  std::string unknown = "http://" + cloud.storage_host() + "/storage/" + std::string(32, 'a') + "/3.part";
  EXPECT_EQ(part(3, unknown).error_detail_code, 40402);
  EXPECT_EQ(cloud.stored_parts(id), (std::vector<int>{1}));

  // Parts that never arrived are reported just like parts with a wrong digest: part 2 got the 500
  // and part 3 went to an unknown upload, so both are named.
  upload_complete_result c = complete(md5_list());
  EXPECT_EQ(c.error_detail_code, 40310);
  EXPECT_EQ(c.parts_to_resend, (std::vector<int32_t>{2, 3}));
  for (int32_t n : {2, 3}) ASSERT_EQ(part(n).error_detail_code, 0);
  EXPECT_EQ(complete(md5_list()).error_detail_code, 0);
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
}

TEST_F(Multipart, AnExpiredTokenGives40102AndOneRenewalEach) {
  make_file(5 * 1024 * 1024, 5);
  open_upload();
  cloud.expire_tokens();
  // Parts carry no token: they are stored all the same.
  for (int32_t n = 1; n <= 2; ++n) ASSERT_EQ(part(n).error_detail_code, 0);

  upload_complete_result c = complete(md5_list());
  EXPECT_EQ(c.error_code, 401);
  EXPECT_EQ(c.error_detail_code, 40102);
  // Parts sent after the expiry raised nothing, so the count is 1 after complete and 2 after init.
  EXPECT_EQ(rejected, 1);
  bigupload_init_result i = init(u"/other.bin");
  EXPECT_EQ(i.error_code, 401);
  EXPECT_EQ(i.error_detail_code, 40102);
  EXPECT_EQ(rejected, 2);

  // With a renewed token the same upload completes.
  token = cloud.issue_token();
  // The handlers were not made anew, so they take the token when sending and not when constructed.
  // The refused complete also left the upload and its parts in place.
  EXPECT_EQ(complete(md5_list()).error_detail_code, 0);
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
  EXPECT_EQ(rejected, 2);
}

TEST_F(Multipart, PartsFollowTheHttpsSwitch) {
  settings.set_bool("init_setting", "enable_https", true);
  // The constructor made the handlers for the HTTP listener before the switch was set, so they are
  // replaced by ones for the HTTPS listener.
  make_handlers(cloud.https_host());
  make_file(5 * 1024 * 1024, 6);
  open_upload();
  ASSERT_EQ(uris.size(), 2u);
  EXPECT_EQ(uris[1].rfind("https://" + cloud.storage_https_host() + "/", 0), 0u) << uris[1];
  ASSERT_EQ(part(1).error_detail_code, 0);
  EXPECT_EQ(reported(part_h, 0).size(), 9u);
  EXPECT_EQ(stat_lines().back().values[0].rfind("\"PUT https://" + cloud.storage_https_host() + "/storage/", 0), 0u)
      << stat_lines().back().values[0];
  // An address in clear on a plain port is the storage host's own: scheme
  // and port are kept, not turned into TLS to a plain port.
  std::string https_prefix = "https://" + cloud.storage_https_host();
  // Cutting the scheme and host leaves "/storage/<id>/2.part", which is put behind the plain
  // listener's address.
  std::string clear = "http://" + cloud.storage_host() + uris[2].substr(https_prefix.size());
  ASSERT_EQ(part(2, clear).error_detail_code, 0);
  EXPECT_EQ(complete(md5_list()).error_detail_code, 0);
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
  EXPECT_EQ(requests_to("/2/multipart/complete").back().listener, "https");
  std::vector<std::string> listeners;
  for (const auto& p : requests_to("/storage/")) listeners.push_back(p.listener);
  // In order of sending: part 1 over TLS, part 2 in clear, although the switch is on for both.
  EXPECT_EQ(listeners, (std::vector<std::string>{"storage-https", "storage"}));
}

// A part URI that is only a path goes to the storage host given to send,
// by the switch's scheme.
TEST_F(Multipart, APathOnlyPartGoesToTheStorageHost) {
  make_file(5 * 1024 * 1024, 8);
  open_upload();
  std::string prefix = "http://" + cloud.storage_host();
  // Without the scheme and host the address is "/storage/<id>/1.part"; part 2 keeps its full
  // address, so both forms serve one upload.
  ASSERT_EQ(part(1, uris[1].substr(prefix.size())).error_detail_code, 0);
  ASSERT_EQ(part(2).error_detail_code, 0);
  for (const auto& p : requests_to("/storage/")) EXPECT_EQ(p.listener, "storage");
  EXPECT_EQ(complete(md5_list()).error_detail_code, 0);
  EXPECT_EQ(cloud.read_file(REMOTE_UTF8), bytes);
}

TEST_F(Multipart, FailuresWithoutAnAnswerReachTheTaskAsTwo) {
  make_file(5 * 1024 * 1024, 9);
  open_upload();

  // A part whose local file cannot be read: told so, then failed.
  upload_part_result unread = part(1, uris[1], utf16((tmp / "missing.bin").string()));
  EXPECT_EQ(unread.error_code, 2);
  EXPECT_EQ(unread.error_detail_code, 2);
  // The sink writes a read error as path, "#" and part number. It comes in addition to the failed
  // result, not in place of it.
  EXPECT_EQ(sink.read_errors(), (std::vector<std::string>{std::string(REMOTE_UTF8) + "#1"}));

  // Addresses that are no usable address fail without a request.
  cloud.clear_requests();
  // An empty address, one with a user name before the host, and one whose host is empty.
  for (const std::string& bad : {std::string(), std::string("http://user@") + cloud.storage_host() + "/x",
                                 std::string("https:///nohost")}) {
    SCOPED_TRACE(bad);
    upload_part_result r = part(1, bad);
    EXPECT_EQ(r.error_detail_code, 2);
    EXPECT_EQ(r.part_number, 1);
  }
  EXPECT_TRUE(cloud.requests().empty());

  // No answer in time: init by its configured time-out, and a refused
  // connection for complete.
  settings.set_int("command_setting", "create_dir_timeout", 200);
  // The handlers made earlier still hold the old time-out, so the new setting needs new ones.
  make_handlers(cloud.http_host());
  // The answer would come after 20 s (the service's stop cuts the wait): an
  // end well before that is the 200 ms time-out's, with room for a slow
  // (sanitized, loaded) machine.
  cloud.set_delay(std::chrono::seconds(20));
  auto sent = std::chrono::steady_clock::now();
  bigupload_init_result i = init(u"/late.bin");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
  EXPECT_EQ(i.error_code, 2);
  EXPECT_EQ(i.error_detail_code, 2);
  EXPECT_EQ(i.path, u"/late.bin");
  EXPECT_TRUE(i.raw_answer.empty());
  // Lifts the delay first, so the next failure comes from the refused connection alone.
  cloud.clear_faults();
  on_frame([&] {
    // Port 1 on the local machine is expected to have no listener. Only this handler is replaced,
    // inside on_frame like the others.
    delete complete_h;
    complete_h = new logic::cmd_nimbo_upload_complete_handler("127.0.0.1:1", "/2/multipart/complete", 80);
  });
  upload_complete_result c = complete(md5_list());
  EXPECT_EQ(c.error_code, 2);
  EXPECT_EQ(c.error_detail_code, 2);
  EXPECT_EQ(c.path, REMOTE);
  bool busy = true;
  on_frame([&] { busy = init_h->m_busy || part_h->m_busy || complete_h->m_busy; });
  EXPECT_FALSE(busy);
}

// The answer shapes the task acts on, from routes that answer them verbatim.
TEST_F(Multipart, AnswerShapes) {
  make_file(5 * 1024 * 1024, 10);
  // The body and status are captured by value because the route outlives this call. Tests add a
  // route for the same path again and count on the latest one answering.
  auto answer_with = [&](const std::string& path, const std::string& body, int status = 200) {
    cloud.add_route(
        "POST", path,
        [body, status](const nimbo_test::api_request&) {
          nimbo_test::api_reply r;
          r.status = status;
          r.body = body;
          return r;
        },
        false);
  };

  // A part number given twice keeps its first entry.
  answer_with("/2/multipart/init",
              R"({"upload_id":"u","upload_key":"k","part_sign":{"1":{"part_number":1,"uri":"a"},)"
              R"("2":{"part_number":"1","uri":"b"},"3":{"part_number":2,"uri":"c"}}})");
  // The key is part_number, not the member's name, and text counts as a number: member "2" holds
  // "1", a repeat of part 1, so "b" is dropped and member "3" becomes part 2.
  bigupload_init_result twice = init();
  EXPECT_EQ(twice.error_detail_code, 0);
  ASSERT_EQ(twice.parts.size(), 2u);
  EXPECT_EQ(twice.parts.at(1).uri, u"a");
  EXPECT_EQ(twice.parts.at(2).uri, u"c");
  // Members not named 1 to n leave the answer unreadable.
  answer_with("/2/multipart/init", R"({"upload_id":"u","upload_key":"k","part_sign":{"a":{},"b":{}}})");
  EXPECT_EQ(init().error_detail_code, 998);

  struct row {
    std::string body;
    int32_t detail;
    std::vector<int32_t> resend;
    std::string retry;
  };
  // A part number may come as text, and retry comes out as text either way, so 3 becomes "3". A
  // data entry without part_number makes the whole answer unreadable, 998, even though its codes
  // could be read.
  const row rows[] = {
      {R"({"error_code":400,"error_detail_code":40310,"data":[{"part_number":2},{"part_number":"5"}]})", 40310,
       {2, 5}, ""},
      {R"({"error_code":500,"error_detail_code":50001,"data":{"retry":3}})", 50001, {}, "3"},
      {R"({"error_code":403,"error_detail_code":40616,"error":"x","data":{"retry":"no"}})", 40616, {}, "no"},
      {R"({"error_code":403,"error_detail_code":40308,"error":"busy"})", 40308, {}, ""},
      {R"({"error_code":400,"error_detail_code":40310,"data":[{"part":2}]})", 998, {}, ""},
      {"<html>gateway</html>", 400, {}, ""},  // the status: no answer of the service
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.body);
    // All rows travel with status 400, so a row such as 50001 shows that the detail comes from the
    // body; only the HTML row takes the status.
    answer_with("/2/multipart/complete", c.body, 400);
    // No upload was opened here, so the id and key are empty; the fixed route does not look at
    // them.
    upload_complete_result r = complete(md5_list());
    EXPECT_EQ(r.error_detail_code, c.detail);
    EXPECT_EQ(r.parts_to_resend, c.resend);
    EXPECT_EQ(r.retry, c.retry);
  }
  EXPECT_EQ(rejected, 0);
}

}  // namespace
