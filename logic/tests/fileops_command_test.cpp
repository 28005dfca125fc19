// The file-operation commands over the real engine against the fake service:
// the cloud disk really changes, the task hears each exchange once, with the
// answer's fields or its error code, and statistics follow the command's rule.
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "logic/protocol/cmd_nimbo_fileops.h"
#include "logic/tests/engine_fixture.h"
#include "platform/text.h"

namespace {

using engine_test::CommandTest;
using logic::copied_entry;
using nimbo_test::wait_until;

// Sends each file-operation command through its own handler and follows it to the fake service and
// back. The handlers are made, used and deleted on the frame thread, while the test thread polls a
// locked sink that collects the callbacks of all four kinds. A test then compares the outcome with
// the cloud disk, the request log, the statistics lines and the count of refused tokens. Commands
// are mostly run one at a time; the time-out test starts all four together.
constexpr auto LONG_WAIT = std::chrono::seconds(20);

// What a task is told.
struct outcome {
  std::string kind;
  // Starts at -1, so an outcome that was never filled cannot pass for success, which is 0.
  int32_t code = -1;
  // Create and delete fill path, copy fills from and to, and move fills none of them because its
  // callback carries no paths.
  std::u16string path, from, to;
  std::string modified;
  // Empty when the callback passed a null pointer. A value does not mean success: refused answers
  // can carry an entry as well.
  std::optional<copied_entry> entry;
};

// One object takes all four callbacks, so results of different commands land in a single list in
// the order they arrive.
class task_sink : public logic::cmd_create_folder_result,
                  public logic::cmd_copy_result,
                  public logic::cmd_move_result,
                  public logic::cmd_delete_result {
 public:
  void on_create_folder_result(const std::u16string& path, int32_t code, const std::string& modified) override {
    add({"create", code, path, {}, {}, modified, {}});
  }
  void on_copy_result(int32_t code, std::u16string from, std::u16string to, const copied_entry* entry) override {
    // The entry is copied out of the pointer during the call, so the stored outcome does not
    // depend on how long the handler keeps it.
    add({"copy", code, {}, from, to, {}, entry ? std::optional(*entry) : std::nullopt});
  }
  void on_move_result(int32_t code, const copied_entry* entry) override {
    add({"move", code, {}, {}, {}, {}, entry ? std::optional(*entry) : std::nullopt});
  }
  void on_delete_result(const std::u16string& path, int32_t code) override {
    add({"delete", code, path, {}, {}, {}, {}});
  }

  size_t size() {
    std::lock_guard g(mu_);
    return got_.size();
  }
  // Returns a copy made under the lock; a reference could dangle when a later result makes the
  // vector grow. An index past the end throws.
  outcome at(size_t i) {
    std::lock_guard g(mu_);
    return got_.at(i);
  }

 private:
  void add(outcome o) {
    std::lock_guard g(mu_);
    got_.push_back(std::move(o));
  }
  std::mutex mu_;
  std::vector<outcome> got_;
};

class FileOps : public CommandTest {
 protected:
  FileOps() { make_handlers(); }
  // Runs before the members are destroyed, so the handlers are gone while the sink they may point
  // to still exists.
  ~FileOps() override { drop_handlers(); }

  // The handlers read their time-outs when made.
  void make_handlers() {
    // Makes a second call replace the handlers without leaking the first set. On the first call
    // the pointers are null and deleting them does nothing.
    drop_handlers();
    on_frame([&] {
      std::string host = cloud.http_host();
      create_h = new logic::cmd_nimbo_create_folder_handler(host, "/2/fileops/create_folder", 80);
      copy_h = new logic::cmd_nimbo_copy_handler(host, "/2/fileops/copy", 80);
      move_h = new logic::cmd_nimbo_move_handler(host, "/2/fileops/move", 80);
      delete_h = new logic::cmd_nimbo_delete_handler(host, "/2/fileops/delete", 80);
    });
  }
  void drop_handlers() {
    on_frame([&] {
      delete create_h;
      delete copy_h;
      delete move_h;
      delete delete_h;
    });
    // Cleared on the test thread, which relies on on_frame returning only after its job has run.
    create_h = nullptr;
    copy_h = nullptr;
    move_h = nullptr;
    delete_h = nullptr;
  }

