// The account file and the automatic sign-in against a recording stand-in
// for the logic wrapper and a scripted sign-in dialog (the seams they fill),
// on real files in a private config folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/app/account_file.h"
#include "client/app/logic_events.h"
#include "client/app/sign_in.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace client;
using nimbo_test::read_file;
using nimbo_test::write_file;

constexpr int64_t k_now = 1384943395;  // 2013-11-20 10:29:55 UTC

std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Records every call as a line; paths below the users folder start "users/".
struct recording_services : sign_in_services {
  explicit recording_services(std::string users) : users_(std::move(users)) {}
  bool set_user_folder(const std::u16string& base, const std::u16string& sub) override {
    calls.push_back("folder " + shorten(narrow(base)) + " " + narrow(sub));
    return true;
  }
  std::u16string get_config_value(const std::u16string& key) override {
    calls.push_back("get " + narrow(key));
    if (key == u"name") return name;
    if (key == u"access_token") return token;
    if (key == u"expire_time") return expire;
    return {};
  }
  void login(const std::u16string& t, int64_t user, const std::u16string& e) override {
    calls.push_back("login " + narrow(t) + " " + std::to_string(user) + " " + narrow(e));
  }
  void refresh_token(const std::u16string& t) override { calls.push_back("refresh " + narrow(t)); }
  void acquire_record_database() override { calls.push_back("acquire"); }
  void open_record_database(const std::string& folder) override { calls.push_back("database " + shorten(folder)); }

  std::string shorten(const std::string& path) const {
    return path.rfind(users_, 0) == 0 ? "users/" + path.substr(users_.size()) : path;
  }

  std::string users_;
  std::u16string name, token, expire;
  std::vector<std::string> calls;
};

struct scripted_dialog : sign_in_dialog {
  sign_in_outcome run(sign_in_answer& out) override {
    ++runs;
    out = answer;
    return outcome;
  }
  sign_in_outcome outcome = sign_in_outcome::cancelled;
  sign_in_answer answer;
  int runs = 0;
};

class ClientSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    nimbo_test::use_private_user_folders(dir.path());
    old_clock_ = platform::set_clock_source([] { return platform::reading_at(k_now, 8 * 3600); });
    set_signed_in_account(u"0");
  }
  void TearDown() override { platform::set_clock_source(old_clock_); }

  fs::path root() const { return dir.path() / "config" / "NimboSyn"; }
  fs::path account_file() const { return root() / "AutoAccountFlax.Ini"; }
  std::string users() const { return (root() / "users").string() + "/"; }
  void write_account(const std::string& text) {
    fs::create_directories(root());
    write_file(account_file(), text);
  }

  nimbo_test::temp_dir dir;
  platform::clock_source old_clock_;
};

