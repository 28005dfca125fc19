// Folder listings: the entry reader and the date conversion on their own,
// then the handler over the real engine, frame and parse pool against the
// fake service (big answers on a worker, 304 for an unchanged hash, empty
// and broken answers, abandoned exchanges, the token rule, time-outs).
#include <json/value.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <optional>
#include <thread>

#include "framework/asyn_frame/asyn_protocal_parser.h"
#include "framework/com_utility/singleton.h"
#include "logic/protocol/api_command.h"
#include "logic/protocol/cmd_nimbo_fileops.h"
#include "logic/protocol/cmd_nimbo_metadata.h"
#include "logic/protocol/listing_json.h"
#include "logic/tests/engine_fixture.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace {

using engine_test::CommandTest;
using logic::file_entry;
using nimbo_test::wait_until;
using parse_pool = framework::singleton_ex<framework::asyn_protocal_parser>;

// Upper bound for waits that include a big transfer or a parse on a worker. It has to stay above
// the 3000 ms time-out that the last test sets, because list() waits this long for the result
// which that time-out produces.
constexpr auto LONG_WAIT = std::chrono::seconds(30);
constexpr char SHARE_HOST[] = "share.example.test:8080";

// The installation names the share-link host.
class share_host_install {
 public:
  // Writes the ini before pointing the install folder at it, so the file is there whenever the
  // setting is read. The folder is a process-wide setting: two of these must not overlap in one
  // test.
  share_host_install() {
    nimbo_test::write_file(tmp / "nimbo_install.ini", std::string("[install]\nshare_host=") + SHARE_HOST + "\n");
    platform::set_install_folder(tmp.str());
  }
  // A destructor's body runs before its members are destroyed, so the setting is moved away from
  // the temporary folder while tmp still exists.
  ~share_host_install() { platform::set_install_folder(""); }

 private:
  nimbo_test::temp_dir tmp;
};

// A text jsoncpp refuses is reported as a test failure, but the function still returns, so the
// caller goes on with whatever v holds. Use it only for texts that are meant to be readable JSON.
Json::Value json(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(logic::read_json(text.data(), text.size(), v)) << text;
  return v;
}

// The fields a row checks; the rest are checked to stay in their reset state.
struct entry_row {
  const char* object;
  // Either 0, when the object reads as an entry, or 998, when it is refused. For 998 the row
  // leaves `want` at its default and nothing compares it.
  int32_t code;
  file_entry want;
};

// Builds an expected entry. The path is given in converted form: no leading slash and backslashes
// between the parts, so "/docs/a.txt" is written as docs\a.txt. The numbers go in the order bytes,
// rev, revision, and as all three are int64_t the compiler won't notice a swap. The hash and the
// modified text are not set here.
file_entry entry(std::u16string path, bool is_dir, int64_t bytes = 0, int64_t rev = 0, int64_t revision = 0,
                 std::string md5 = {}, std::string sha1 = {}, uint8_t share = 0, std::string link = {},
                 bool deleted = false) {
  file_entry e(std::move(path));
  e.is_dir = is_dir;
  e.bytes = bytes;
  e.rev = rev;
  e.revision = revision;
  e.md5 = std::move(md5);
  e.sha1 = std::move(sha1);
  e.share_state = share;
  e.share_link = std::move(link);
  e.is_deleted = deleted;
  return e;
}

// Uses EXPECT throughout, so one run shows every field that differs. Paths are turned into UTF-8
// to be readable in a failure. The hash and the modified text are not compared; a caller that
// cares about them checks them itself.
void expect_entry(const file_entry& got, const file_entry& want) {
  EXPECT_EQ(platform::utf16_to_utf8(got.path), platform::utf16_to_utf8(want.path));
  EXPECT_EQ(got.is_dir, want.is_dir);
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.rev, want.rev);
  EXPECT_EQ(got.revision, want.revision);
  EXPECT_EQ(got.md5, want.md5);
  EXPECT_EQ(got.sha1, want.sha1);
  EXPECT_EQ(got.share_state, want.share_state);
  EXPECT_EQ(got.share_link, want.share_link);
  EXPECT_EQ(got.is_deleted, want.is_deleted);
  // No expected entry ever fills this field, so the reader must have left it empty whatever the
  // object held.
  EXPECT_EQ(got.spare, "");
}