  // Sends one command as a task would, on the frame thread.
  void start(const std::string& kind, const std::u16string& a, const std::u16string& b = {}) {
    on_frame([&] {
      if (kind == "create") {
        create_h->m_notify = &sink;
        create_h->send(a);
      } else if (kind == "copy") {
        copy_h->m_notify = &sink;
        copy_h->send(a, b);
      } else if (kind == "move") {
        move_h->m_notify = &sink;
        move_h->send(a, b);
      } else {
        delete_h->m_notify = &sink;
        delete_h->send(a);
      }
    });
  }
  // Sends and waits for the result.
  outcome run(const std::string& kind, const std::u16string& a, const std::u16string& b = {}) {
    // The count taken before sending is the index of the coming result. This holds only while no
    // other command is in flight.
    size_t before = sink.size();
    start(kind, a, b);
    if (!wait_until([&] { return sink.size() > before; }, LONG_WAIT)) {
      ADD_FAILURE() << kind << ": no result";
      // The default outcome has code -1, so the caller's checks fail as well instead of reading a
      // result that is not there.
      return {};
    }
    outcome o = sink.at(before);
    EXPECT_EQ(o.kind, kind);
    return o;
  }

  // The quotation marks are part of the value in the statistics line.
  std::string stat_target(const std::string& path) { return "\"POST http://" + cloud.http_host() + path + "\""; }

  logic::cmd_nimbo_create_folder_handler* create_h = nullptr;
  logic::cmd_nimbo_copy_handler* copy_h = nullptr;
  logic::cmd_nimbo_move_handler* move_h = nullptr;
  logic::cmd_nimbo_delete_handler* delete_h = nullptr;
  task_sink sink;
};

TEST_F(FileOps, CreateFolderSendsTheEncodedPathAndDeliversModified) {
  // The last letter is two bytes in UTF-8, C3 BC, which appear in the request as %C3%BC.
  const std::u16string path = u"/docs/new folder \u00fc";
  outcome r = run("create", path);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.path, path);
  Json::Value made = cloud.entry("/docs/new folder \xc3\xbc");
  ASSERT_TRUE(made.isObject());
  EXPECT_TRUE(made["is_dir"].asBool());
  // The answer's own RFC 1123 text, not a local time.
  EXPECT_EQ(r.modified, made["modified"].asString());
  EXPECT_NE(r.modified.find(" +0000"), std::string::npos) << r.modified;

  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/2/fileops/create_folder");
  EXPECT_EQ(log[0].header("content-type"), "application/x-www-form-urlencoded");
  // The parameters are in alphabetical order, a space is sent as %20 and not as a plus, and
  // slashes are escaped too.
  EXPECT_EQ(log[0].body,
            "access_token=" + token + "&need_current=true&path=%2Fdocs%2Fnew%20folder%20%C3%BC&root=basic");

  auto lines = stat_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The four values are the target, the HTTP status, the service's error code and a local error.
  // The last is 2 when no answer came in time.
  EXPECT_EQ(lines[0].values[0], stat_target("/2/fileops/create_folder"));
  EXPECT_EQ(lines[0].values[1], "200");
  EXPECT_EQ(lines[0].values[2], "0");
  EXPECT_EQ(lines[0].values[3], "0");
}