TEST_F(ClientSignIn, StoredAccountSignsInWithoutAsking) {
  struct row {
    const char* what;
    const char* ini;
    const char16_t* name;
    const char16_t* token;
    const char16_t* expire;
    std::vector<std::string> calls;
    const char* log;
    const char16_t* signed_in;
  } rows[] = {
      {"valid token",
       "[AutoLogInfo]\nNIMBOUID=1234\n",
       u"1234",
       u"tok",
       u"1384943396",
       {"acquire", "folder users/ 1234/", "database users/1234/", "get name", "get access_token", "get expire_time",
        "login tok 1234 1384943396"},
       nullptr,
       u"1234"},
      {"expiry at this very second is expired",
       "[AutoLogInfo]\nNIMBOUID=1234\n",
       u"1234",
       u"tok",
       u"1384943395",
       {"acquire", "folder users/ 1234/", "database users/1234/", "get name", "get access_token", "get expire_time",
        "login tok 1234 1384943395", "refresh tok"},
       "Restarted for nExpireTime<=curTime",
       u"1234"},
      {"an account type is a folder below the user's",
       "[autologinfo]\nnimbouid = 1234\nAccountType=x\nAtuoLoginType=1\n",
       u"1234",
       u"tok",
       u"1384943396",
       {"acquire", "folder users/1234/ x/", "database users/1234/x/", "get name", "get access_token",
        "get expire_time", "login tok 1234 1384943396"},
       nullptr,
       u"1234"},
      {"a name without a token still signs in",
       "[AutoLogInfo]\nNIMBOUID=77\n",
       u"77",
       u"",
       u"",
       {"acquire", "folder users/ 77/", "database users/77/", "get name", "get access_token", "get expire_time",
        "login  77 ", "refresh "},
       "Restarted for nExpireTime<=curTime",
       u"77"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    write_account(r.ini);
    recording_services services(users());
    services.name = r.name;
    services.token = r.token;
    services.expire = r.expire;
    scripted_dialog dialog;
    std::vector<std::string> logged;
    account_sign_in sign_in(services, dialog, [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_EQ(sign_in.login_in_logic_proc(), 1);
    EXPECT_EQ(services.calls, r.calls);
    EXPECT_EQ(dialog.runs, 0);
    EXPECT_EQ(logged, r.log ? std::vector<std::string>{r.log} : std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(account_file()));
    EXPECT_EQ(signed_in_account(), r.signed_in);
  }
}

TEST_F(ClientSignIn, DialogWhenThereIsNoUsableAccount) {
  struct row {
    const char* what;
    std::string ini;  // "": no file; "dir": a folder of that name
    bool stored_sign_in;
    const char* log;
  } rows[] = {
      {"no account file", "", true, "Restarted for no ini file"},
      {"an account file that is a folder", "dir", true, "Restarted for no ini file"},
      {"no token and no name stored", "[AutoLogInfo]\nNIMBOUID=1234\n", false,
       "Restarted for token=NULL and account=NULL"},
      {"empty user id", "[AutoLogInfo]\nNIMBOUID=\n", true, "Restarted for bad ini values"},
      {"user id with a path", "[AutoLogInfo]\nNIMBOUID=../1234\n", true, "Restarted for bad ini values"},
      {"user id not digits", "[AutoLogInfo]\nNIMBOUID=12a\n", true, "Restarted for bad ini values"},
      {"account type ..", "[AutoLogInfo]\nNIMBOUID=1\nAccountType=..\n", true, "Restarted for bad ini values"},
      {"account type with /", "[AutoLogInfo]\nNIMBOUID=1\nAccountType=a/b\n", true, "Restarted for bad ini values"},
      {"account type with \\", "[AutoLogInfo]\nNIMBOUID=1\nAccountType=a\\b\n", true, "Restarted for bad ini values"},
      {"account type with :", "[AutoLogInfo]\nNIMBOUID=1\nAccountType=c:\n", true, "Restarted for bad ini values"},
      {"account type with NUL", bytes("[AutoLogInfo]\nNIMBOUID=1\nAccountType=a\0b\n"), true,
       "Restarted for bad ini values"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root());
    if (r.ini == "dir") {
      fs::create_directories(account_file());
    } else if (!r.ini.empty()) {
      write_account(r.ini);
    }
    recording_services services(users());
    if (r.stored_sign_in) {
      services.name = u"1";
      services.token = u"tok";
    }
    scripted_dialog dialog;  // the user cancels
    std::vector<std::string> logged;
    account_sign_in sign_in(services, dialog, [&](std::string_view l) { logged.emplace_back(l); });
    EXPECT_EQ(sign_in.login_in_logic_proc(), 0);
    EXPECT_EQ(dialog.runs, 1);
    EXPECT_EQ(logged, std::vector<std::string>{r.log});
    for (const auto& c : services.calls) EXPECT_EQ(c.find("login"), std::string::npos) << c;
    if (r.ini != "dir") {
      EXPECT_FALSE(fs::exists(account_file()));
    }
  }
}

TEST_F(ClientSignIn, InteractiveSignInWritesTheAccountFile) {
  recording_services services(users());
  scripted_dialog dialog;
  dialog.outcome = sign_in_outcome::signed_in;
  dialog.answer = {u"5678", u"new-token", u"1384950000"};
  account_sign_in sign_in(services, dialog);
  EXPECT_EQ(sign_in.login_in_logic_proc(), 1);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"acquire", "folder users/ 5678/", "database users/5678/",
                                                      "login new-token 5678 1384950000"}));
  EXPECT_EQ(read_file(account_file()), "[AutoLogInfo]\nNIMBOUID=5678\nNIMBOCODEID=\n");
  EXPECT_EQ(read_file(account_file()).find("new-token"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root() / "users"));
  EXPECT_EQ(signed_in_account(), u"5678");

  // The next start signs in from it.
  recording_services next(users());
  next.name = u"5678";
  next.token = u"new-token";
  next.expire = u"1384950000";
  scripted_dialog unused;
  EXPECT_EQ(account_sign_in(next, unused).login_in_logic_proc(), 1);
  EXPECT_EQ(unused.runs, 0);
  EXPECT_EQ(next.calls.back(), "login new-token 5678 1384950000");
}

// The service's account answer names the account by another id than the
// sign-in did; the user's folder stays the one the databases were opened in,
// in this session and after a restart.
TEST_F(ClientSignIn, AccountAnswerKeepsTheUserFolderOfTheSignIn) {
  recording_services services(users());
  scripted_dialog dialog;
  dialog.outcome = sign_in_outcome::signed_in;
  dialog.answer = {u"5678", u"tok", u"1384950000"};
  ASSERT_EQ(account_sign_in(services, dialog).login_in_logic_proc(), 1);
  ASSERT_EQ(services.calls[2], "database users/5678/");

  NimboLogicEvents* sink = NimboLogicEvents::CreateInstance();
  std::thread([&] {  // as the logic's frame thread
    BSTR uid = bstr_from(u"5678"), kova = bstr_from(u"10001"), none = bstr_from(u"");
    sink->OnAccountInfo(1, 0, 1000, 10, uid, kova, none, none);
    SysFreeString(uid);
    SysFreeString(kova);
    SysFreeString(none);
  }).join();
  sink->Release();
  EXPECT_EQ(current_account_values().account_id, u"10001");
  std::string folder;
  ASSERT_TRUE(ensure_user_folder(folder));
  EXPECT_EQ(folder, users() + "5678/");
  EXPECT_FALSE(fs::exists(users() + "10001"));

  // A restart opens the same folder and names the same one.
  recording_services next(users());
  next.name = u"5678";
  next.token = u"tok";
  next.expire = u"1384950000";
  scripted_dialog unused;
  ASSERT_EQ(account_sign_in(next, unused).login_in_logic_proc(), 1);
  EXPECT_EQ(next.calls[1], "folder users/ 5678/");
  EXPECT_EQ(next.calls[2], "database users/5678/");
  ASSERT_TRUE(ensure_user_folder(folder));
  EXPECT_EQ(folder, users() + "5678/");
}