// Sends each row through both readers, the one over the jsoncpp tree and the fast one, so a rule
// changed in only one of them fails here.
TEST(ListingEntry, ReadsWhatItsKindHas) {
  share_host_install install;
  const std::string link = std::string("http://") + SHARE_HOST + "/s/";
  // The first row shows the conversions together: the quoted "6" is read as the number 6, "public"
  // becomes share state 1 and the reference is appended to the link prefix. "forbidden" becomes 2,
  // while an absent or unknown status such as "Public" stays 0.
  const entry_row rows[] = {
      {R"({"path":"/docs/a.txt","is_dir":false,"bytes":5,"rev":"6","revision":7,"md5":"m","sha1":"s",
           "share_status":"public","share_copy_ref":"Ab9","is_deleted":true})",
       0, entry(u"docs\\a.txt", false, 5, 6, 7, "m", "s", 1, link + "Ab9", true)},
      // A folder never reads the file members, even malformed ones.
      {R"({"path":"/f","is_dir":true,"bytes":[1],"rev":"x","revision":2,"md5":"m","sha1":"s"})", 0,
       entry(u"f", true)},
      {R"({"path":"/","is_dir":1})", 0, entry(u"", true)},
      {R"({"path":"/\u00fc/b","is_dir":"yes","share_status":"forbidden"})", 0, entry(u"\u00fc\\b", true, 0, 0, 0, {},
                                                                                    {}, 2)},
      // Only the exact texts count; an empty reference makes no link; only a
      // JSON boolean deletes.
      {R"({"path":"/p","is_dir":false,"bytes":0,"rev":0,"revision":0,"share_status":"Public",
           "share_copy_ref":"","is_deleted":1})",
       0, entry(u"p", false)},
      {R"({"path":"/p","is_dir":false,"bytes":0,"rev":0,"revision":0,"is_deleted":"true"})", 0, entry(u"p", false)},
      // The reference stays one path segment.
      {R"({"path":"/p","is_dir":true,"share_status":"public","share_copy_ref":"a/../b?c"})", 0,
       entry(u"p", true, 0, 0, 0, {}, {}, 1, link + "a%2F..%2Fb%3Fc")},
      {R"({"path":"/p","is_dir":false,"bytes":[1],"rev":0,"revision":0})", 998, {}},
      {R"({"path":"/p","is_dir":false,"bytes":"12a","rev":0,"revision":0})", 998, {}},
      {R"({"path":"/p","is_dir":false,"rev":0,"revision":0})", 998, {}},  // no bytes
      {R"({"path":["/p"],"is_dir":true})", 998, {}},
      // A quoted boolean means what it says; a container is no answer.
      {R"({"path":"/p","is_dir":"false","bytes":3,"rev":0,"revision":0})", 0, entry(u"p", false, 3)},
      {R"({"path":"/p","is_dir":"0","bytes":3,"rev":0,"revision":0})", 0, entry(u"p", false, 3)},
      {R"({"path":"/p","is_dir":"True"})", 0, entry(u"p", true)},
      {R"({"path":"/p","is_dir":[1]})", 998, {}},
      {R"({"path":"/p","is_dir":{"a":1}})", 998, {}},
      // No size is negative; a folder's is never read.
      {R"({"path":"/p","is_dir":false,"bytes":-1,"rev":0,"revision":0})", 998, {}},
      {R"({"path":"/p","is_dir":false,"bytes":"-5","rev":0,"revision":0})", 998, {}},
      {R"({"path":"/p","is_dir":true,"bytes":-1})", 0, entry(u"p", true)},
  };
  for (const entry_row& row : rows) {
    SCOPED_TRACE(row.object);
    file_entry got;
    EXPECT_EQ(logic::parse_file_entry(json(row.object), got), row.code);
    if (row.code == 0) expect_entry(got, row.want);
    // The fast reader, which reads big listings, gives the same as the only
    // child of a folder.
    logic::listing_read fast;
    // The row's object is wrapped as the single child of the root. A false return means the fast
    // reader does not take the text at all, which is different from taking it and reporting 998.
    // The assertion therefore stops the test, as the checks below would have nothing to look at.
    ASSERT_TRUE(logic::read_listing_fast(std::string(R"({"path":"/","is_dir":true,"contents":[)") + row.object + "]}",
                                         fast, nullptr, false));
    EXPECT_EQ(fast.error_code, row.code);
    // A refused child is not added, and its code becomes the code of the whole listing.
    EXPECT_EQ(fast.entries.size(), row.code == 0 ? 1u : 0u);
    // The size is tested again because the EXPECT above does not stop the test, and indexing an
    // empty vector would be undefined.
    if (row.code == 0 && !fast.entries.empty()) expect_entry(fast.entries[0], row.want);
  }
}

