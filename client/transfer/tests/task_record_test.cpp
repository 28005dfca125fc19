// Transfer and operation records: the executor's logic calls and its refused
// path, the factory's records as the hub receives them, task ids across
// batches and bad stored values, the restore rule for task_info rows, and the
// item-name check.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/transfer/task_record.h"
#include "framework/string_util.h"
#include "platform/clock.h"

namespace {

using namespace client;

std::string n(const std::u16string& s) { return framework::wide_to_utf8(s); }

// The logic wrapper's part the records use, logging each call; a call is
// refused when its first path is "refuse". Config values live in a map.
class scripted_logic : public task_logic {
 public:
  // One line per call in order, refused calls included. Transfers log the local path before the
  // cloud path, the reverse of the order in which a record takes them.
  std::vector<std::string> log;
  std::map<std::u16string, std::u16string> config;

  bool Upload(int64_t id, const std::u16string& local, const std::u16string& cloud) override {
    return call("upload " + std::to_string(id) + " " + n(local) + " " + n(cloud), local);
  }
  bool Download(int64_t id, const std::u16string& local, const std::u16string& cloud, int64_t size) override {
    return call("download " + std::to_string(id) + " " + n(local) + " " + n(cloud) + " " + std::to_string(size),
                local);
  }
  bool CreateFolder(int64_t id, const std::u16string& cloud) override {
    return call("mkdir " + std::to_string(id) + " " + n(cloud), cloud);
  }
  bool Move(int64_t id, const std::u16string& from, const std::u16string& to) override {
    return call("move " + std::to_string(id) + " " + n(from) + " " + n(to), from);
  }
  bool Copy(int64_t id, const std::u16string& from, const std::u16string& to) override {
    return call("copy " + std::to_string(id) + " " + n(from) + " " + n(to), from);
  }
  bool Delete(int64_t id, const std::u16string& cloud) override {
    return call("delete " + std::to_string(id) + " " + n(cloud), cloud);
  }
  // A missing key reads as an empty value with a true result, so a first run and an emptied
  // setting look the same to the id code.
  bool GetConfigValue(const std::u16string& key, std::u16string& value) override {
    value = config.count(key) ? config[key] : std::u16string();
    return true;
  }
  bool SetConfigValue(const std::u16string& key, const std::u16string& value) override {
    config[key] = value;
    return true;
  }

 private:
  // Logs before it decides, so a refused call still shows that the logic was reached. The path
  // compared is the local one for transfers and the cloud or source path for the rest.
  bool call(std::string line, const std::u16string& first) {
    log.push_back(std::move(line));
    return first != u"refuse";
  }
};

// The record hub's side: logs what it receives, hands out ids from 100.
class scripted_hub : public record_hub {
 public:
  std::vector<std::string> log;
  // Keeps ownership of the records, so a test can still inspect them after the factory calls
  // return.
  std::vector<std::unique_ptr<TaskRecord>> records;
  int64_t next = 100;

  // With new_id the hub's counter overwrites the id the record came with; otherwise the caller's
  // id stays and the counter does not move.
  int64_t AddRecord(int32_t list, std::unique_ptr<TaskRecord> r, bool new_id, bool* not_added) override {
    if (new_id) r->task_id = next++;
    log.push_back("list " + std::to_string(list) + " kind " + std::to_string(r->kind) + " id " +
                  std::to_string(r->task_id) + " " + n(r->cloud_path()) + " | " + n(r->second_path()) + " size " +
                  std::to_string(r->item.size) + " dir " + std::to_string(r->item.is_folder) + " status " +
                  std::to_string(r->status()) + " at " + n(r->item.modify_time));
    if (not_added) *not_added = false;
    // Read before the move below, after which r is null.
    const int64_t id = r->task_id;
    records.push_back(std::move(r));
    return id;
  }
  void Schedule() override { log.push_back("schedule"); }
};

class FixedNow : public ::testing::Test {
 protected:
  // 1384943395 seconds is 2013-11-20 10:29:55 UTC. Records show it as 10:29, so the seconds are
  // cut and not rounded.
  FixedNow() { m_old = platform::set_clock_source([] { return platform::reading_at(1384943395, 0); }); }
  // Puts the earlier clock back even when an assertion ends the test early, so other tests do not
  // run under the fixed time.
  ~FixedNow() override { platform::set_clock_source(m_old); }

