// Public links, the account's information and thumbnails as the client asks
// for them: through the real host against the fake service, signed in with a
// token that may expire in the middle.
#include <chrono>
#include <filesystem>

#include "logic/tests/logic_host_fixture.h"
#include "platform/text.h"

namespace {

using logic_test::LogicInHost;
namespace fs = std::filesystem;

class SignedIn : public LogicInHost {
 protected:
  void SetUp() override {
    start();
    log_in();
  }
  std::string last() { return results().back(); }
};

TEST_F(SignedIn, ShareAndWithdrawWithTheConfiguredLinkHost) {
  const std::string path = "/docs/\u00fcber plan.txt";
  const std::u16string wide = platform::utf8_to_utf16(path);
  cloud.put_file(path, "hello");

  // The token expires first: the share waits for the swap and is sent again.
  cloud.expire_tokens();
  ASSERT_EQ(logic->Share(1, wide.c_str(), 0), 1);
  ASSERT_TRUE(events_reach(1));
  const std::string ref = cloud.shared_ref(path);
  ASSERT_FALSE(ref.empty());
  // The service's own link names another host; the client's names the
  // installation's.
  EXPECT_EQ(last(), "share 1 0 " + path + " 0 http://share.test/s/" + ref);

  ASSERT_EQ(logic->Share(2, wide.c_str(), 1), 1);
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(last(), "share 2 0 " + path + " 1 ");
  EXPECT_EQ(cloud.shared_ref(path), "");

  ASSERT_EQ(logic->Share(3, u"/missing", 0), 1);
  ASSERT_TRUE(events_reach(3));
  EXPECT_EQ(last(), "share 3 40401 /missing 0 ");

  auto sent = requests_to("/2/shares/basic" + path);
  ASSERT_EQ(sent.size(), 3u);  // the refused one, then the two that went through
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].param("cancel"), "false");
  EXPECT_EQ(sent[2].param("cancel"), "true");
  EXPECT_EQ(requests_to("/2/auth/access_token").size(), 1u);
}

TEST_F(SignedIn, AccountInformationAndItsUnreadableAnswers) {
  cloud.put_file("/f.bin", "12345");
  const std::string avatar = "http://" + cloud.storage_host() + "/avatar.png";
  struct row {
    const char* answer;  // forced answer; null: the service's own
    std::string want;
  };
  const row rows[] = {
      {nullptr, "0 10737418240 5 10001 20001 " + avatar + " Test User"},
      // Numbers given as texts are read as numbers.
      {R"({"quota_info":{"quota":"2048","consumed":"1024"},"uid":"7","kova_uid":"8",
           "profile_image_url":"","screen_name":"\u540d"})",
       "0 2048 1024 7 8  \u540d"},
      {R"({"uid":"7","screen_name":"x"})", "998 0 0    "},
      {R"({"quota_info":{"quota":[1],"consumed":0},"uid":"7"})", "998 0 0    "},
      {"not json", "998 0 0    "},
      {R"({"error_code":403,"error_detail_code":40301,"error":"no"})", "40301 0 0    "},
  };
  int64_t id = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.want);
    if (r.answer) cloud.fail_next(1, 200, r.answer, "/2/account/info");
    ASSERT_EQ(logic->GetAccountInfo(++id), 0);
    ASSERT_TRUE(events_reach(static_cast<size_t>(id)));
    EXPECT_EQ(last(), "account " + std::to_string(id) + " " + r.want);
  }
  for (const auto& sent : requests_to("/2/account/info")) EXPECT_EQ(sent.listener, "https");
}

TEST_F(SignedIn, ThumbnailsOfEverySizeIntoLocalFiles) {
  cloud.put_file("/pics/a.jpg", "jpeg bytes");
  cloud.put_file("/pics/notes.txt", "text");
  const fs::path folder = root / "thumbs";
  fs::create_directories(folder);
  auto local = [&](const char* name) { return platform::utf8_to_utf16((folder / name).string()); };
  auto line = [&](int id, int code, const char* cloud_path, const char* name) {
    return "thumbnail " + std::to_string(id) + " " + std::to_string(code) + " " + cloud_path + " " +
           (folder / name).string();
  };

  // An older, longer file in the place is replaced, not overwritten in part.
  nimbo_test::write_file(folder / "xl.jpg", std::string(200, 'o'));
  cloud.expire_tokens();  // the first thumbnail waits for the swap
  ASSERT_EQ(logic->GetThumbnail(1, u"/pics/a.jpg", local("xl.jpg").c_str(), 3), 1);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(last(), line(1, 0, "/pics/a.jpg", "xl.jpg"));
  EXPECT_EQ(nimbo_test::read_file(folder / "xl.jpg"), nimbo_test::thumbnail_picture("jpeg bytes", "xl"));

  ASSERT_EQ(logic->GetThumbnail(2, u"/pics/a.jpg", local("s.jpg").c_str(), 0), 1);
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(nimbo_test::read_file(folder / "s.jpg"), nimbo_test::thumbnail_picture("jpeg bytes", "s"));

  // Sizes without a name are refused at once, without a request.
  ASSERT_EQ(logic->GetThumbnail(3, u"/pics/a.jpg", local("bad.jpg").c_str(), 4), 1);
  ASSERT_EQ(logic->GetThumbnail(4, u"/pics/a.jpg", local("bad.jpg").c_str(), -1), 1);
  ASSERT_TRUE(events_reach(4));

  // A body cut short is a transport error (libcurl 18 after 8000); what
  // arrived is deleted.
  cloud.cut_after(4);
  ASSERT_EQ(logic->GetThumbnail(5, u"/pics/a.jpg", local("cut.jpg").c_str(), 1), 1);
  ASSERT_TRUE(events_reach(5));
  ASSERT_EQ(logic->GetThumbnail(6, u"/pics/notes.txt", local("notes.jpg").c_str(), 2), 1);
  ASSERT_TRUE(events_reach(6));

  auto all = results();
  EXPECT_EQ(std::vector<std::string>(all.begin() + 2, all.end()),
            (std::vector<std::string>{line(3, 87, "/pics/a.jpg", "bad.jpg"), line(4, 87, "/pics/a.jpg", "bad.jpg"),
                                      line(5, 8018, "/pics/a.jpg", "cut.jpg"),
                                      line(6, 40404, "/pics/notes.txt", "notes.jpg")}));
  for (const char* gone : {"bad.jpg", "cut.jpg", "notes.jpg"}) EXPECT_FALSE(fs::exists(folder / gone)) << gone;
  std::vector<std::string> sizes;
  for (const auto& r : requests_to("/2/thumbnails/basic/pics/a.jpg")) sizes.push_back(r.param("size"));
  EXPECT_EQ(sizes, (std::vector<std::string>{"xl", "xl", "s", "m"}));  // the refused one went twice
}

TEST_F(SignedIn, CancellingARunningThumbnailDeletesItsFile) {
  cloud.put_file("/pics/big.png", "png bytes");
  const fs::path file = root / "big.png";
  cloud.set_throttle(10);  // a byte each 100 ms
  ASSERT_EQ(logic->GetThumbnail(1, u"/pics/big.png", platform::utf8_to_utf16(file.string()).c_str(), 2), 1);
  ASSERT_TRUE(nimbo_test::wait_until([&] { return fs::exists(file); }));
  ASSERT_EQ(logic->CancelTask(1, 0), 0);
  EXPECT_TRUE(nimbo_test::wait_until([&] { return !fs::exists(file); }));
  cloud.clear_faults();
  // No result follows for the cancelled request.
  EXPECT_FALSE(events_reach(1, std::chrono::milliseconds(2500)));
}

}  // namespace
