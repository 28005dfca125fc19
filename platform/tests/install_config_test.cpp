/*
 * Checks how installation values are read, reported when missing or malformed, and kept between
 * calls. The first tests load a config from a temp folder directly, where problems surface in the
 * getters and not in load(). The later ones go through current_install_config(), which depends on
 * the process-wide folder set by set_install_folder(). A test that changes that folder must put it
 * back with an empty string at its end, or the tests after it would read the wrong file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/install_config.h"
#include "tests/support/temp_dir.h"

namespace {

// Calls the getter through a member pointer and gives back the error text, or an empty string if
// nothing was thrown. The config is loaded in the caller's argument, outside this try block, so an
// exception from load() itself would fail the test.
std::string error_of(const platform::install_config& cfg, std::string (platform::install_config::*get)() const) {
  try {
    (cfg.*get)();
  } catch (const platform::install_config_error& e) {
    return e.what();
  }
  return {};
}

TEST(InstallConfig, ReadsTheInstallationValues) {
  nimbo_test::temp_dir dir;
  // Section and key differ in case from the names looked up, the value has quotes and blanks
  // around it, and lines end in CRLF. The second stat_salt must lose to the first.
  nimbo_test::write_file(dir / "nimbo_install.ini",
                         "; supplied with the installation\r\n"
                         "[Install]\r\n"
                         "  Settings_Key = \"0123456789abcdef\"  \r\n"
                         "stat_salt=fedcba9876543210\r\n"
                         "stat_salt=not this one\r\n");
  const platform::install_config cfg = platform::install_config::load(dir.str());
  EXPECT_EQ(cfg.path(), dir.str() + "/nimbo_install.ini");
  EXPECT_EQ(cfg.settings_key(), "0123456789abcdef");
  EXPECT_EQ(cfg.stat_salt(), "fedcba9876543210");
  EXPECT_EQ(cfg.value("install", "absent"), std::nullopt);
}

TEST(InstallConfig, MissingOrMalformedValuesNameTheFileAndTheValue) {
  nimbo_test::temp_dir dir;
  const std::string file = dir.str() + "/nimbo_install.ini";
  struct error_case {
    const char* text;  // null: no file
    const char* expected;
  };
  // An absent key, an empty value and a commented-out line count alike as no value. The length
  // must be exactly 16, so 15 and 17 characters check both sides.
  const error_case cases[] = {
      {nullptr, "cannot be read"},
      {"[other]\nsettings_key=0123456789abcdef\n", "has no value [install] settings_key"},
      {"[install]\nsettings_key=\n", "has no value [install] settings_key"},
      {"[install]\n;settings_key=0123456789abcdef\n", "has no value [install] settings_key"},
      {"[install]\nsettings_key=0123456789abcde\n", "[install] settings_key must be 16 characters, not 15"},
      {"[install]\nsettings_key=0123456789abcdef0\n", "[install] settings_key must be 16 characters, not 17"},
  };
  for (const error_case& c : cases) {
    // Clears the file of the previous row, so that a row with null text really finds none. On the
    // first pass there is nothing to remove, which is no error.
    std::filesystem::remove(file);
    if (c.text) nimbo_test::write_file(file, c.text);
    const std::string what = error_of(platform::install_config::load(dir.str()), &platform::install_config::settings_key);
    EXPECT_NE(what.find(file), std::string::npos) << what;
    EXPECT_NE(what.find("[install] settings_key"), std::string::npos) << what;
    EXPECT_NE(what.find(c.expected), std::string::npos) << what;
  }
  // A good settings_key doesn't hide the missing stat_salt: the getter reports the value it was
  // asked for.
  nimbo_test::write_file(file, "[install]\nsettings_key=0123456789abcdef\n");
  EXPECT_NE(error_of(platform::install_config::load(dir.str()), &platform::install_config::stat_salt).find("[install] stat_salt"),
            std::string::npos);
}

// The install folder's file is parsed once and kept; a test (or an update)
// that writes the file again, another folder, and a file that goes or comes
// are all seen at the next call.
TEST(InstallConfig, TheKeptFileFollowsItsFolderAndItsChanges) {
  nimbo_test::temp_dir a, b;
  // Asks for the current config anew at each call, so a change on disk can show. "-" stands for a
  // missing value.
  auto api_host = [] { return platform::current_install_config().value("install", "api_host").value_or("-"); };
  nimbo_test::write_file(a / "nimbo_install.ini", "[install]\napi_host=a.test\n");
  nimbo_test::write_file(b / "nimbo_install.ini", "[install]\napi_host=b.test:8080\n");
  platform::set_install_folder(a.str());
  EXPECT_EQ(api_host(), "a.test");
  EXPECT_EQ(api_host(), "a.test");
  platform::set_install_folder(b.str());
  EXPECT_EQ(api_host(), "b.test:8080");
  platform::set_install_folder(a.str());
  EXPECT_EQ(api_host(), "a.test");

  // Written again in place, appended to, replaced by another file.
  nimbo_test::write_file(a / "nimbo_install.ini", "[install]\napi_host=a2.test\n");
  // The new text is one character longer than the old and was written right after the last read.
  EXPECT_EQ(api_host(), "a2.test");
  std::ofstream(a / "nimbo_install.ini", std::ios::app) << "share_host=s.test\n";
  EXPECT_EQ(platform::current_install_config().value("install", "share_host").value_or("-"), "s.test");
  nimbo_test::write_file(a / "other.ini", "[install]\napi_host=a3.test\n");
  // The rename puts a different file under the same name, without writing to the old one.
  std::filesystem::rename(a / "other.ini", a / "nimbo_install.ini");
  EXPECT_EQ(api_host(), "a3.test");

  // Gone: a required value names the file and the key, as before; back: read.
  std::filesystem::remove(a / "nimbo_install.ini");
  EXPECT_EQ(api_host(), "-");
  try {
    // Unlike value(), which gives nullopt, required() throws when the value can't be had.
    platform::current_install_config().required("install", "api_host");
    ADD_FAILURE() << "no error";
  } catch (const platform::install_config_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(a.str() + "/nimbo_install.ini"), std::string::npos) << what;
    EXPECT_NE(what.find("[install] api_host"), std::string::npos) << what;
  }
  nimbo_test::write_file(a / "nimbo_install.ini", "[install]\napi_host=a4.test\n");
  EXPECT_EQ(api_host(), "a4.test");
  // The checks above don't stop the test when they fail, so this reset is still reached.
  platform::set_install_folder("");
}

TEST(InstallConfig, InstallFolderIsTheProgramsUnlessSet) {
  // The folder comes with its closing slash, so a file name can be appended directly.
  const std::string own = platform::install_folder();
  EXPECT_TRUE(std::filesystem::exists(own + "platform_tests")) << own;
  // The folder need not exist. A missing closing slash is added, which keeps the joined path from
  // becoming "/some/wherenimbo_install.ini".
  platform::set_install_folder("/some/where");
  EXPECT_EQ(platform::install_folder(), "/some/where/");
  EXPECT_EQ(platform::current_install_config().path(), "/some/where/nimbo_install.ini");
  platform::set_install_folder("");
  EXPECT_EQ(platform::install_folder(), own);
}

}  // namespace
