#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "stat/report_log.h"
#include "stat/tests/stat_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nimbo_stat::report_log;
using nimbo_test::read_file;
using nimbo_test::write_file;

// Local time of the fixed machine: 2013-11-20 18:29:55.
constexpr const char* k_current = "Log_20131120182955_UnArchived.txt";
constexpr const char* k_archived = "Log_20131120182955.txt";

class ReportLog : public ::testing::Test {
 protected:
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  std::string file(const std::string& name) const { return read_file(folder / name); }

  stat_test::fixed_machine machine;
  nimbo_test::temp_dir dir;
  fs::path folder = dir.path() / "report";
};

TEST_F(ReportLog, FirstLinesCreateAndAppend) {
  report_log log(folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(log.is_open());
  log.write("one\n");
  log.write("two\n");
  EXPECT_EQ(names(), std::set<std::string>{k_current});
  EXPECT_EQ(file(k_current), "one\ntwo\n");
}

TEST_F(ReportLog, SizeLimitOnAnExistingFile) {
  // The first line is appended whatever the size; the second sees the limit.
  struct size_case {
    size_t existing;
    bool rotates;
  } cases[] = {{61430, false}, {61431, true}, {70000, true}};
  const std::string first = "123456789\n", second = "abcdefghi\n";
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string old_name = "Log_20130101000000_UnArchived.txt";
    write_file(folder / old_name, std::string(c.existing, 'x'));
    report_log log(folder.string());
    log.write(first);
    log.write(second);
    std::string all = std::string(c.existing, 'x') + first;
    if (c.rotates) {
      EXPECT_EQ(names(), (std::set<std::string>{"Log_20130101000000.txt", k_current})) << c.existing;
      EXPECT_EQ(file("Log_20130101000000.txt"), all);
      EXPECT_EQ(file(k_current), second);
    } else {
      EXPECT_EQ(names(), std::set<std::string>{old_name}) << c.existing;
      EXPECT_EQ(file(old_name), all + second);
    }
  }
}

TEST_F(ReportLog, ArchiveActsAtTheNextLine) {
  report_log log(folder.string());
  log.write("a\n");
  log.request_archive();
  EXPECT_EQ(names(), std::set<std::string>{k_current});
  log.write("b\n");
  // Two files started in the same second: the new one takes the next free second.
  const std::string next = "Log_20131120182956_UnArchived.txt";
  EXPECT_EQ(names(), (std::set<std::string>{k_archived, next}));
  EXPECT_EQ(file(k_archived), "a\n");
  log.write("c\n");  // the flag was cleared by the rotation
  EXPECT_EQ(file(next), "b\nc\n");
  // A second rotation in that second still archives: nothing is lost or stuck.
  log.request_archive();
  log.write("d\n");
  EXPECT_EQ(names(), (std::set<std::string>{k_archived, "Log_20131120182956.txt", "Log_20131120182957_UnArchived.txt"}));
  EXPECT_EQ(file("Log_20131120182956.txt"), "b\nc\n");
  EXPECT_EQ(file("Log_20131120182957_UnArchived.txt"), "d\n");
}

TEST_F(ReportLog, RotationKeepsThe350NewestArchives) {
  fs::create_directory(folder);
  for (int i = 0; i < 350; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Log_2012%02d%02d000000.txt", i / 28 + 1, i % 28 + 1);
    write_file(folder / name, "old");
  }
  write_file(folder / "notes.log", "not an archive");
  report_log log(folder.string());
  log.write("a\n");
  log.request_archive();
  log.write("b\n");
  auto n = names();
  EXPECT_EQ(n.size(), 352u);  // 350 archives, the current file, notes.log
  EXPECT_FALSE(n.count("Log_20120101000000.txt"));
  EXPECT_TRUE(n.count("Log_20120102000000.txt"));
  EXPECT_TRUE(n.count(k_archived));
  EXPECT_TRUE(n.count("notes.log"));
}

TEST_F(ReportLog, RenameNeverReplacesAnArchive) {
  fs::create_directory(folder);
  write_file(folder / k_current, "current\n");
  write_file(folder / k_archived, "archived earlier\n");
  report_log log(folder.string());
  log.write("a\n");
  log.request_archive();
  log.write("b\n");  // the rename is refused: this block is dropped
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(file(k_archived), "archived earlier\n");
  log.write("c\n");  // reopens the current file and appends
  EXPECT_EQ(file(k_current), "current\na\nc\n");
}

