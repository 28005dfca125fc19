// The feedback dialog and its request against the fake service over HTTPS,
// and the avatar download over plain HTTP; the logic object is the fake
// host staged as "kdm.so".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/host_binding.h"
#include "client/app/tests/app_test_support.h"
#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/transfer/feedback_dlg.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/image.h"
#include "platform/ui/message_box.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

std::string n(const std::u16string& s) { return platform::utf16_to_utf8(s); }
std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// Runs a fake HTTPS service, a staged logic object and the headless window layer for each test.
// Log lines and message box texts are collected in `log` and `boxes`; a box is answered with OK at
// once, so no test blocks on one.
class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::init_headless(ui::SIZE{1024, 768});
    InitExeDir(w(NIMBO_BIN_DIR));
    g_uiFaceName = ui_test::fixed_face();
    // Cleared along with the face name, so no font made for another face is carried into the test.
    g_uiFont = nullptr;
    set_app_log_sink([this](std::string_view line) { log.emplace_back(line); });
    ui::set_headless_message_box([this](const std::u16string& text, const std::u16string&, UINT) {
      boxes.push_back(n(text));
      return ui::IDOK;
    });
    // The install file has to name the service before a test sends anything.
    write_install("https://" + cloud.https_host());
    token = cloud.issue_token();
  }
  void TearDown() override {
    while (HostBindingCount() > 0) ReleaseHostBinding();
    // Both hooks capture this fixture, so they are taken out before it is destroyed.
    ui::set_headless_message_box(nullptr);
    set_app_log_sink({});
    g_uiFaceName.clear();
    g_uiFont = nullptr;
    InitExeDir(u"");
  }

  // Writes the settings beside the staged logic module. A test may call it again to point its next
  // request at another address, as the plain http case does.
  void write_install(const std::string& feedback_url) {
    nimbo_test::write_file(fs::path(host.module_path()).parent_path() / "nimbo_install.ini",
                           "[install]\nfeedback_url=" + feedback_url + "\nfeedback_uid=777\nca_file=" +
                               cloud.ca_file().string() + "\n");
  }

  // Declared first because the fake service keeps its files inside it; members are destroyed in
  // reverse order, so the folder outlasts the service.
  nimbo_test::temp_dir dir;
  nimbo_test::fake_cloud cloud{{dir.path() / "cloud"}};
  client_test::staged_fake_host host;
  std::string token;
  std::vector<std::string> log;
  std::vector<std::string> boxes;
};

// Both texts are trimmed and joined with "--" when there is a contact. A contact alone does not
// make up for empty content, and the ideographic space U+3000 counts as blank. The limit applies
// to the joined text: 296 + 2 + 1 = 299 passes, one more is refused, and 300 letters without a
// contact are refused too.
TEST(FeedbackContent, TrimsJoinsAndLimits) {
  struct row {
    std::u16string content, contact;
    std::string sent, error;
  };
  const std::u16string c296(296, u'字');
  const std::vector<row> rows = {
      {u" a b \n", u"\tc&d ", "a b--c&d", ""},
      {u"a b", u"", "a b", ""},
      {u" \t\r\n\u3000", u"c&d", "", "内容不能为空！"},
      {c296, u"x", n(c296) + "--x", ""},                      // 299 characters with "--" and the contact
      {c296 + u"y", u"x", "", "内容加联系方式的大小必须小于300个汉字！"},  // 300
      {std::u16string(300, u'a'), u"", "", "内容加联系方式的大小必须小于300个汉字！"},
  };
  for (const row& r : rows) {
    std::u16string error;
    const std::u16string content = FeedbackContent(r.content, r.contact, &error);
    EXPECT_EQ(n(content), r.sent) << n(r.content);
    EXPECT_EQ(n(error), r.error) << n(r.content);
  }
  // The body is form encoded: a space becomes "+", and "-" and "&" are escaped, so an "&" in the
  // text cannot start a new field. Other characters go out as their UTF-8 bytes.
  EXPECT_EQ(FeedbackBody(u"a b--c&d", "777"), "text=a+b%2D%2Dc%26d&uid=777&action=feedback");
  EXPECT_EQ(FeedbackBody(u"好", "777"), "text=%E5%A5%BD&uid=777&action=feedback");
}