TEST_F(FileOps, CopyDeliversTheDestinationEntryAndReportsNoStatistics) {
  cloud.put_file("/src/Photo.JPG", "jpeg bytes");
  cloud.put_file("/src/dir/a.txt", "aaa");

  outcome file = run("copy", u"/src/Photo.JPG", u"/Photo copy.JPG");
  EXPECT_EQ(file.code, 0);
  EXPECT_EQ(file.from, u"/src/Photo.JPG");
  EXPECT_EQ(file.to, u"/Photo copy.JPG");
  EXPECT_EQ(cloud.read_file("/Photo copy.JPG"), "jpeg bytes");
  EXPECT_EQ(cloud.read_file("/src/Photo.JPG"), "jpeg bytes");
  Json::Value e = cloud.entry("/Photo copy.JPG");
  ASSERT_TRUE(file.entry);
  EXPECT_FALSE(file.entry->is_dir);
  // "jpeg bytes" is 10 characters long.
  EXPECT_EQ(file.entry->bytes, 10);
  // rev and revision are separate members of the answer and are compared separately.
  EXPECT_EQ(file.entry->rev, e["rev"].asInt64());
  EXPECT_EQ(file.entry->revision, e["revision"].asInt64());
  EXPECT_NE(file.entry->revision, 0);
  EXPECT_EQ(file.entry->modified, e["modified"].asString());
  EXPECT_EQ(file.entry->md5, e["md5"].asString());
  EXPECT_EQ(file.entry->sha1, e["sha1"].asString());
  EXPECT_EQ(file.entry->md5.size(), 32u);
  EXPECT_TRUE(file.entry->thumb_exists);
  EXPECT_EQ(cloud.requests().back().body, "access_token=" + token +
                                              "&from_path=%2Fsrc%2FPhoto.JPG&root=basic&to_path=%2FPhoto%20copy.JPG");

  outcome folder = run("copy", u"/src/dir", u"/dir copy");
  EXPECT_EQ(folder.code, 0);
  EXPECT_EQ(cloud.read_file("/dir copy/a.txt"), "aaa");
  EXPECT_EQ(cloud.read_file("/src/dir/a.txt"), "aaa");
  Json::Value d = cloud.entry("/dir copy");
  ASSERT_TRUE(folder.entry);
  EXPECT_TRUE(folder.entry->is_dir);
  // For a folder the size, rev and both hashes keep their empty defaults, while revision and
  // modified are still filled in.
  EXPECT_EQ(folder.entry->bytes, 0);
  EXPECT_EQ(folder.entry->rev, 0);
  EXPECT_EQ(folder.entry->md5, "");
  EXPECT_EQ(folder.entry->sha1, "");
  EXPECT_EQ(folder.entry->revision, d["revision"].asInt64());
  EXPECT_NE(folder.entry->revision, 0);
  EXPECT_EQ(folder.entry->modified, d["modified"].asString());
  EXPECT_FALSE(folder.entry->modified.empty());
  EXPECT_FALSE(folder.entry->thumb_exists);

  EXPECT_TRUE(stat_lines().empty());
}

TEST_F(FileOps, MoveRenamesFilesAndMovesFolders) {
  cloud.put_file("/a.txt", "12345");
  cloud.put_file("/f/x/y.txt", "y");
  // Makes /g exist before /f/x is moved into it; a missing destination folder is answered with
  // 40401.
  cloud.put_file("/g/keep", "");

  outcome renamed = run("move", u"/a.txt", u"/b.txt");
  EXPECT_EQ(renamed.code, 0);
  EXPECT_TRUE(cloud.entry("/a.txt").isNull());
  EXPECT_EQ(cloud.read_file("/b.txt"), "12345");
  ASSERT_TRUE(renamed.entry);
  EXPECT_FALSE(renamed.entry->is_dir);
  EXPECT_EQ(renamed.entry->bytes, 5);
  EXPECT_EQ(renamed.entry->md5, cloud.entry("/b.txt")["md5"].asString());
  EXPECT_FALSE(renamed.entry->thumb_exists);

  outcome moved = run("move", u"/f/x", u"/g/x");
  EXPECT_EQ(moved.code, 0);
  EXPECT_TRUE(cloud.entry("/f/x").isNull());
  EXPECT_EQ(cloud.read_file("/g/x/y.txt"), "y");
  ASSERT_TRUE(moved.entry);
  EXPECT_TRUE(moved.entry->is_dir);
  EXPECT_EQ(moved.entry->bytes, 0);

  auto lines = stat_lines();
  // Both moves leave a line, unlike copy, which leaves none.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.values[0], stat_target("/2/fileops/move"));
    EXPECT_EQ(line.values[2], "0");
  }
}

