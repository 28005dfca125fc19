#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "updater/helpers.h"
#include "updater/tests/updater_test_support.h"
#include "updater/manifest.h"

namespace {

using updater::UpdateJob;

TEST(UpdaterVersion, FoldsDottedTexts) {
  struct row {
    const char* text;
    uint32_t folded;
  };
  const row rows[] = {
      {"", 0},
      {"1.2", 1020000},
      {"1.2.0.0", 1020000},
      {"1.2.3.4", 1020304},
      {"1.2.3.4.5", 1020304},
      {"1.2.100.0", 1030000},  // a part of 100 carries into the one before
      {"1..3", 1000300},       // an empty inner part counts
      {"1.2.", 1020000},       // a trailing empty part does not
      {" 7.x.3", 7000300},
      {"-1", static_cast<uint32_t>(-1000000)},
  };
  for (const row& r : rows) EXPECT_EQ(updater::FoldVersion(r.text), r.folded) << r.text;
  EXPECT_EQ(updater::SplitText("a..b.", ".", false), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(updater::SplitText(".a..b", ".", true), (std::vector<std::string>{"a", "b"}));
}

// XML texts lose the runtime's white space, header lines and path names only
// blanks and line ends; case folding leaves UTF-8 bytes alone.
TEST(UpdaterText, TrimAndCase) {
  EXPECT_EQ(updater::TrimText("\v\f a b\t\r\n"), "a b");
  EXPECT_EQ(updater::TrimText("\v a\r\n", updater::LINE_BLANKS), "\v a");
  EXPECT_EQ(updater::TrimText(" \t\r\n"), "");
  EXPECT_EQ(updater::LowerAscii("MustUpdate ÄÖ"), "mustupdate ÄÖ");
  EXPECT_EQ(updater::UpperAscii("hkey_local_ä"), "HKEY_LOCAL_ä");
}

// The decimal reading behind version parts, registry dwords and batch waits.
TEST(UpdaterText, LeadingIntReadsTheLeadingNumber) {
  struct row {
    const char* text;
    int32_t value;
  };
  const row rows[] = {
      {"", 0},
      {"-", 0},
      {"x1", 0},
      {"12 apples", 12},
      {" \t\v+7", 7},
      {"\n-42x", -42},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
  };
  for (const row& r : rows) EXPECT_EQ(updater::LeadingInt(r.text), r.value) << '"' << r.text << '"';
}

TEST(UpdaterManifest, MethodTexts) {
  EXPECT_EQ(updater::UpdateMethodFromText(" MustBeforeRun ", 3), 0);
  EXPECT_EQ(updater::UpdateMethodFromText("MUSTUPDATE", 3), 1);
  EXPECT_EQ(updater::UpdateMethodFromText("manual", 0), 3);
  EXPECT_EQ(updater::UpdateMethodFromText("later", 3), 3);
  EXPECT_EQ(updater::UpdateMethodFromText("", 2), 2);
}

// The decision table, a row per manifest and installed version.
TEST(UpdaterManifest, DecisionTable) {
  nimbo_test::temp_dir dir;
  const std::string file = (dir / "m.xml").string();
  const std::string delta_entry =
      R"(<version no="1.2.3.0" updatepackage="https://u/delta.zip" packagehash="d" updatemethod="%s"/>)";
  struct row {
    const char* name;
    std::string root_attrs;
    std::string children;
    const char* current;
    int mode;
    const char* package;
  };
  const std::string base = R"(latest="1.2.4.0" updatepackage="https://u/full.zip" packagehash="f" )";
  auto delta = [&](const char* method) {
    std::string s = delta_entry;
    s.replace(s.find("%s"), 2, method);
    return s;
  };
  const row rows[] = {
      {"up to date", base + R"(minvalidversion="1.0.0.0")", "", "1.2.4.0", 2, ""},
      {"newer per part", R"(latest="1.2.9.0" updatemethod="mustupdate")", "", "1.2.10.0", 2, ""},
      {"at the minimum: forced", base + R"(minvalidversion="1.2.3.0" updatemethod="mustbeforerun")", "", "1.2.3.0",
       1, "https://u/full.zip"},
      {"a delta entry's known method wins", base + R"(minvalidversion="1.2.3.0" updatemethod="mustbeforerun")",
       delta("MustBeforeRun"), "1.2.3.0", 0, "https://u/delta.zip"},
      {"a delta entry without a method keeps the mode", base + R"(minvalidversion="1.2.3.0")", delta(""),
       "1.2.3.0", 1, "https://u/delta.zip"},
      {"no version information counts as 0", base + R"(minvalidversion="0.0.0.1" updatemethod="manual")", "",
       "0.0.0.0", 1, "https://u/full.zip"},
      {"root method", base + R"(minvalidversion="1.0.0.0" updatemethod=" MustBeforeRun ")", "", "1.2.3.0", 0,
       "https://u/full.zip"},
      {"unknown method means manual", base + R"(minvalidversion="1.0.0.0" updatemethod="soon")", "", "1.2.3.0", 3,
       "https://u/full.zip"},
      {"an entry without a package stops the search",
       base + R"(minvalidversion="1.0.0.0" updatemethod="mustupdate")",
       R"(<version no="1.2.3.0" updatemethod="mustbeforerun"/>)" + delta("manual"), "1.2.3.0", 1,
       "https://u/full.zip"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    updater_test::put(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions " + r.root_attrs + ">" +
                                     r.children + "</versions>");
    UpdateJob job;
    EXPECT_EQ(updater::ParseUpdateManifest(file, r.current, job), 1);
    EXPECT_EQ(job.mode, r.mode);
    EXPECT_EQ(job.package_url, r.package);
  }

  UpdateJob job;
  job.mode = 0;
  EXPECT_EQ(updater::ParseUpdateManifest((dir / "missing.xml").string(), "1.0", job), 0);
  EXPECT_EQ(job.mode, 2);
  updater_test::put(file, "<other latest=\"9\"/>");
  EXPECT_EQ(updater::ParseUpdateManifest(file, "1.0", job), 0);
  updater_test::put(file, "<html><body>404");
  EXPECT_EQ(updater::ParseUpdateManifest(file, "1.0", job), 0);
  EXPECT_EQ(job.mode, 2);
}

TEST(UpdaterManifest, ReleaseNotesListNewerVersions) {
  nimbo_test::temp_dir dir;
  const std::string file = (dir / "m.xml").string();
  updater_test::put(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<versions latest=" 1.3.0.0 " minvalidversion="1.0.0.0" updatemethod="mustupdate"
          updatepackage="https://u/full.zip" packagehash="ABC">
  <version no="1.3.0.0" pubdate="2013-05-01">
    <function method="add" description="上传更快"/>
    <function description="no method"/>
    <function method="Remove" description="旧菜单"/>
    <function method="modify" description="修正"/>
  </version>
  <version no="1.2.5.0" pubdate="2013-04-01"><function description="x"/></version>
  <version no="1.2.3.0" pubdate="2013-03-01"><function description="installed one"/></version>
  <version no="1.2.0.0" pubdate="2013-01-01"><function description="after the match"/></version>
</versions>)");
  UpdateJob job;
  ASSERT_EQ(updater::ParseUpdateManifest(file, "1.2.3.0", job), 1);
  EXPECT_EQ(job.version, "1.3.0.0");
  EXPECT_EQ(job.package_hash, "ABC");
  EXPECT_EQ(job.release_notes,
            "当前最新版本是1.3.0.0\r\n\r\n"
            "    版本1.3.0.0  发布日期2013-05-01\r\n"
            "         + 上传更快\r\n"
            "         + no method\r\n"
            "         - 旧菜单\r\n"
            "         * 修正\r\n"
            "\r\n"
            "    版本1.2.5.0  发布日期2013-04-01\r\n"
            "         + x\r\n"
            "\r\n");
}

}  // namespace