// The service's answer decides: only a completed exchange whose body holds
// the success text counts; the token never reaches the log.
TEST_F(Feedback, SendsTheFormAndJudgesTheAnswer) {
  struct row {
    const char* what;
    int fail_status;  // 0: the service answers itself
    std::string fail_body;
    bool ok;
  };
  const std::vector<row> rows = {
      {"the service takes it", 0, "", true},
      {"200 without the success text", 200, "{\"err_code\":1,\"err_msg\":\"busy\"}", false},
      {"500", 500, "{\"err_msg\":\"error\"}", false},
  };
  for (const row& r : rows) {
    cloud.clear_requests();
    // Fails just the next request under this path, so each row starts with a service that answers
    // normally.
    if (r.fail_status) cloud.fail_next(1, r.fail_status, r.fail_body, "/larko/");
    EXPECT_EQ(SendFeedback(w(token), u"a b--c&d"), r.ok) << r.what;
    const auto requests = cloud.requests();
    // Exactly one request per row: a failed answer is not retried.
    ASSERT_EQ(requests.size(), 1u) << r.what;
    EXPECT_EQ(requests[0].listener, "https");
    EXPECT_EQ(requests[0].body, "text=a+b%2D%2Dc%26d&uid=777&action=feedback");
    // No Expect header, so the body does not wait for a 100 Continue answer.
    EXPECT_EQ(requests[0].header("expect"), "");
    EXPECT_EQ(requests[0].header("user-agent").rfind("NimboFlax ", 0), 0u) << requests[0].header("user-agent");
  }
  const auto messages = cloud.direct_messages();
  // Of the three rows only the first reached the service's own handler; the other two were
  // answered by the staged failure.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "a b--c&d");
  EXPECT_EQ(messages[0].uid, "777");
  EXPECT_EQ(messages[0].action, "feedback");
  EXPECT_EQ(messages[0].token, token);

  // Plain http and a service that is not there fail too.
  write_install("http://" + cloud.http_host());
  EXPECT_FALSE(SendFeedback(w(token), u"x"));
  // Nothing is expected to listen on this port, so the connection itself fails.
  write_install("https://127.0.0.1:9");
  EXPECT_FALSE(SendFeedback(w(token), u"x"));
  // Still the one message from the loop above: neither failing address delivered anything.
  EXPECT_EQ(cloud.direct_messages().size(), 1u);

  // An empty log would let the token check below pass without testing anything.
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// No binding is acquired here, so the submit fails before any request is made. The dialog stays
// open and is no longer sending, which leaves the user's text in place for another try.
TEST_F(Feedback, WithoutALogicObjectNothingIsSentAndFailureShown) {
  ASSERT_EQ(HostBindingCount(), 0);
  CFanKuiDlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr));
  ui::set_window_text(dlg.content_edit(), u"hello");
  dlg.OnSubmit();
  EXPECT_EQ(boxes, std::vector<std::string>{"提交失败！"});
  EXPECT_FALSE(dlg.sending());
  EXPECT_TRUE(dlg.hwnd());
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Feedback, SubmitSendsOffTheUiThreadAndCloses) {
  AcquireHostBinding();
  // The dialog takes the token from the logic object's settings, where this puts it.
  host->set_config(u"access_token", w(token));
  CFanKuiDlg dlg;
  ASSERT_TRUE(dlg.Create(nullptr));
  EXPECT_TRUE(CFanKuiDlg::IsOpen());
  // Empty content stays.
  ui::set_window_text(dlg.content_edit(), u"   ");
  dlg.OnSubmit();
  EXPECT_EQ(boxes, std::vector<std::string>{"内容不能为空！"});
  boxes.clear();

  ui::set_window_text(dlg.content_edit(), u"a b");
  ui::set_window_text(dlg.contact_edit(), u"c&d");
  // Holds the answer back long enough for the second submit below to find the first one still
  // running.
  cloud.set_delay(std::chrono::milliseconds(300));
  dlg.OnSubmit();
  // The request runs on the worker: the dialog is still answering meanwhile,
  // and a second submit sends nothing more.
  EXPECT_TRUE(dlg.sending());
  dlg.OnSubmit();
  // The outcome reaches the dialog through this thread's message loop, so the test has to pump
  // until the box appears.
  ASSERT_TRUE(ui_test::pump_until([&] { return !boxes.empty(); }, 20000));
  cloud.set_delay(std::chrono::milliseconds(0));
  EXPECT_EQ(boxes, std::vector<std::string>{"提交成功！感谢您的反馈，我们会火速处理哦~~"});
  EXPECT_FALSE(dlg.hwnd());
  const auto messages = cloud.direct_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "a b--c&d");
}

// A download succeeds only with a real picture of allowed size fetched over http. Text, an
// oversized body, a missing file and the ftp and file schemes all fail, set an error and leave no
// file at the target.
TEST_F(Feedback, AvatarDownload) {
  cloud.add_route("GET", "/text\\.png", [](const nimbo_test::api_request&) { return nimbo_test::api_reply::file("not a picture"); },
                  false);
  // One byte over the limit, the smallest body that must be refused for its size.
  cloud.add_route("GET", "/huge\\.png",
                  [](const nimbo_test::api_request&) { return nimbo_test::api_reply::file(std::string(kAvatarMaxBytes + 1, 'x')); },
                  false);
  const fs::path file = dir.path() / "HeaderImage.jpg";
  struct row {
    std::string url;
    bool ok;
  };
  const std::vector<row> rows = {
      {"http://" + cloud.storage_host() + "/avatar.png", true},
      {"http://" + cloud.storage_host() + "/text.png", false},
      {"http://" + cloud.storage_host() + "/huge.png", false},
      {"http://" + cloud.storage_host() + "/missing.png", false},
      {"ftp://" + cloud.storage_host() + "/avatar.png", false},
      {"file://" + file.string(), false},
  };
  for (const row& r : rows) {
    // Every row starts with an old file in place, so a failure has to remove it and a success has
    // to replace it.
    nimbo_test::write_file(file, "old");
    long error = 0;
    EXPECT_EQ(DownloadAvatar(w(r.url), w(file.string()), &error), r.ok) << r.url;
    EXPECT_EQ(fs::exists(file), r.ok) << r.url;
    if (r.ok) {
      // Decoding the file proves that the picture replaced the old text, which mere existence
      // would not show.
      auto picture = ui::image::from_file(file.string());
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->width(), 48);
    } else {
      EXPECT_NE(error, 0) << r.url;
    }
  }
  // Nothing temporary is left beside it.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".~nimbo"), std::string::npos) << e.path();
}

}  // namespace