// Sets TZ for the scope, as the local time of the process follows it.
class time_zone {
 public:
  // TZ belongs to the whole process, so no other thread should convert times or read the
  // environment while this object is being made or destroyed. tzset() makes the C library take up
  // the new value.
  explicit time_zone(const char* tz) {
    const char* old = getenv("TZ");
    // The text is copied, not the pointer kept: the setenv() that follows may overwrite or free
    // the memory getenv() returned.
    if (old) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~time_zone() {
    // A variable that was not set is removed again instead of being set to an empty text, as the C
    // library treats an unset TZ and an empty one differently.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ListingEntry, ModifiedIsTheLocalTimeOfTheUtcDate) {
  struct row {
    const char* tz;
    const char* date;
    const char* local;
  };
  // POSIX zone texts count hours west of Greenwich, so CST-8 lies eight hours east and 08:20
  // becomes 16:20. 20:05:59 on 31 December becomes 04:05 on 1 January; the seconds are dropped,
  // not rounded. With the daylight-saving rule 12:00 is 08:00 in July (four hours behind) and
  // 07:00 in January (five behind). A date that can't be read gives an empty text.
  const row rows[] = {
      {"UTC", "Wed, 14 Dec 2011 08:20:30 +0000", "2011-12-14 08:20"},
      {"CST-8", "Wed, 14 Dec 2011 08:20:30 +0000", "2011-12-14 16:20"},
      {"CST-8", "Wed, 14 Dec 2011 08:20:30 +0800", "2011-12-14 16:20"},  // the zone text is not applied
      {"CST-8", "Sat, 31 Dec 2011 20:05:59 +0000", "2012-01-01 04:05"},
      // The daylight-saving rule of the date itself.
      {"EST5EDT,M3.2.0,M11.1.0", "Fri, 01 Jul 2011 12:00:00 +0000", "2011-07-01 08:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "Sat, 01 Jan 2011 12:00:00 +0000", "2011-01-01 07:00"},
      {"UTC", "Wed, 14 Dec 2011 08:20:30", "2011-12-14 08:20"},
      {"UTC", "", ""},
      {"UTC", "yesterday", ""},
      {"UTC", "Wed, 14 dec 2011 08:20:30 +0000", ""},  // month names are case-sensitive
      {"UTC", "Wed, 14 Dec 2011", ""},
      {"UTC", "Wed, 30 Feb 2011 08:20:30 +0000", ""},
      {"UTC", "Wed, 14 Dec 2011 24:00:00 +0000", ""},
      {"UTC", "Wed, 14 Dec 2011 08:60:00 +0000", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.tz) + " " + r.date);
    // Lives for one pass of the loop, so each row starts from the process's own zone and not from
    // that of the row before.
    time_zone tz(r.tz);
    EXPECT_EQ(logic::modified_to_local(r.date), r.local);
  }
  // The readers convert as they go.
  time_zone tz("CST-8");
  file_entry e;
  // An assertion, because the modified text below means something only if the entry was read.
  ASSERT_EQ(logic::parse_file_entry(json(R"({"path":"/a","is_dir":true,"modified":"Wed, 14 Dec 2011 08:20:30 +0000"})"), e), 0);
  EXPECT_EQ(e.modified, "2011-12-14 16:20");
}

// The same answer read inline by the response and on a worker by the pool's
// parse function: they differ only where the latter's rule says.
TEST(MetadataAnswer, InlineAndPoolReadTheSameWay) {
  share_host_install install;
  struct row {
    const char* body;
    // The two differ in one case: a body that is no JSON at all gives 998 inline and 997 from the
    // parse function. JSON of the wrong shape gives 998 in both.
    int32_t inline_code, pool_code;
    size_t entries;  // read before the end, also on failure
  };
  // Reading stops at the first child that fails: in the second row "/d/a" is kept, "/d/b" has an
  // object as its size, and "/d/c" is never reached, which leaves one entry. An error object
  // counts as the service's error only with its detail code; {"error_code":404,"error":"gone"}
  // lacks it and gives 998.
  const row rows[] = {
      {R"({"path":"/d","is_dir":true,"hash":"h1","contents":[{"path":"/d/a","is_dir":true},
          {"path":"/d/b","is_dir":false,"bytes":1,"rev":2,"revision":3}]})",
       0, 0, 2},
      {R"({"path":"/d","is_dir":true,"hash":"h1","contents":[{"path":"/d/a","is_dir":true},
          {"path":"/d/b","is_dir":false,"bytes":{},"rev":2,"revision":3}, {"path":"/d/c","is_dir":true}]})",
       998, 998, 1},
      {R"({"error_code":404,"error_detail_code":40401,"error":"gone"})", 404, 404, 0},
      {R"({"error_code":404,"error":"gone"})", 998, 998, 0},
      {"<html>busy</html>", 998, 997, 0},
      {R"({"path":"/d","is_dir":true,"hash":[1]})", 998, 998, 0},
      // A child whose name holds a zero character is left out, not cut short.
      {R"({"path":"/d","is_dir":true,"hash":"h1","contents":[{"path":"/d/a","is_dir":true},
          {"path":"/d/a\u0000.exe","is_dir":false,"bytes":9,"rev":0,"revision":0},
          {"path":"/d/b","is_dir":false,"bytes":1,"rev":2,"revision":3}]})",
       0, 0, 2},
      {R"({"path":"/d","is_dir":true,"hash":"h1","contents":"none"})", 998, 998, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.body);
    std::string body = r.body;
    logic::cmd_nimbo_metadata_resp resp;
    resp.parse(body.data(), body.size());
    EXPECT_FALSE(resp.m_deferred);
    EXPECT_EQ(resp.m_error_code, r.inline_code);
    EXPECT_EQ(resp.m_result_code, r.inline_code);
    EXPECT_EQ(resp.m_entries.size(), r.entries);
    // The error text is kept only from a complete error object. The row without a detail code also
    // says "gone", but must leave this empty.
    EXPECT_EQ(resp.m_error, r.inline_code == 404 ? "gone" : "");

    // The second argument is the initial state: unset here, so the parse runs to its end, and set
    // in the cancel case at the end of this test.
    platform::event cancel(false, false);
    framework::protocal_parse_output* out = nullptr;
    logic::parse_metadata_listing(&body, &out, &cancel);
    // The output comes back through the out pointer and belongs to the caller. `owned` deletes it
    // at the end of the pass; `parsed` is only a view of the same object as its real type.
    std::unique_ptr<framework::protocal_parse_output> owned(out);
    auto* parsed = static_cast<logic::metadata_parse_result*>(out);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->error_code, r.pool_code);
    EXPECT_EQ(parsed->entries.size(), r.entries);
    if (r.inline_code == 0) {
      EXPECT_EQ(resp.m_root.hash, "h1");
      EXPECT_EQ(parsed->root.hash, "h1");
      // Index 1 is "/d/b" in both rows that succeed. In the row with the zero character this also
      // shows that the bad child left no gap: "/d/b" moved up from third place to second.
      EXPECT_EQ(parsed->entries[1].bytes, 1);
    }
  }

  // Sizes alone decide where an answer is read; an empty one is left to the
  // handler.
  for (size_t size : {logic::PARSE_INLINE_LIMIT, logic::PARSE_INLINE_LIMIT + 1, size_t{0}}) {
    std::string padded = size == 0 ? std::string() : std::string(rows[0].body);
    // Blanks after the closing brace are JSON white space, so padding changes the size and not the
    // meaning. At the limit the answer is still read inline and gives its two entries; one byte
    // more and it is deferred unread. Size 0 stays an empty string.
    padded.resize(size, ' ');
    logic::cmd_nimbo_metadata_resp resp;
    resp.parse(padded.data(), padded.size());
    SCOPED_TRACE(size);
    EXPECT_EQ(resp.m_deferred, size > logic::PARSE_INLINE_LIMIT);
    EXPECT_EQ(resp.m_entries.size(), size == logic::PARSE_INLINE_LIMIT ? 2u : 0u);
    // A deferred answer and an empty one both keep API_NOT_PARSED as their result code. What tells
    // them apart is the error code, 0 for the deferred one and 304 for the empty one, and the
    // m_empty_answer flag.
    EXPECT_EQ(resp.m_result_code, size == logic::PARSE_INLINE_LIMIT ? 0 : logic::API_NOT_PARSED);
    EXPECT_EQ(resp.m_error_code, size == 0 ? 304 : 0);
    EXPECT_EQ(resp.m_empty_answer, size == 0);
  }

  // A set cancel event stops before the first child; what was read stays.
  std::string body = rows[0].body;
  // The event starts set. The root's own members are still read and the code is 0, so a cancelled
  // parse can't be recognised by its output: whoever cancels has to remember that and drop the
  // result.
  platform::event cancel(false, true);
  framework::protocal_parse_output* out = nullptr;
  logic::parse_metadata_listing(&body, &out, &cancel);
  std::unique_ptr<framework::protocal_parse_output> owned(out);
  auto* parsed = static_cast<logic::metadata_parse_result*>(out);
  EXPECT_EQ(parsed->error_code, 0);
  EXPECT_EQ(parsed->root.hash, "h1");
  EXPECT_TRUE(parsed->entries.empty());
}

// Compares everything the two readers can produce, including the hash and the modified texts that
// expect_entry() leaves out.
void expect_same_listing(const logic::metadata_parse_result& got, const logic::metadata_parse_result& want) {
  EXPECT_EQ(got.error_code, want.error_code);
  EXPECT_EQ(got.error_detail_code, want.error_detail_code);
  EXPECT_EQ(got.root.hash, want.root.hash);
  EXPECT_EQ(got.root.modified, want.root.modified);
  expect_entry(got.root, want.root);
  // Leaves only this function, which is enough to keep the loop from indexing past the end of the
  // shorter list.
  ASSERT_EQ(got.entries.size(), want.entries.size());
  for (size_t i = 0; i < got.entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.entries[i].modified, want.entries[i].modified);
    expect_entry(got.entries[i], want.entries[i]);
  }
}

