// Searching a folder and following the changes of the disk with a cursor, as
// the client does: through the real host against the fake service.
#include <filesystem>

#include "logic/tests/logic_host_fixture.h"
#include "platform/text.h"

namespace {

using logic_test::LogicInHost;
namespace fs = std::filesystem;

class Queries : public LogicInHost {
 protected:
  void SetUp() override {
    start();
    ASSERT_EQ(logic->SetExtendedSink(&sink), S_OK);
    log_in();
  }
  void TearDown() override {
    if (logic) logic->ReleaseExtendedSink(0);
  }
  std::string last() { return results().back(); }
  std::vector<std::string> entry_paths() {
    std::vector<std::string> out;
    for (const ListingEntry& e : sink.last_entries) out.push_back(platform::utf16_to_utf8(e.path));
    return out;
  }
  // One line per change: "+" an addition, "-" a removal; "/" a folder.
  std::vector<std::string> changes() {
    std::vector<std::string> out;
    for (const delta_entry& e : sink.last_delta)
      out.push_back((e.deleted ? "-" : "+") + platform::utf16_to_utf8(e.path) + (e.is_dir ? "/" : ""));
    return out;
  }
  // The next delta from `cursor`: its event line.
  std::string delta(int64_t id, const std::u16string& cursor) {
    size_t before = results().size();
    EXPECT_EQ(logic->GetDelta(id, cursor.c_str()), 1);
    EXPECT_TRUE(events_reach(before + 1));
    return last();
  }
};

TEST_F(Queries, SearchEscapesItsQueryAndReadsEveryAnswerShape) {
  const std::string plan = "Trip plan \u00fcber";
  cloud.put_file("/docs/" + plan + ".txt", "1");
  cloud.put_file("/docs/sub/old trip PLAN \u00fcber.txt", "22");
  cloud.put_file("/docs/other.txt", "3");
  cloud.put_file("/elsewhere/" + plan + ".txt", "4");
  cloud.set_shared("/docs/" + plan + ".txt", "q7");

  ASSERT_EQ(logic->Search(1, u"/docs", u"plan \u00fcber", 1000, 0), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(last(), "search 1 0 /docs 2");
  EXPECT_EQ(entry_paths(), (std::vector<std::string>{"docs\\" + plan + ".txt",
                                                     "docs\\sub\\old trip PLAN \u00fcber.txt"}));
  EXPECT_EQ(platform::utf16_to_utf8(sink.last_entries[0].share_link), "http://share.test/s/q7");
  EXPECT_EQ(sink.last_entries[1].bytes, 2);
  auto sent = requests_to("/2/search/basic/docs");
  ASSERT_EQ(sent.size(), 1u);
  // Decoded once by the service: the text as typed.
  EXPECT_EQ(sent[0].param("query"), "plan \u00fcber");
  EXPECT_EQ(sent[0].param("file_limit"), "1000");
  EXPECT_EQ(sent[0].param("include_deleted"), "false");
  EXPECT_EQ(sent[0].param("need_ext"), "share_status");
  EXPECT_EQ(sent[0].listener, "https");

  // [] and null are no results; an error answer and a missing folder give
  // their codes.
  struct row {
    const char* answer;  // forced answer; null: the service's own
    const char16_t* folder;
    const char16_t* query;
    std::string want;
  };
  const row rows[] = {
      {nullptr, u"/docs", u"nothing", "0 /docs 0"},
      {"null", u"/docs", u"plan", "0 /docs 0"},
      {R"({"error_code":400,"error_detail_code":40001,"error":"x"})", u"/docs", u"plan", "40001 /docs 0"},
      {R"({"error":"no codes"})", u"/docs", u"plan", "998 /docs 0"},
      {nullptr, u"/gone", u"plan", "40401 /gone 0"},
  };
  int64_t id = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.want);
    if (r.answer) cloud.fail_next(1, 200, r.answer, "/2/search");
    ASSERT_EQ(logic->Search(++id, r.folder, r.query, 1000, 0), 1);
    ASSERT_TRUE(events_reach(static_cast<size_t>(id)));
    EXPECT_EQ(last(), "search " + std::to_string(id) + " " + r.want);
  }
}

TEST_F(Queries, DeltaFollowsTheDiskPageByPage) {
  cloud.put_file("/a/one.txt", "1");
  // Only the first of two requests with one id is kept.
  ASSERT_EQ(logic->GetDelta(1, u""), 1);
  EXPECT_EQ(delta(1, u""), "delta 1 0 1 n+1/= 0 10737418240 1");
  EXPECT_EQ(changes(), (std::vector<std::string>{"+a/", "+a\\one.txt"}));
  const delta_entry& file = sink.last_delta[1];
  EXPECT_EQ(file.bytes, 1);
  EXPECT_EQ(platform::utf16_to_utf8(file.md5), cloud.entry("/a/one.txt")["md5"].asString());
  EXPECT_GT(file.rev, 0);

  // A removal (null metadata), a new file and a folder; the cursor holds
  // "+", "/" and "=", so it is found again only when escaped once.
  fs::remove(cloud.files_folder() / "a" / "one.txt");
  cloud.put_file("/a/two.txt", "22");
  fs::create_directories(cloud.files_folder() / "b");
  EXPECT_EQ(delta(2, u"n+1/="), "delta 2 0 0 n+2/= 0 10737418240 2");
  EXPECT_EQ(changes(), (std::vector<std::string>{"-a\\one.txt", "+a\\two.txt", "+b/"}));
  const delta_entry& folder = sink.last_delta[2];
  EXPECT_EQ(folder.bytes, 0);
  EXPECT_EQ(folder.rev, 0);
  EXPECT_EQ(folder.md5[0], u'\0');

  // 151 changes: a full page, then the rest.
  cloud.put_many_files("/many", 150, 1);
  EXPECT_EQ(delta(3, u"n+2/="), "delta 3 0 0 n+3/= 1 10737418240 152");
  EXPECT_EQ(sink.last_delta.size(), 100u);
  EXPECT_EQ(delta(4, u"n+3/="), "delta 4 0 0 n+4/= 0 10737418240 152");
  EXPECT_EQ(sink.last_delta.size(), 51u);

  // A path longer than its field is cut and terminated.
  const std::string name(200, 'x');
  const std::string deep = "/long/" + std::string(60, 'y') + "/" + name;
  cloud.put_file(deep, "z");
  EXPECT_EQ(delta(5, u"n+4/="), "delta 5 0 0 n+5/= 0 10737418240 153");
  ASSERT_EQ(changes().size(), 3u);
  std::u16string cut(sink.last_delta[2].path);
  EXPECT_EQ(cut.size(), 259u);
  EXPECT_EQ(platform::utf16_to_utf8(cut), ("long\\" + std::string(60, 'y') + "\\" + name).substr(0, 259));

  // An unknown cursor starts again from nothing.
  EXPECT_EQ(delta(6, u"stale"), "delta 6 0 1 n+6/= 1 10737418240 153");
  EXPECT_EQ(sink.last_delta.size(), 100u);

  for (const auto& sent : requests_to("/2/delta/basic")) {
    EXPECT_EQ(sent.listener, "https");  // the HTTPS switch holds for the delta too
    EXPECT_EQ(sent.param("need_operation"), "true");
    EXPECT_FALSE(sent.has_param("cursor"));
  }
  EXPECT_EQ(requests_to("/2/delta/basic").size(), 6u);
}

}  // namespace