TEST_F(ClientSignIn, DialogOutcomes) {
  recording_services services(users());
  scripted_dialog dialog;
  account_sign_in sign_in(services, dialog);
  // Could not be shown: start-up goes on, nobody signed in.
  dialog.outcome = sign_in_outcome::not_shown;
  EXPECT_TRUE(sign_in.show_sign_in_dialog());
  // A user id from the service that cannot name a folder is refused.
  for (const char16_t* id : {u"12/../x", u"", u"..", u"1:2"}) {
    dialog.outcome = sign_in_outcome::signed_in;
    dialog.answer = {id, u"tok", u"1"};
    EXPECT_FALSE(sign_in.show_sign_in_dialog()) << narrow(id);
  }
  EXPECT_TRUE(services.calls.empty());
  EXPECT_FALSE(fs::exists(account_file()));
}

TEST_F(ClientSignIn, IniWritesKeepOtherLines) {
  const std::string file = (dir.path() / "a.ini").string();
  write_file(file, "; comment\r\n[Other]\nNIMBOUID=9\n[autologinfo]\nnimbouid=1\nAccountType=x\n\n[Last]\nk=v\n");
  ASSERT_TRUE(write_ini_value(u"AutoLogInfo", u"NIMBOUID", u"42", file));
  ASSERT_TRUE(write_ini_value(u"AutoLogInfo", u"NIMBOCODEID", u"", file));
  ASSERT_TRUE(write_ini_value(u"New", u"a", u"b", file));
  EXPECT_EQ(read_file(file),
            "; comment\n[Other]\nNIMBOUID=9\n[autologinfo]\nNIMBOUID=42\nAccountType=x\nNIMBOCODEID=\n\n[Last]\nk=v\n"
            "[New]\na=b\n");
  EXPECT_EQ(read_ini_value(u"AUTOLOGINFO", u"nimbouid", u"d", file), u"42");
  EXPECT_EQ(read_ini_value(u"AutoLogInfo", u"missing", u"d", file), u"d");
  EXPECT_EQ(read_ini_value(u"AutoLogInfo", u"NIMBOUID", u"d", (dir.path() / "none.ini").string()), u"d");
  EXPECT_EQ(read_ini_value(u"AutoLogInfo", u"NIMBOUID", u"d", dir.str()), u"d");  // a folder
  EXPECT_FALSE(write_ini_value(u"AutoLogInfo", u"NIMBOUID", u"1\nInjected=1", file));
  // Values are cut as into a 512-character buffer.
  ASSERT_TRUE(write_ini_value(u"s", u"long", std::u16string(600, u'x'), file));
  EXPECT_EQ(read_ini_value(u"s", u"long", u"", file).size(), ACCOUNT_VALUE_MAX);
}

TEST_F(ClientSignIn, PlainNamesAndNumbers) {
  for (const char16_t* ok : {u"0", u"1234567890123"}) EXPECT_TRUE(is_plain_user_id(ok));
  for (const char16_t* bad : {u"", u"-1", u"1 ", u"1/2", u"..", u"١٢"}) EXPECT_FALSE(is_plain_user_id(bad));
  for (const char16_t* ok : {u"", u"x", u"a.b", u"类型"}) EXPECT_TRUE(is_plain_account_type(ok));
  for (const std::u16string& bad : std::vector<std::u16string>{u".", u"..", u"a..b", u"a/b", u"a\\b", u"c:",
                                                              std::u16string(u"a\0b", 3)})
    EXPECT_FALSE(is_plain_account_type(bad));

  EXPECT_FALSE(set_signed_in_account(u"../x"));
  EXPECT_EQ(signed_in_account(), u"0");
  ASSERT_TRUE(set_signed_in_account(u"31"));
  std::string folder;
  ASSERT_TRUE(ensure_user_folder(folder));
  EXPECT_EQ(folder, users() + "31/");
  EXPECT_TRUE(fs::is_directory(folder));

  struct {
    const char16_t* text;
    int64_t value;
  } numbers[] = {{u"1384943395", 1384943395},
                 {u"-5", -5},
                 {u"9223372036854775807", INT64_MAX},
                 {u"-9223372036854775808", INT64_MIN},
                 {u"9223372036854775808", 0},
                 {u"", 0},
                 {u"-", 0},
                 {u"12x", 0},
                 {u" 1", 0}};
  for (const auto& n : numbers) EXPECT_EQ(strict_decimal(n.text), n.value) << narrow(n.text);
}

}  // namespace