TEST_F(FileOps, DeleteRemovesRecursivelyAndNeverSendsParentRev) {
  cloud.put_file("/d/e/f.txt", "f");
  outcome r = run("delete", u"/d");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.path, u"/d");
  EXPECT_TRUE(cloud.entry("/d").isNull());
  auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].has_param("parent_rev"));
  // The whole body is compared, so any additional parameter would fail here.
  EXPECT_EQ(log[0].body, "access_token=" + token + "&path=%2Fd&root=basic");
  auto lines = stat_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].values[0], stat_target("/2/fileops/delete"));

  // A task that gave up: the exchange still ends, and nobody is called.
  cloud.put_file("/gone.txt", "g");
  on_frame([&] {
    delete_h->m_notify = nullptr;
    delete_h->send(u"/gone.txt");
  });
  // With no task attached the sink stays silent, so the second statistics line is the only sign
  // that the exchange has ended.
  ASSERT_TRUE(wait_until([&] { return stat_lines().size() == 2; }, LONG_WAIT));
  // Starts true so that the check passes only if the frame thread really read a cleared flag.
  bool busy = true;
  on_frame([&] { busy = delete_h->m_busy; });
  EXPECT_FALSE(busy);
  EXPECT_TRUE(cloud.entry("/gone.txt").isNull());
  // Still the one result of the first delete.
  EXPECT_EQ(sink.size(), 1u);
}

TEST_F(FileOps, ErrorAnswersGiveTheDetailCode) {
  cloud.put_file("/exists/f.txt", "f");
  struct row {
    const char* kind;
    std::u16string a, b;
    int32_t code;
  };
  // 40301 stands for a destination that exists already, 40401 for a missing source or a missing
  // destination folder, and 40004 for copying a folder into itself. Refused commands change
  // nothing, so the rows can share one disk.
  const row rows[] = {
      {"create", u"/exists", {}, 40301},
      {"copy", u"/none", u"/x", 40401},
      {"copy", u"/exists", u"/exists/inside", 40004},
      {"move", u"/exists/f.txt", u"/exists", 40301},
      {"move", u"/exists/f.txt", u"/nowhere/f.txt", 40401},
      {"delete", u"/none", {}, 40401},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(std::string(c.kind) + " " + platform::utf16_to_utf8(c.a));
    // Emptied for each row, so that exactly one line can be expected below.
    clear_stats();
    outcome r = run(c.kind, c.a, c.b);
    EXPECT_EQ(r.code, c.code);
    auto lines = stat_lines();
    if (std::string(c.kind) == "copy") {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].values[2], std::to_string(c.code));
      EXPECT_EQ(lines[0].values[3], "0");
    }
  }
  EXPECT_EQ(cloud.read_file("/exists/f.txt"), "f");
  EXPECT_EQ(rejected, 0);
}

// An error status is never a success: the service's detail code where the
// body has one, else the status.
TEST_F(FileOps, ErrorStatusesFailWhateverTheBodySays) {
  struct row {
    const char* kind;
    const char* path;
    int status;
    std::string body;
    int32_t code;
  };
  // A detail code in the body wins over the status: 500 with 50001 gives 50001. Without one the
  // status is the code, even when the body is empty, is HTML or, like the 429 with is_dir, reads
  // like a success.
  const row rows[] = {
      {"delete", "/2/fileops/delete", 503, R"({"message":"bad gateway"})", 503},
      {"delete", "/2/fileops/delete", 429, "", 429},
      {"create", "/2/fileops/create_folder", 503, "<html>unavailable</html>", 503},
      {"create", "/2/fileops/create_folder", 429, R"({"path":"/n","is_dir":true})", 429},
      {"create", "/2/fileops/create_folder", 500, R"({"error_code":500,"error_detail_code":50001})", 50001},
      {"move", "/2/fileops/move", 502, "{}", 502},
  };
  cloud.put_file("/m.txt", "m");
  for (const row& c : rows) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.status) + " " + c.body);
    // Set for one request on this path only, so a failure does not carry over to the next row.
    cloud.fail_next(1, c.status, c.body, c.path);
    // The second path matters only for move; create and delete ignore it. The kind is turned into
    // a string because comparing two char pointers would compare addresses.
    outcome r = run(c.kind, c.kind == std::string("move") ? u"/m.txt" : u"/n", u"/m2.txt");
    EXPECT_EQ(r.code, c.code);
  }
  EXPECT_EQ(rejected, 0);
  EXPECT_TRUE(cloud.entry("/n").isNull());
  // The failed move has left its source in place.
  EXPECT_EQ(cloud.read_file("/m.txt"), "m");
}