// A file whose writes can be told to report "still in progress" or "failed".
struct held_writer : platform::positional_writer {
  explicit held_writer(std::unique_ptr<platform::positional_writer> f, platform::write_state* s)
      : file(std::move(f)), state(s) {}
  void write_at(uint64_t offset, std::string block) override { file->write_at(offset, std::move(block)); }
  platform::write_state result() override { return *state; }
  std::optional<uint64_t> size() override { return file->size(); }
  std::unique_ptr<platform::positional_writer> file;
  platform::write_state* state;
};

TEST_F(ReportLog, PendingLinesWaitForTheUnfinishedWrite) {
  platform::write_state state = platform::write_state::complete;
  report_log log(folder.string(), [&](const std::string& path, platform::open_disposition d) {
    auto f = platform::open_positional_writer(path, d);
    return f ? std::make_unique<held_writer>(std::move(f), &state) : nullptr;
  });
  log.write("1\n");
  state = platform::write_state::incomplete;
  log.write("2\n");
  log.write("3\n");
  EXPECT_EQ(file(k_current), "1\n");
  state = platform::write_state::complete;
  log.write("4\n");
  EXPECT_EQ(file(k_current), "1\n2\n3\n4\n");

  // A failed write closes the file and drops the line; the next reopens and appends.
  state = platform::write_state::failed;
  log.write("5\n");
  EXPECT_FALSE(log.is_open());
  state = platform::write_state::complete;
  log.write("6\n");
  EXPECT_EQ(file(k_current), "1\n2\n3\n4\n6\n");

  // Pending lines go out ahead of the line that follows a reopen.
  state = platform::write_state::incomplete;
  log.write("7\n");
  state = platform::write_state::failed;
  log.write("8\n");
  state = platform::write_state::complete;
  log.write("9\n");
  EXPECT_EQ(file(k_current), "1\n2\n3\n4\n6\n7\n9\n");
}

// The process's file-size limit stops a line part-way: the part is cut back
// and the program goes on (without the mend SIGXFSZ would end this test).
TEST_F(ReportLog, FileSizeLimitLeavesWholeLines) {
  report_log log(folder.string());
  log.write("first line\n");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 11 + 4;  // room for 4 bytes of the next line
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  log.write("second line\n");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(file(k_current), "first line\n");
  log.write("third\n");  // sees the failure: the file is closed, the line dropped
  EXPECT_FALSE(log.is_open());
  log.write("fourth\n");
  EXPECT_EQ(file(k_current), "first line\nfourth\n");
}

// Two processes report into one folder, through several rotations: every line
// arrives once and whole, and only one file is left unarchived.
TEST(ReportLogProcesses, TwoWritersLoseNoLine) {
  nimbo_test::temp_dir dir;
  const std::string folder = (dir.path() / "report").string();
  constexpr int k_lines = 1500;  // about 75 KB per process: both see rotations
  auto line_of = [](int writer, int i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "w%d %05d ........................................\n", writer, i);
    return std::string(buf);
  };
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      report_log log(folder);
      for (int i = 0; i < k_lines; ++i) log.write(line_of(w, i));
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, int> seen;
  int unarchived = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find("_UnArchived") != std::string::npos) ++unarchived;
    std::istringstream in(read_file(e.path()));
    for (std::string l; std::getline(in, l);) ++seen[l + "\n"];
  }
  EXPECT_EQ(unarchived, 1);
  EXPECT_EQ(seen.size(), 2u * k_lines);
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < k_lines; ++i) ASSERT_EQ(seen[line_of(w, i)], 1) << line_of(w, i);
}

TEST_F(ReportLog, MissingFolderDropsLines) {
  fs::path blocked = dir.path() / "file";
  write_file(blocked, "x");
  report_log log((blocked / "report").string());
  log.write("a\n");
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(report_log::replace_all("Log_1_UnArchived_UnArchived.txt", "_UnArchived"), "Log_1.txt");
}

}  // namespace