// The parse function reads big listings with simdjson and leaves what that
// reader does not take to the jsoncpp tree: either way the result is the
// tree's, also for answers that are no strict JSON or read oddly.
TEST(MetadataAnswer, TheFastReaderGivesWhatTheTreeGives) {
  share_host_install install;
  const std::string file = R"({"path":"/d/f","is_dir":false,"bytes":5,"rev":"6","revision":7,"md5":"m","sha1":"s",
      "modified":"Wed, 14 Dec 2011 08:20:30 +0000","share_status":"public","share_copy_ref":"r","is_deleted":true})";
  // The children are pasted in as raw text, so a row can pass several, none, or something that is
  // no valid JSON.
  auto folder = [](const std::string& children) {
    return R"({"path":"/d","is_dir":true,"hash":"h","modified":"Sat, 31 Dec 2011 20:05:59 +0000","contents":[)" +
           children + "]}";
  };
  // Nested arrays of 300 and 1100 levels, closed by the same number of brackets below. The fast
  // reader takes neither. jsoncpp reads the first and refuses the second, as its default limit is
  // 1000 levels, so both outcomes of the fallback are covered.
  std::string deep_300(300, '['), deep_1100(1100, '[');
  deep_300 += std::string(300, ']');
  deep_1100 += std::string(1100, ']');
  struct row {
    const char* name;
    std::string body;
    // Says who reads the body, not whether it is good: "[1,2]" is taken and reported as a failure
    // by the fast reader itself, while false sends the body to the tree.
    bool fast;  // the fast reader takes it
  };
  // The rows marked false are those where the fast reader steps aside. Examples are
  // 18446744073709551616, which is 2^64 and fits no 64-bit integer, whereas 2^63 as a rev is still
  // taken; a repeated name, of which jsoncpp keeps the last value; and contents given as an
  // object, whose members jsoncpp holds sorted by name, "a" before "b", whatever their order in
  // the text.
  const row rows[] = {
      {"files and folders", folder(file + R"(,{"path":"/d/g","is_dir":true,"bytes":[1]})"), true},
      {"a file", file, true},
      {"a child that fails after one that reads", folder(file + R"(,{"path":"/x","is_dir":false,"bytes":1.5})"), true},
      {"a child that is no object", folder(file + ",5," + file), true},
      {"an answer that is no object", "[1,2]", true},
      {"an error", R"({"error_code":"404","error_detail_code":true,"error":"gone"})", true},
      {"an error without its detail", R"({"error_code":404})", true},
      {"an empty error member", R"({"error_code":[],"path":"/d","is_dir":true,"contents":[]})", true},
      {"numbers at the edges", folder(R"({"path":"/a","is_dir":-0,"bytes":-0,"rev":9223372036854775808,
          "revision":-9223372036854775808,"x":1e-400})"), true},
      {"truth of each kind", folder(R"({"path":"/a","is_dir":0.0},{"path":"/b","is_dir":-0.5},{"path":"/c","is_dir":""},
          {"path":"/g","is_dir":null},{"path":"/h","is_dir":"no"},{"path":"/i","is_dir":"FALSE"},
          {"path":"/j","is_dir":"1"})"), true},
      {"an empty object as is_dir", folder(R"({"path":"/a","is_dir":true},{"path":"/e","is_dir":{}})"), true},
      {"an array as is_dir", folder(R"({"path":"/a","is_dir":true},{"path":"/f","is_dir":[0]})"), true},
      {"contents of no list type", R"({"path":"/d","is_dir":true,"contents":"[]"})", true},
      {"contents as a number", R"({"path":"/d","is_dir":true,"contents":0})", true},
      {"contents as false", R"({"path":"/d","is_dir":true,"contents":false})", true},
      {"contents as null", R"({"path":"/d","is_dir":true,"contents":null})", true},
      {"a negative size", folder(file + R"(,{"path":"/d/n","is_dir":false,"bytes":-1,"rev":0,"revision":0})"), true},
      {"a name with a zero character", folder(file + R"(,{"path":"/d/a\u0000.exe","is_dir":false,"bytes":1,"rev":0,
          "revision":0},{"path":"/d/b","is_dir":true})"), true},
      {"a root name with a zero character", R"({"path":"/d\u0000x","is_dir":true,"contents":[]})", true},
      {"escaped names and texts",
       folder(R"({"pa\u0074h":"/\u00fc\ud83d\ude00\n","is_dir":true,"share_copy_ref":"a\u0000b"})"), true},
      {"a number past 64 bits",
       folder(R"({"path":"/a","is_dir":false,"bytes":18446744073709551616,"rev":0,"revision":0})"), false},
      {"a name twice", folder(R"({"path":"/a","is_dir":false,"bytes":1,"bytes":2,"rev":0,"revision":0})"), false},
      {"the hash twice", R"({"path":"/d","is_dir":true,"hash":"a","hash":"b","contents":[]})", false},
      {"contents as an object", R"({"path":"/d","is_dir":true,"contents":{"b":{"path":"/b","is_dir":true},
          "a":{"path":"/a","is_dir":true}}})", false},
      {"comments and a trailing comma", folder(R"(/* c */ {"path":"/a","is_dir":true},)"), false},
      {"text after the answer", folder("") + " trailing", false},
      {"a zero byte after the answer", folder("") + std::string(1, '\0') + "{", false},
      {"a zero byte inside", std::string(R"({"path":"/d)") + std::string(1, '\0') + R"(","is_dir":true})", false},
      {"leading zeros", folder(R"({"path":"/a","is_dir":false,"bytes":007,"rev":0,"revision":0})"), false},
      {"a lone surrogate", folder(R"({"path":"/\udc00","is_dir":true})"), false},
      {"bytes that are no UTF-8", folder("{\"path\":\"/\xff\",\"is_dir\":true}"), false},
      {"a byte order mark", "\xEF\xBB\xBF" + folder(""), false},
      {"deep but within jsoncpp's limit", R"({"path":"/d","is_dir":true,"x":)" + deep_300 + "}", false},
      {"past jsoncpp's depth limit", R"({"path":"/d","is_dir":true,"x":)" + deep_1100 + "}", false},
      {"no JSON", "<html>busy</html>", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    logic::listing_read fast;
    // Called directly first, because the parse function's result looks the same whichever reader
    // produced it. Without this check a fast reader that refused everything would still pass the
    // comparison below.
    EXPECT_EQ(logic::read_listing_fast(r.body, fast, nullptr, false), r.fast);
    platform::event cancel(false, false);
    framework::protocal_parse_output *got = nullptr, *want = nullptr;
    logic::parse_metadata_listing(&r.body, &got, &cancel);
    // The tree alone gives the expected result, so the rows carry no expected entries. Both calls
    // run in the same time zone, which keeps their modified texts comparable.
    logic::parse_metadata_listing_tree(&r.body, &want, &cancel);
    std::unique_ptr<framework::protocal_parse_output> owned_got(got), owned_want(want);
    expect_same_listing(*static_cast<logic::metadata_parse_result*>(got),
                        *static_cast<logic::metadata_parse_result*>(want));
  }
}