TEST_F(FileOps, AnExpiredTokenGives40102AndAsksForOneRenewal) {
  cloud.put_file("/a.txt", "a");
  // The tokens expire once and nothing renews them between the rows, so all four commands meet the
  // same refusal.
  cloud.expire_tokens();
  struct row {
    const char* kind;
    std::u16string a, b;
  } rows[] = {{"create", u"/n", {}},
              {"copy", u"/a.txt", u"/c.txt"},
              {"move", u"/a.txt", u"/m.txt"},
              {"delete", u"/a.txt", {}}};
  int expected = 0;
  for (const row& c : rows) {
    SCOPED_TRACE(c.kind);
    outcome r = run(c.kind, c.a, c.b);
    EXPECT_EQ(r.code, 40102);
    // Each refusal must raise the count by exactly one; a second report for the same command would
    // break the sequence.
    EXPECT_EQ(rejected, ++expected);
  }
  // The refused token is the keeper's business, not a statistics line.
  EXPECT_TRUE(stat_lines().empty());
  EXPECT_EQ(cloud.read_file("/a.txt"), "a");
}

TEST_F(FileOps, NoAnswerInTimeReachesTheTaskOnceAsTwo) {
  // These two values have to be set before make_handlers, since existing handlers keep the
  // time-outs they were made with. Together they cover all four commands, copy and move included.
  settings.set_int("command_setting", "create_dir_timeout", 100);
  settings.set_int("command_setting", "delete_file_timeout", 100);
  make_handlers();
  for (const char* name : {"/c.txt", "/m.txt", "/d.txt"}) cloud.put_file(name, "s");
  cloud.set_delay(std::chrono::milliseconds(800));
  auto sent = std::chrono::steady_clock::now();
  start("create", u"/late");
  start("copy", u"/c.txt", u"/c2.txt");
  start("move", u"/m.txt", u"/m2.txt");
  start("delete", u"/d.txt");
  ASSERT_TRUE(wait_until([&] { return sink.size() == 4; }, LONG_WAIT));
  // The service answers after 800 ms at the earliest, so results that are all in before then can
  // only come from the time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(800));
  // The four results may arrive in any order, so they are looked up by kind. Four different keys
  // also show that no kind was reported twice.
  std::map<std::string, outcome> by_kind;
  for (size_t i = 0; i < 4; ++i) by_kind[sink.at(i).kind] = sink.at(i);
  ASSERT_EQ(by_kind.size(), 4u);
  for (const auto& [kind, r] : by_kind) {
    EXPECT_EQ(r.code, 2) << kind;
    // Without an answer there is no entry at all, unlike a refused answer, where copy and move
    // still pass one.
    EXPECT_FALSE(r.entry) << kind;
  }
  EXPECT_EQ(by_kind["create"].path, u"/late");
  EXPECT_EQ(by_kind["copy"].from, u"/c.txt");
  EXPECT_EQ(by_kind["delete"].path, u"/d.txt");

  // The late answers never reach the tasks.
  std::this_thread::sleep_until(sent + std::chrono::milliseconds(1300));
  // An empty job gives the frame thread one more turn before the results are counted.
  on_frame([] {});
  EXPECT_EQ(sink.size(), 4u);

  std::vector<std::string> targets;
  for (const auto& line : stat_lines()) {
    // A time-out is recorded as the local error 2, with 0 as the service's code because the
    // service never gave one.
    EXPECT_EQ(line.values[3], "2");
    EXPECT_EQ(line.values[2], "0");
    targets.push_back(line.values[0]);
  }
  std::sort(targets.begin(), targets.end());
  // Three targets for four commands, since copy leaves no line. They are sorted because the order
  // of the time-outs is not fixed.
  EXPECT_EQ(targets, (std::vector<std::string>{stat_target("/2/fileops/create_folder"),
                                               stat_target("/2/fileops/delete"), stat_target("/2/fileops/move")}));
  bool busy = true;
  on_frame([&] { busy = create_h->m_busy || copy_h->m_busy || move_h->m_busy || delete_h->m_busy; });
  EXPECT_FALSE(busy);
}