 private:
  platform::clock_source m_old;
};

using ClientTaskRecords = FixedNow;

TEST_F(ClientTaskRecords, ExecutorCallsTheLogicByKind) {
  scripted_logic logic;
  std::vector<std::string> posted;
  // Takes over the message and frees it once the line is written. The detail suffix would appear
  // if a message carried one, and the expected lines have none.
  task_state_poster post = [&](std::unique_ptr<TaskStateMsg> m) {
    posted.push_back("state " + std::to_string(m->task_id) + " kind " + std::to_string(m->kind) + " error " +
                     std::to_string(m->error) + " failed " + std::to_string(m->failed) +
                     (m->detail ? " detail" : ""));
  };
  // The first path is the cloud or source path. The second is the local path of a transfer or the
  // target of a rename, move or copy.
  struct row {
    int32_t kind;
    std::u16string path, second;
    bool accepted;
  };
  const row rows[] = {
      {TASK_UPLOAD, u"up\\f", u"/l/f", true},        {TASK_DOWNLOAD, u"d\\f", u"/l/d", true},
      {TASK_DOWNLOAD_TO_OPEN, u"o\\f", u"/c/o", true}, {TASK_CREATE_FOLDER, u"new", u"", true},
      {TASK_RENAME, u"a", u"b", true},                {TASK_MOVE, u"m", u"n\\m", true},
      {TASK_COPY, u"c", u"d\\c", true},               {TASK_DELETE, u"gone", u"", true},
      {1, u"x", u"y", true},  // no call for this kind
      {TASK_DOWNLOAD, u"d\\f", u"refuse", false},     {TASK_DELETE, u"refuse", u"", false},
  };
  // Ids follow the row order, so a log line can be matched to its row: id 9 is the row of kind 1,
  // which is accepted without any call.
  int64_t id = 1;
  for (const row& r : rows) {
    auto rec = MakeTaskRecord(r.kind, id++, r.path, r.second, 42);
    EXPECT_EQ(ExecuteTaskRecord(*rec, &logic, post), r.accepted);
  }
  // Rename goes through Move, and a download to open through Download. The size, 42, is passed on
  // for downloads alone.
  EXPECT_EQ(logic.log, (std::vector<std::string>{
                           "upload 1 /l/f up\\f", "download 2 /l/d d\\f 42", "download 3 /c/o o\\f 42",
                           "mkdir 4 new", "move 5 a b", "move 6 m n\\m", "copy 7 c d\\c", "delete 8 gone",
                           "download 10 refuse d\\f 42", "delete 11 refuse"}));
  // Two messages for eleven rows: an accepted record posts nothing, as the failure is posted by
  // the executor itself just for a refused call.
  EXPECT_EQ(posted, (std::vector<std::string>{"state 10 kind 3 error 10 failed 1", "state 11 kind 9 error 10 failed 1"}));

  // No logic at all: refused the same way; a missing poster drops the message.
  posted.clear();
  auto rec = MakeTaskRecord(TASK_UPLOAD, 77, u"c", u"/l", 1);
  EXPECT_FALSE(ExecuteTaskRecord(*rec, nullptr, post));
  EXPECT_EQ(posted, std::vector<std::string>{"state 77 kind 2 error 10 failed 1"});
  EXPECT_FALSE(ExecuteTaskRecord(*rec, nullptr, nullptr));
}

TEST_F(ClientTaskRecords, FactoryBuildsOneRecordPerAction) {
  CTaskFactory factory;
  // Starts true, so the false expected further down has to be written by a call.
  bool not_added = true;
  // Without a hub nothing is queued.
  EXPECT_EQ(factory.AddDownload(u"c", u"/l", 1, false, &not_added), -1);
  // Returns true although there is no hub, so this result alone does not tell that a record was
  // queued.
  EXPECT_TRUE(factory.AddUpload(u"c", u"/l", 1, 5, &not_added));

  scripted_hub hub;
  factory.SetHub(&hub);
  // The id 41 comes from the caller, so the hub's counter still stands at 100 for the download
  // that follows.
  EXPECT_TRUE(factory.AddUpload(u"u\\f", u"/l/f", 10, 41, &not_added));
  EXPECT_FALSE(not_added);
  EXPECT_EQ(factory.AddDownload(u"d\\f", u"/l/d", 20, false, &not_added), 100);
  EXPECT_EQ(factory.AddDownload(u"o\\f", u"/c/o", 30, true, &not_added), 101);
  // A given id is kept and returned, and the next new record goes on with 102.
  EXPECT_EQ(factory.AddDownloadWithId(u"w\\f", u"/l/w", 40, 55, &not_added), 55);
  EXPECT_TRUE(factory.AddDelete(u"gone"));
  EXPECT_TRUE(factory.AddCopy(u"c", u"t\\c", 1, 50));
  EXPECT_TRUE(factory.AddMove(u"m", u"t\\m", 0, 60));
  // The two folder calls differ in the id flag: the first keeps its 42, the second has its -1
  // replaced by the hub's 105.
  EXPECT_TRUE(factory.AddCreateFolder(u"up\\dir", LIST_UPLOADS, 42, false, &not_added));
  EXPECT_TRUE(factory.AddCreateFolder(u"newdir", LIST_OPERATIONS, -1, true, &not_added));
  EXPECT_TRUE(factory.AddRename(u"a", u"b"));
  const std::string at = " status 3 at 2013-11-20 10:29";
  // Delete is the one action here followed by a schedule call. Copy and move go to list 0, the
  // same list as uploads, while delete, rename and the new folder go to list 2.
  EXPECT_EQ(hub.log, (std::vector<std::string>{
                         "list 0 kind 2 id 41 u\\f | /l/f size 10 dir 0" + at,
                         "list 1 kind 3 id 100 d\\f | /l/d size 20 dir 0" + at,
                         "list 1 kind 4 id 101 o\\f | /c/o size 30 dir 0" + at,
                         "list 1 kind 3 id 55 w\\f | /l/w size 40 dir 0" + at,
                         "list 2 kind 9 id 102 gone |  size 0 dir 0" + at,
                         "schedule",
                         "list 0 kind 8 id 103 c | t\\c size 50 dir 1" + at,
                         "list 0 kind 7 id 104 m | t\\m size 60 dir 0" + at,
                         "list 0 kind 5 id 42 up\\dir |  size 0 dir 1" + at,
                         "list 2 kind 5 id 105 newdir |  size 0 dir 1" + at,
                         "list 2 kind 6 id 106 a | b size 0 dir 0" + at,
                     }));
  for (const auto& r : hub.records) {
    EXPECT_EQ(r->bytes_done, 0);
    EXPECT_EQ(r->progress_or_error, 0);
  }
}

TEST_F(ClientTaskRecords, CopyFromKeepsTheId) {
  TaskRecord a;
  a.task_id = 1;
  // Copies the record out of the temporary pointer, which is freed at the end of this statement.
  TaskRecord b = *MakeTaskRecord(TASK_COPY, 2, u"s", u"d", 3);
  b.bytes_done = 4;
  b.progress_or_error = 5;
  b.speed_text = u"0KB";
  b.item.share_url = u"http://s";
  a.CopyFrom(b);
  // The id is a record's identity, so copying another record's content must leave it alone. All
  // else checked here comes from b.
  EXPECT_EQ(a.task_id, 1);
  EXPECT_EQ(a.kind, TASK_COPY);
  EXPECT_EQ(a.item, b.item);
  EXPECT_EQ(a.bytes_done, 4);
  EXPECT_EQ(a.progress_or_error, 5);
  EXPECT_EQ(a.speed_text, u"0KB");
}

TEST(ClientTaskIds, GrowAcrossBatchesAndRestartOnBadValues) {
  scripted_logic logic;
  // Nothing is stored yet, so counting starts at 1. Each call saves the id it returns, which is
  // why the setting reads 2 after the second.
  EXPECT_EQ(NextTaskId(logic), 1);
  EXPECT_EQ(NextTaskId(logic), 2);
  EXPECT_EQ(logic.config[u"task_id"], u"2");

  // A batch of three when "task_id" reads 41: 42, 43, 44, then 45 is saved.
  logic.config[u"task_id"] = u"41";
  const int64_t first = NextTaskId(logic);
  EXPECT_EQ(first, 42);
  // The caller takes 42 to 44 itself and saves first + 3. The next id is the saved value plus one,
  // so 45 is skipped and no id is given twice.
  SaveTaskId(logic, first + 3);
  EXPECT_EQ(logic.config[u"task_id"], u"45");
  EXPECT_EQ(NextTaskId(logic), 46);

  // The stored text has to be a plain non-negative number with a successor. Blanks, signs and
  // trailing letters fail, as does the largest 64-bit value, since adding one would overflow. Each
  // case restarts at 1 and saves that.
  for (const char16_t* bad : {u"", u"abc", u"12x", u" 5", u"-3", u"9223372036854775807", u"99999999999999999999"}) {
    logic.config[u"task_id"] = bad;
    EXPECT_EQ(NextTaskId(logic), 1) << n(bad);
    EXPECT_EQ(logic.config[u"task_id"], u"1");
  }
  // One below the largest value is still valid and yields the last possible id. That id is then a
  // bad stored value by the list above, so the following call would restart at 1.
  logic.config[u"task_id"] = u"9223372036854775806";
  EXPECT_EQ(NextTaskId(logic), INT64_MAX);
}

TEST_F(ClientTaskRecords, RestoredRowsComeBackAsTransfers) {
  // Each row holds id, cloud path, local path, size and row kind. Rows 7 and 8 are complete; 9 has
  // no local path, 10 no cloud path, and 11 and 12 have kinds that are neither upload nor
  // download, so these four are dropped.
  const std::vector<task_info_row> rows = {
      {7, u"up\\a", u"/l/a", 10, TASK_ROW_UPLOAD},   {8, u"down\\b", u"/l/b", 20, TASK_ROW_DOWNLOAD},
      {9, u"down\\c", u"", 30, TASK_ROW_DOWNLOAD},   {10, u"", u"/l/d", 40, TASK_ROW_UPLOAD},
      {11, u"x", u"/l/x", 50, 0},                    {12, u"y", u"/l/y", 60, 3},
  };
  const auto restored = RecordsFromTaskRows(rows);
  // Must hold before the elements are indexed below.
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].list, LIST_UPLOADS);
  EXPECT_EQ(restored[0].record->kind, TASK_UPLOAD);
  EXPECT_EQ(restored[0].record->task_id, 7);
  EXPECT_EQ(restored[0].record->local_path(), u"/l/a");
  EXPECT_EQ(restored[1].list, LIST_DOWNLOADS);
  EXPECT_EQ(restored[1].record->kind, TASK_DOWNLOAD);
  EXPECT_EQ(restored[1].record->task_id, 8);
  EXPECT_EQ(restored[1].record->cloud_path(), u"down\\b");
  EXPECT_EQ(restored[1].record->item.size, 20);
  // A restored transfer waits to be run again whatever it was doing before. Its time is the
  // current clock, as a row stores none.
  EXPECT_EQ(restored[1].record->status(), TASK_WAITING);
  EXPECT_EQ(restored[1].record->item.modify_time, u"2013-11-20 10:29");
}