// What the parse function on the handler saw: its thread, and whether a held
// parse was told to cancel.
struct parse_probe {
  // The members are atomic because the parse writes them on a worker or on the frame thread while
  // the test thread polls them.
  std::atomic<int> calls{0};
  std::atomic<uint32_t> thread{0};
  std::atomic<bool> hold{false};  // the next parse waits for its cancel
  std::atomic<bool> saw_cancel{false};
  // Size of the text as handed to the parse, after decompression.
  std::atomic<size_t> text_size{0};
};
// Global because probing_parse() gets only the text, the result and the event, and has no other
// way to reach the test. The fixture resets calls, hold and saw_cancel; thread and text_size keep
// their last values until the next parse.
parse_probe g_probe;

void probing_parse(const std::string* text, framework::protocal_parse_output** result, platform::event* cancel) {
  g_probe.thread = platform::current_thread_id();
  g_probe.text_size = text->size();
  // Counted after the thread and the size are stored, so a test that sees the new count also finds
  // the values that go with it.
  ++g_probe.calls;
  // exchange() takes the hold away as it reads it, so only one parse is held and later ones run
  // straight through. If the cancel does not come before the wait ends, saw_cancel stays false and
  // the parse goes on.
  if (g_probe.hold.exchange(false)) g_probe.saw_cancel = cancel->wait(20000) == platform::WAIT_OBJECT_0;
  // Runs after a cancel as well, so a held parse still produces an output, and it is up to the
  // handler not to deliver it.
  logic::parse_metadata_listing(text, result, cancel);
}

// The real handler with the real parse behind a probe.
struct probed_handler : logic::cmd_nimbo_metadata_handler {
  // The body runs after the base constructor, so the probe replaces whatever parse function that
  // one put in place.
  explicit probed_handler(const std::string& host) : cmd_nimbo_metadata_handler(host, "/2/metadata", 80) {
    m_parse_function = &probing_parse;
  }
};

struct listing {
  // None of the results expected in these tests has this code, so a listing that never arrived
  // can't be taken for a success or for one of the known failures.
  int32_t code = -1;
  std::vector<file_entry> entries;
  file_entry root;
};

class task_sink : public logic::metadata_result_notify {
 public:
  void on_metadata_result(int32_t code, const std::vector<file_entry>& entries, const file_entry& root) override {
    // Only a flag is set here; the test checks it on its own thread at the end. It is never
    // cleared, so one call on a wrong thread is enough to show.
    if (!framework::asyn_io_frame::instance()->is_frame_thread()) off_frame = true;
    std::lock_guard g(mu_);
    // Copies the entries and the root under the lock, so the test thread can read them later
    // without touching anything of the handler's.
    got_.push_back({code, entries, root});
  }
  size_t size() {
    std::lock_guard g(mu_);
    return got_.size();
  }
  // Returns a copy, since a reference would dangle if another result arrived and made the vector
  // grow.
  listing at(size_t i) {
    std::lock_guard g(mu_);
    return got_.at(i);
  }
  std::atomic<bool> off_frame{false};

 private:
  std::mutex mu_;
  std::vector<listing> got_;
};

// A listing answer of exactly `size` bytes (blanks pad it): folder "/sized"
// with one file.
std::string sized_answer(size_t size) {
  std::string body = R"({"path":"/sized","is_dir":true,"hash":"hs","contents":[)"
                     R"({"path":"/sized/one.txt","is_dir":false,"bytes":3,"rev":4,"revision":5,"md5":"m","sha1":"s"}]})";
  // `size` must not be below the length of the fixed text, about 170 bytes. The subtraction is
  // unsigned: a smaller value would wrap to a huge count and append() would throw.
  body.append(size - body.size(), ' ');
  return body;
}

// The handler is made, used and deleted on the frame thread, while the test body runs on its own
// thread and reaches it only through on_frame(). Results travel back through the sink, which both
// threads may use.
class MetadataHandler : public CommandTest {
 protected:
  MetadataHandler() {
    g_probe.calls = 0;
    g_probe.hold = false;
    g_probe.saw_cancel = false;
    on_frame([&] {
      // Big answers go to a worker only while this pool exists. A test may release it to see the
      // inline fallback.
      parse_pool::acquire();
      frame_thread = platform::current_thread_id();
    });
    make_handler();
    // Answers of exact sizes: "/sized/<bytes>".
    cloud.add_route("GET", "/2/metadata/basic/sized/(\\d+)", [](const nimbo_test::api_request& r) {
      nimbo_test::api_reply reply;
      reply.body = sized_answer(std::stoul(r.groups[0]));
      return reply;
    });
  }
  // The handler goes first, so that nothing can start a parse while the pool is being released.
  // Both steps need the frame thread, which is still there because this body runs before the base
  // class is torn down.
  ~MetadataHandler() override {
    drop_handler();
    // A loop, because the number of references left depends on the test: one that has released the
    // pool itself leaves nothing to do here.
    on_frame([] {
      while (parse_pool::instance()) parse_pool::release();
    });
  }

  // The handler reads its time-out when made.
  void make_handler() {
    // Called from the constructor too, where the pointer is still null and the delete does
    // nothing. In a test this replaces the handler, so a changed time-out setting takes effect.
    drop_handler();
    on_frame([&] { handler = new probed_handler(cloud.http_host()); });
  }
  void drop_handler() {
    on_frame([&] { delete handler; });
    // Cleared so that the next drop_handler(), at the latest the one in the destructor, does not
    // delete the same object again.
    handler = nullptr;
  }
  void start(const std::u16string& path, const std::u16string& hash = {}) {
    on_frame([&] {
      // Set before each send because make_handler() may have put a new handler in place that
      // doesn't know the sink yet.
      handler->m_notify = &sink;
      handler->send(path, hash);
    });
  }
  listing list(const std::u16string& path, const std::u16string& hash = {}) {
    // Counted before the send: the result may arrive before the wait even begins, and would then
    // be missed. The result returned is the first one after this count.
    size_t before = sink.size();
    start(path, hash);
    if (!wait_until([&] { return sink.size() > before; }, LONG_WAIT)) {
      // ADD_FAILURE instead of an assertion, since gtest's fatal assertions can't be used in a
      // function that returns a value. The default listing with code -1 goes back to the caller.
      ADD_FAILURE() << "no result for " << platform::utf16_to_utf8(path);
      return {};
    }
    return sink.at(before);
  }
  // No second result arrives: the frame has run everything queued so far.
  void expect_results(size_t n) {
    // The pause gives a stray result time to turn up, and the empty call then waits behind what is
    // already queued on the frame. `n` is the total since the test began, not the number since the
    // last check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    on_frame([] {});
    EXPECT_EQ(sink.size(), n);
  }