// Copy and move read the answer by their own rule.
TEST_F(FileOps, CopyAndMoveAnswerShapes) {
  struct row {
    const char* body;
    int32_t copy_code, move_code;
    copied_entry entry;  // on success
  };
  // Type rules decide the first rows: rev "6" becomes 6, thumb_exists 1 becomes false, and bytes
  // [1] makes the whole answer unreadable, 998. An error needs its detail code: 401 alone gives
  // 998, while "403" as text with 40301 gives 40301. When error is not text, copy falls back to
  // 998 but move still gives 40301.
  const row rows[] = {
      // Numeric text is a number; a 1 is no boolean.
      {R"({"is_dir":0,"bytes":5,"rev":"6","revision":7,"modified":"m","md5":"a","sha1":"b","thumb_exists":1})", 0, 0,
       {false, 5, 6, 7, "m", "a", "b", false}},
      // A non-empty text is true: a folder, whose file members are not read.
      {R"({"is_dir":"yes","bytes":5,"md5":"a","revision":7,"modified":"m","thumb_exists":true})", 0, 0,
       {true, 0, 0, 7, "m", "", "", true}},
      {R"({"is_dir":false,"bytes":[1],"revision":1})", 998, 998, {}},
      {R"({"is_dir":true})", 998, 998, {}},  // no revision
      {"", 998, 998, {}},
      {"<html>busy</html>", 998, 998, {}},
      {R"({"error_code":401})", 998, 998, {}},
      // Only copy reads the error text.
      {R"({"error_code":403,"error_detail_code":40301,"error":[1]})", 998, 40301, {}},
      {R"({"error_code":"403","error_detail_code":40301,"error":"exists"})", 40301, 40301, {}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.body);
    // An owned copy for the route's handler to capture by value.
    std::string body = c.body;
    // One pattern serves both commands. It is added again for each row, and the newest body has to
    // be the one that answers.
    cloud.add_route(
        "POST", "/2/fileops/(copy|move)",
        [body](const nimbo_test::api_request&) {
          nimbo_test::api_reply r;
          r.body = body;
          return r;
        },
        false);
    for (const char* kind : {"copy", "move"}) {
      SCOPED_TRACE(kind);
      outcome r = run(kind, u"/a", u"/b");
      int32_t code = std::string(kind) == "copy" ? c.copy_code : c.move_code;
      EXPECT_EQ(r.code, code);
      // The entry is present for 998 and for error codes too, so a task has to go by the code and
      // not by the pointer.
      ASSERT_TRUE(r.entry);
      // Members are compared on success only; the failing rows list an empty entry as a filler.
      if (code != 0) continue;
      EXPECT_EQ(r.entry->is_dir, c.entry.is_dir);
      EXPECT_EQ(r.entry->bytes, c.entry.bytes);
      EXPECT_EQ(r.entry->rev, c.entry.rev);
      EXPECT_EQ(r.entry->revision, c.entry.revision);
      EXPECT_EQ(r.entry->modified, c.entry.modified);
      EXPECT_EQ(r.entry->md5, c.entry.md5);
      EXPECT_EQ(r.entry->sha1, c.entry.sha1);
      EXPECT_EQ(r.entry->thumb_exists, c.entry.thumb_exists);
    }
  }
  // Even the body with error_code 401 asks for no token renewal here.
  EXPECT_EQ(rejected, 0);
}

}  // namespace