TEST(ClientTaskNames, CheckFileName) {
  struct row {
    std::u16string name;
    // 0 accepts the name. A positive code is the character at fault, such as 58 for a colon; a
    // negative one stands for a reserved device name, or is -1 for an empty or overlong name or an
    // embedded zero.
    int32_t code;
  };
  // Device names match without regard to case and up to the first dot, so Nul.x.y is refused but
  // console is not. COM1 to COM9 give -7 to -15, which is -(6 + digit), and LPT1 to LPT9 give -16
  // to -24. A name made up of dots gives 46, while .profile passes. The name with a zero inside
  // needs the explicit length 3, or the literal would end after its first letter.
  const row rows[] = {
      {u"", -1},
      {u"a:b", 58},
      {u"a\\b", 92},
      {u"a|b", 124},
      {u"a\"b", 34},
      {u"a*b", 42},
      {u"a/b", 47},
      {u"a<b", 60},
      {u"a>b", 62},
      {u"a?b", 63},
      {u"a\tb", 9},
      {std::u16string(u"a\0b", 3), -1},
      {u"...", 46},
      {u".", 46},
      {u".profile", 0},
      {u"con.txt", -4},
      {u"CON", -4},
      {u"aux", -3},
      {u"Nul.x.y", -5},
      {u"prn", -6},
      {u"clock$", -2},
      {u"COM1", -7},
      {u"com9.log", -15},
      {u"COMA", 0},
      {u"COM0", 0},
      {u"COM10", 0},
      {u"lpt1", -16},
      {u"lpt9", -24},
      {u"console", 0},
      {u"\u6587\u4ef6.txt", 0},
      {std::u16string(255, u'a'), 0},
      {std::u16string(256, u'a'), -1},
      {std::u16string(300, u'a') + u":", -1},  // the walk stops at 256
      {std::u16string(10, u'a') + u":" + std::u16string(300, u'a'), 58},
  };
  // The last rows fix the order of the checks: a colon at index 10 is met before the length limit
  // and gives 58, one at index 300 is not reached and gives -1.
  for (const row& r : rows) EXPECT_EQ(CheckFileName(r.name), r.code) << n(r.name);
}

// The result is the index of the first match. An empty search text matches at 0, and one longer
// than the searched text gives -1.
TEST(ClientTaskNames, FindNoCase) {
  EXPECT_EQ(FindNoCase(u"Hello World", u"WORLD"), 6);
  EXPECT_EQ(FindNoCase(u"abc", u""), 0);
  EXPECT_EQ(FindNoCase(u"abc", u"abcd"), -1);
}

}  // namespace