  // As a member it is ready before the constructor's body makes the first handler, and it is
  // destroyed only after the destructor's body has deleted the last one. The sink below relies on
  // the same order, as the handler keeps a pointer to it.
  share_host_install install;
  probed_handler* handler = nullptr;
  task_sink sink;
  uint32_t frame_thread = 0;
};

TEST_F(MetadataHandler, ListsAFolderAndAnUnchangedOneAnswers304) {
  cloud.put_file("/docs/a.txt", "hello");
  cloud.put_file("/docs/sub/b.txt", "b");
  cloud.set_shared("/docs/a.txt", "Ref1");

  listing l = list(u"/docs");
  ASSERT_EQ(l.code, 0);
  expect_entry(l.root, entry(u"docs", true));
  EXPECT_EQ(l.root.hash.size(), 40u);
  Json::Value a = cloud.entry("/docs/a.txt");
  ASSERT_EQ(l.entries.size(), 2u);
  expect_entry(l.entries[0], entry(u"docs\\a.txt", false, 5, a["rev"].asInt64(), a["revision"].asInt64(),
                                   a["md5"].asString(), a["sha1"].asString(), 1,
                                   std::string("http://") + SHARE_HOST + "/s/Ref1"));
  expect_entry(l.entries[1], entry(u"docs\\sub", true));
  // The converted form "2011-12-14 08:20" has 16 characters. The exact time depends on when the
  // file was put, so only the length is checked.
  EXPECT_EQ(l.entries[0].modified.size(), 16u) << l.entries[0].modified;

  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/2/metadata/basic/docs");
  EXPECT_EQ(log[0].param("access_token"), token);
  EXPECT_EQ(log[0].param("need_ext"), "share_status");
  EXPECT_EQ(log[0].param("list"), "true");
  EXPECT_EQ(log[0].param("include_deleted"), "false");
  // No hash was given, so the parameter is left out altogether instead of being sent empty.
  for (const char* absent : {"hash", "rev", "include_item"}) EXPECT_FALSE(log[0].has_param(absent)) << absent;
  EXPECT_EQ(log[0].header("accept-encoding"), "gzip");

  // The same hash: unchanged until the folder changes.
  std::u16string hash = platform::utf8_to_utf16(l.root.hash);
  // An unchanged folder is reported as code 304 with no entries. A caller must look at the code
  // first, or it would take the folder for an empty one.
  listing same = list(u"/docs", hash);
  EXPECT_EQ(same.code, 304);
  EXPECT_TRUE(same.entries.empty());
  EXPECT_EQ(cloud.requests().back().param("hash"), l.root.hash);
  cloud.put_file("/docs/c.txt", "c");
  listing changed = list(u"/docs", hash);
  EXPECT_EQ(changed.code, 0);
  EXPECT_EQ(changed.entries.size(), 3u);
  EXPECT_NE(changed.root.hash, l.root.hash);

  auto lines = stat_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The address is logged without its query, so the access token does not get into the statistics.
  EXPECT_EQ(lines[0].values[0], "\"GET http://" + cloud.http_host() + "/2/metadata/basic/docs\"");
  EXPECT_EQ(lines[0].values[2], "0");
  EXPECT_EQ(lines[1].values[1], "304");
  EXPECT_EQ(lines[1].values[2], "304");
  EXPECT_FALSE(sink.off_frame);
  EXPECT_EQ(g_probe.calls, 0);  // small answers are read inline
}

TEST_F(MetadataHandler, TheRootAndAFile) {
  cloud.put_file("/top.bin", "12345678");
  listing root = list(u"/");
  ASSERT_EQ(root.code, 0);
  // Copied on the frame thread, as the request belongs to the handler and may not be read from the
  // test thread.
  std::string path;
  on_frame([&] { path = handler->m_request.m_path; });
  EXPECT_EQ(path, "/2/metadata/basic/");
  expect_entry(root.root, entry(u"", true));
  ASSERT_EQ(root.entries.size(), 1u);
  EXPECT_EQ(root.entries[0].path, u"top.bin");

  // Listing a file gives the file itself as the root, with its size and revisions but no hash and
  // no children.
  listing file = list(u"/top.bin");
  ASSERT_EQ(file.code, 0);
  Json::Value e = cloud.entry("/top.bin");
  expect_entry(file.root, entry(u"top.bin", false, 8, e["rev"].asInt64(), e["revision"].asInt64(),
                                e["md5"].asString(), e["sha1"].asString()));
  // The comparison above would also pass if both sides were 0, so this makes sure that a real
  // revision was read.
  EXPECT_NE(file.root.revision, 0);
  EXPECT_TRUE(file.root.hash.empty());
  EXPECT_TRUE(file.entries.empty());
}

