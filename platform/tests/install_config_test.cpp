#include <gtest/gtest.h>

#include "platform/install_config.h"
#include "tests/support/temp_dir.h"

namespace {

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
  const error_case cases[] = {
      {nullptr, "cannot be read"},
      {"[other]\nsettings_key=0123456789abcdef\n", "has no value [install] settings_key"},
      {"[install]\nsettings_key=\n", "has no value [install] settings_key"},
      {"[install]\n;settings_key=0123456789abcdef\n", "has no value [install] settings_key"},
      {"[install]\nsettings_key=0123456789abcde\n", "[install] settings_key must be 16 characters, not 15"},
      {"[install]\nsettings_key=0123456789abcdef0\n", "[install] settings_key must be 16 characters, not 17"},
  };
  for (const error_case& c : cases) {
    std::filesystem::remove(file);
    if (c.text) nimbo_test::write_file(file, c.text);
    const std::string what = error_of(platform::install_config::load(dir.str()), &platform::install_config::settings_key);
    EXPECT_NE(what.find(file), std::string::npos) << what;
    EXPECT_NE(what.find("[install] settings_key"), std::string::npos) << what;
    EXPECT_NE(what.find(c.expected), std::string::npos) << what;
  }
  nimbo_test::write_file(file, "[install]\nsettings_key=0123456789abcdef\n");
  EXPECT_NE(error_of(platform::install_config::load(dir.str()), &platform::install_config::stat_salt).find("[install] stat_salt"),
            std::string::npos);
}

TEST(InstallConfig, InstallFolderIsTheProgramsUnlessSet) {
  const std::string own = platform::install_folder();
  EXPECT_TRUE(std::filesystem::exists(own + "platform_tests")) << own;
  platform::set_install_folder("/some/where");
  EXPECT_EQ(platform::install_folder(), "/some/where/");
  EXPECT_EQ(platform::current_install_config().path(), "/some/where/nimbo_install.ini");
  platform::set_install_folder("");
  EXPECT_EQ(platform::install_folder(), own);
}

}  // namespace