// The handler always asks without deleted entries; a client that asks for
// them gets what was deleted through the API, marked so.
TEST_F(MetadataHandler, DeletedEntriesOnlyWhenAskedFor) {
  cloud.put_file("/trash/keep.txt", "k");
  cloud.put_file("/trash/gone.txt", "g");
  logic::cmd_nimbo_delete_handler* del = nullptr;
  on_frame([&] {
    del = new logic::cmd_nimbo_delete_handler(cloud.http_host(), "/2/fileops/delete", 80);
    del->send(u"/trash/gone.txt");
  });
  // Waits for the statistics line as well as for the missing entry: the service drops the file
  // before the handler has dealt with the answer, and the handler should be done before it is
  // destroyed.
  ASSERT_TRUE(wait_until([&] { return cloud.entry("/trash/gone.txt").isNull() && stat_lines().size() == 1; }));
  destroy(del);

  listing plain = list(u"/trash");
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].path, u"trash\\keep.txt");

  // The request is built by hand because the listing handler always sends include_deleted=false.
  // The body is then read with the same response class the handler uses.
  engine_test::recording_handler h;
  aim(h, false, "GET", "/2/metadata/basic/trash");
  h.m_request.m_params = {{"access_token", token}, {"include_deleted", "true"}, {"list", "true"}};
  send(h);
  ASSERT_TRUE(wait_until([&] { return h.finished(); }));
  std::string body = h.body();
  logic::cmd_nimbo_metadata_resp resp;
  resp.parse(body.data(), body.size());
  ASSERT_EQ(resp.m_error_code, 0) << body;
  ASSERT_EQ(resp.m_entries.size(), 2u);
  EXPECT_EQ(resp.m_entries[0].path, u"trash\\keep.txt");
  EXPECT_FALSE(resp.m_entries[0].is_deleted);
  EXPECT_EQ(resp.m_entries[1].path, u"trash\\gone.txt");
  EXPECT_TRUE(resp.m_entries[1].is_deleted);
  // The hash covers what was listed, so one taken from a listing with deleted entries does not
  // match the plain listing of the same folder.
  EXPECT_NE(resp.m_root.hash, plain.root.hash);
}

TEST_F(MetadataHandler, TenThousandEntriesAreParsedOnAWorkerAndDeliveredOnce) {
  cloud.put_many_files("/many", 10000, 64);
  listing l = list(u"/many");
  ASSERT_EQ(l.code, 0);
  ASSERT_EQ(l.entries.size(), 10000u);
  EXPECT_EQ(l.entries[0].path, u"many\\file_00000.txt");
  EXPECT_EQ(l.entries[9999].path, u"many\\file_09999.txt");
  EXPECT_EQ(l.entries[9999].bytes, 64);
  EXPECT_EQ(l.entries[9999].md5, cloud.entry("/many/file_09999.txt")["md5"].asString());
  EXPECT_FALSE(l.root.hash.empty());
  EXPECT_EQ(g_probe.calls, 1);
  EXPECT_NE(g_probe.thread, 0u);
  EXPECT_NE(g_probe.thread, frame_thread);
  EXPECT_FALSE(sink.off_frame);
  expect_results(1);
  // Compressed on the wire: far fewer bytes came than were parsed.
  auto lines = stat_lines();
  ASSERT_EQ(lines.size(), 1u);
  // values[5] is the number of bytes received, compared here with the size of the text the parse
  // was given.
  EXPECT_LT(std::stoull(lines[0].values[5]), g_probe.text_size / 3);
  // Starts as true so that the check fails if the frame call did not run. The flag must be down
  // after a result, on the worker's path too.
  bool busy = true;
  on_frame([&] { busy = handler->m_busy; });
  EXPECT_FALSE(busy);
}

TEST_F(MetadataHandler, TheInlineLimitIsExactAndWithoutAPoolBigAnswersAreReadInline) {
  // 524288 is 512 * 1024, the largest answer still read inline. The next one, a single byte
  // longer, goes to a worker.
  listing at_limit = list(u"/sized/524288");
  EXPECT_EQ(g_probe.calls, 0);
  listing above = list(u"/sized/524289");
  EXPECT_EQ(g_probe.calls, 1);
  EXPECT_NE(g_probe.thread, frame_thread);
  // Without a pool the handler calls the same parse function itself on the frame thread: the count
  // goes from 1 to 2 and the recorded thread is the frame's.
  on_frame([] { parse_pool::release(); });
  listing no_pool = list(u"/sized/524289");
  EXPECT_EQ(g_probe.calls, 2);
  EXPECT_EQ(g_probe.thread, frame_thread);
  for (const listing* l : {&at_limit, &above, &no_pool}) {
    EXPECT_EQ(l->code, 0);
    EXPECT_EQ(l->root.hash, "hs");
    ASSERT_EQ(l->entries.size(), 1u);
    expect_entry(l->entries[0], entry(u"sized\\one.txt", false, 3, 4, 5, "m", "s"));
  }
}

// Empty, broken and error answers, small and big: the code the task gets and
// the statistics line's server code agree.
TEST_F(MetadataHandler, EmptyBrokenAndErrorAnswers) {
  struct row {
    int status;
    std::string body;
    int32_t code;
  };
  // As long as the inline limit, so adding it to any body that isn't empty pushes that body over
  // the limit and onto the pool.
  std::string pad(logic::PARSE_INLINE_LIMIT, ' ');
  // The service's detail code wins over the status, so a 404 with detail 40401 gives 40401, and a
  // 404 without a body gives 404. A 500 fails even though its body is a readable empty folder. A
  // page that is no JSON under status 200 gives 998 when small and 997 when padded, the one
  // difference between the two paths.
  const row rows[] = {
      {200, "", 998},  // no answer, never an empty folder
      {304, "", 998},  // "unchanged" of a listing that sent no hash
      // An error status fails whatever its body holds: the service's detail
      // code when it has one, else the status.
      {404, "", 404},
      {500, "{}", 500},
      {500, R"({"path":"/x","is_dir":true,"contents":[]})", 500},
      {502, R"({"message":"bad gateway"})" + pad, 502},
      {503, "<html>busy</html>", 503},
      {404, R"({"error_code":404,"error_detail_code":40401,"error":"not found"})", 40401},
      {404, R"({"error_code":404,"error_detail_code":40401,"error":"not found"})" + pad, 40401},
      {200, "<html>busy</html>", 998},
      {200, "<html>busy</html>" + pad, 997},
      {200, R"({"path":"/x","is_dir":true,"contents":[{"path":"/x/a","is_dir":false,"bytes":[1]}]})", 998},
      {200, R"({"path":"/x","is_dir":true,"contents":[{"path":"/x/a","is_dir":false,"bytes":[1]}]})" + pad, 998},
      // Members of the wrong type, read inline and on the pool.
      {200, R"({"path":"/x","is_dir":true,"contents":"a"})", 998},
      {200, R"({"path":"/x","is_dir":true,"contents":7})" + pad, 998},
      {200, R"({"path":"/x","is_dir":true,"contents":[{"path":"/x/a","is_dir":[true]}]})", 998},
      {200, R"({"path":"/x","is_dir":true,"contents":[{"path":"/x/a","is_dir":false,"bytes":-4,"rev":1,"revision":1}]})", 998},
      {200, R"({"path":"/x","is_dir":true,"contents":[{"path":"/x/a","is_dir":false,"bytes":-4,"rev":1,"revision":1}]})" + pad,
       998},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.body.substr(0, 40) + " (" + std::to_string(r.body.size()) + ")");
    // The row is captured by value because the route stays registered after this pass of the loop
    // has ended. Every pass registers the same path again and relies on the newest route
    // answering.
    cloud.add_route("GET", "/2/metadata/basic/odd", [r](const nimbo_test::api_request&) {
      nimbo_test::api_reply reply;
      reply.status = r.status;
      reply.body = r.body;
      return reply;
    });
    size_t before = stat_lines().size();
    listing l = list(u"/odd");
    EXPECT_EQ(l.code, r.code);
    EXPECT_TRUE(l.entries.empty());
    auto lines = stat_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().values[2], std::to_string(r.code));
    // This column is 0 because an answer did arrive, however bad it was; a time-out puts 2 here
    // and leaves the server code at 0.
    EXPECT_EQ(lines.back().values[3], "0");
  }
  // None of these failures may be taken for a rejected token, which would set off a renewal.
  EXPECT_EQ(rejected, 0);
}

// A quoted "false" is a file; a child whose name holds a zero character is
// left out and logged, never listed under the name cut at the zero.
TEST_F(MetadataHandler, QuotedBooleansAndNamesWithAZero) {
  const std::string body = R"({"path":"/odd","is_dir":true,"hash":"h","contents":[
      {"path":"/odd/a\u0000.exe","is_dir":false,"bytes":1,"rev":1,"revision":1},
      {"path":"/odd/f","is_dir":"false","bytes":3,"rev":1,"revision":1},
      {"path":"/odd/d","is_dir":"true"}]})";
  // The same body twice, short for the inline path and padded past the limit for the pool, so both
  // have to leave out the same child.
  for (const std::string& text : {body, body + std::string(logic::PARSE_INLINE_LIMIT, ' ')}) {
    SCOPED_TRACE(text.size());
    cloud.add_route("GET", "/2/metadata/basic/odd", [text](const nimbo_test::api_request&) {
      nimbo_test::api_reply reply;
      reply.body = text;
      return reply;
    });
    // Capturing starts before the request and ends after the result. The name is logged while the
    // answer is read, which comes before the delivery, so the line is complete by then, also when
    // a worker wrote it.
    testing::internal::CaptureStderr();
    listing l = list(u"/odd");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.code, 0);
    ASSERT_EQ(l.entries.size(), 2u);
    expect_entry(l.entries[0], entry(u"odd\\f", false, 3, 1, 1));
    expect_entry(l.entries[1], entry(u"odd\\d", true));
    // The log shows the zero character as a backslash and a 0, so the whole name stays visible
    // instead of ending at the zero.
    EXPECT_NE(log.find("odd\\a\\0.exe"), std::string::npos) << log;
  }
}

TEST_F(MetadataHandler, AnExpiredTokenGivesItsCodeAndOneRenewal) {
  cloud.put_file("/a/b", "b");
  cloud.expire_tokens();
  listing l = list(u"/a");
  EXPECT_EQ(l.code, 40102);
  // Counts the rejections passed on: one failed listing must ask for one renewal, not several.
  EXPECT_EQ(rejected, 1);
  EXPECT_TRUE(stat_lines().empty());  // the keeper's business
}

// A second send on a busy handler: the first exchange, on the wire or being
// parsed, never reaches the task.
TEST_F(MetadataHandler, ASecondSendAbandonsTheFirst) {
  cloud.put_file("/docs/a.txt", "a");
  cloud.add_route("GET", "/2/metadata/basic/slow", [](const nimbo_test::api_request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return nimbo_test::api_reply::json(Json::Value(Json::objectValue));
  });
  // Not waited for, so the handler is still busy with this exchange when the next line sends
  // again.
  start(u"/slow");
  listing docs = list(u"/docs");
  EXPECT_EQ(docs.code, 0);
  EXPECT_EQ(docs.entries.size(), 1u);
  // Leaves the slow answer time to arrive at last; a result delivered for it would raise the count
  // checked next.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  expect_results(1);

  g_probe.hold = true;
  start(u"/sized/600000");
  // The second send must find the parse running and not the transfer, so the test waits until the
  // probe has been entered.
  ASSERT_TRUE(wait_until([] { return g_probe.calls == 1; }, LONG_WAIT));
  // This answer is small and read inline, so it finishes although the held parse still occupies a
  // worker.
  listing again = list(u"/docs");
  EXPECT_EQ(again.code, 0);
  ASSERT_TRUE(wait_until([] { return g_probe.saw_cancel.load(); }));
  expect_results(2);
  EXPECT_EQ(sink.at(1).entries.size(), 1u);
}

TEST_F(MetadataHandler, ATimeOutGivesTwoOnceAndCancelsTheParse) {
  // Stuck in the parse until the time-out. The time-out leaves the answer
  // time to arrive on a slow (sanitized) build, so that it finds the parse
  // running, not the transfer.
  settings.set_int("command_setting", "file_info_timeout", 3000);
  // A handler reads its time-out only when it is made, so the setting changed above needs a new
  // one.
  make_handler();
  g_probe.hold = true;
  // 600000 bytes are above the inline limit, so the answer goes to the held parse. The time-out
  // then has to give a result with code 2 and no data, and set the cancel event the probe is
  // waiting on.
  listing parsing = list(u"/sized/600000");
  EXPECT_EQ(parsing.code, 2);
  EXPECT_TRUE(parsing.entries.empty());
  EXPECT_TRUE(parsing.root.path.empty());
  ASSERT_TRUE(wait_until([] { return g_probe.saw_cancel.load(); }, LONG_WAIT));
  expect_results(1);

  // No answer in time at all.
  settings.set_int("command_setting", "file_info_timeout", 300);
  make_handler();
  cloud.put_file("/late/x", "x");
  cloud.set_delay(std::chrono::milliseconds(800));
  listing late = list(u"/late");
  EXPECT_EQ(late.code, 2);
  // Waits past the 800 ms delay, so the late answer comes in after the time-out was reported. It
  // must not produce a third result.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  expect_results(2);
  auto lines = stat_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    // Both time-outs are logged alike: 2 in this column and no server code, even for the first,
    // where the answer had already arrived and was being parsed.
    EXPECT_EQ(line.values[3], "2");
    EXPECT_EQ(line.values[2], "0");
  }
  bool busy = true;
  on_frame([&] { busy = handler->m_busy; });
  EXPECT_FALSE(busy);
}

}  // namespace
