// Resume state of a download over real files in a temp folder: the exact
// bytes of the resume file, what reading one answers, the next missing range,
// the side files, and names that would leave the download's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/com_utility/singleton.h"
#include "logic/cfg_file_reader.h"
#include "logic/file_cache.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/file.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using logic::download_record;
using logic::file_cache;
using netrelay::range;
using netrelay::range_queue;

// Checks how a download's resume state survives on disk, using a new temp folder for each test.
// Records come from make_download_record or are filled by hand, a file_cache is built from them,
// and its received ranges are then saved, loaded again or asked for the next gap. The reading test
// goes past file_cache and gives hand-written bytes to cfg_read, so the parser is checked apart
// from the writer. Ranges are compared as text and folders by the names in them, which also
// catches leftover temporaries. The size test additionally needs the shared task database opened
// first.
constexpr uint64_t OPEN = range::unbounded;

std::u16string wide(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

// Keeps the queue's own order and prints no separator, so ranges 0+20 and 30+5 give "(0,20)(30,5)"
// and an empty queue gives "". Comparing the text therefore checks merging and order together.
std::string show(const range_queue& q) {
  std::ostringstream out;
  for (const range& r : q.ranges()) out << "(" << r.pos() << "," << r.length() << ")";
  return out.str();
}

// Lists leaf names of one level only. A set is used because directory iteration has no fixed
// order. The folder must exist, or the iterator throws.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class ResumeFiles : public ::testing::Test {
 protected:
  // The target is dl/<leaf> under the temp folder, but dl itself is not made here, so tests that
  // save create it first. EXPECT is used since ASSERT cannot return from a function that has a
  // result.
  download_record record_for(const std::string& leaf, int64_t id = 417, int64_t size = 5000) {
    download_record r;
    EXPECT_TRUE(logic::make_download_record(id, u"/cloud/" + platform::utf8_to_utf16(leaf),
                                            wide(dir / "dl" / leaf), size, r));
    return r;
  }
  nimbo_test::temp_dir dir;
};

TEST_F(ResumeFiles, TheResumeFileHoldsExactlyTheseBytes) {
  struct row {
    int64_t size;
    std::vector<range> received;
    std::string bytes;
  };
  // Each field is written with a space before it. The 8 is the length of the tag FilePath, 417 the
  // record's id, then come the size, the number of ranges and a position and length for each. An
  // unknown size of -1 is written as its unsigned 64-bit value, 18446744073709551615. Touching
  // ranges merge, so 0+1000 and 1000+500 become "1 0 1500", and ranges added out of order are
  // written sorted.
  const row rows[] = {
      {5000, {{0, 1000}}, " 8 FilePath 1 3 417 5000 1 0 1000"},
      {-1, {}, " 8 FilePath 1 3 417 18446744073709551615 0"},
      {5000, {{0, 1000}, {1000, 500}}, " 8 FilePath 1 3 417 5000 1 0 1500"},
      {5000, {{2000, 10}, {0, 10}}, " 8 FilePath 1 3 417 5000 2 0 10 2000 10"},
      {-1, {{0, 1000}}, " 8 FilePath 1 3 417 18446744073709551615 1 0 1000"},
  };
  fs::create_directories(dir / "dl");
  // Every row saves to the same report.pdf.cfg, so from the second row on the save also has to
  // replace an existing file.
  for (const row& r : rows) {
    file_cache cache(record_for("report.pdf", 417, r.size));
    for (const range& span : r.received) cache.recv_ranges().add(span);
    ASSERT_EQ(cache.save(), logic::CFG_OK);
    EXPECT_EQ(nimbo_test::read_file(dir / "dl" / "report.pdf.cfg"), r.bytes);
    // What was written reads back when the size agrees.
    int32_t code = -1;
    // Loading with the cache's own record makes the expected size equal to the saved one, also for
    // -1.
    auto loaded = file_cache::load(cache.record(), code);
    ASSERT_TRUE(loaded) << r.bytes;
    EXPECT_EQ(code, logic::CFG_OK);
    EXPECT_EQ(show(loaded->recv_ranges()), show(cache.recv_ranges()));
  }
  EXPECT_EQ(names_in(dir / "dl"), (std::set<std::string>{"report.pdf.cfg"}));  // no temporary left

  // A write that cannot be put in place (the file held without delete sharing)
  // leaves the previous file whole and no temporary behind.
  const std::string before = nimbo_test::read_file(dir / "dl" / "report.pdf.cfg");
  file_cache cache(record_for("report.pdf"));
  // Differs from the 0+1000 saved by the last row, so a partial or complete overwrite would show
  // in the comparison with the earlier bytes.
  cache.recv_ranges().add({0, 4000});
  platform::file_handle held = platform::create_file((dir / "dl" / "report.pdf.cfg").string(),
                                                     platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                                     platform::OPEN_EXISTING, 0);
  ASSERT_NE(held, platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(cache.save(), logic::CFG_WRITE_FAILED);
  // The handle must stay open until save has answered; closed earlier, it would no longer block
  // the replacement.
  platform::close_file(held);
  EXPECT_EQ(nimbo_test::read_file(dir / "dl" / "report.pdf.cfg"), before);
  EXPECT_EQ(names_in(dir / "dl"), (std::set<std::string>{"report.pdf.cfg"}));

  // An empty resume file name writes nothing.
  download_record unnamed = record_for("other.bin");
  // Only the resume name is cleared. Save still answers CFG_OK, so that code alone does not prove
  // that a file exists on disk.
  unnamed.cfg_file_name.clear();
  EXPECT_EQ(file_cache(unnamed).save(), logic::CFG_OK);
  EXPECT_EQ(names_in(dir / "dl"), (std::set<std::string>{"report.pdf.cfg"}));
}

TEST_F(ResumeFiles, ReadingAnswersTheseCodes) {
  const std::string good = " 8 FilePath 1 3 417 5000 1 0 1000";
  struct row {
    const char* name;
    std::string bytes;  // none: no file at all
    uint64_t expected_size;
    int32_t code;
    std::string ranges;  // what was read, whatever the code
  };
  // A failed read keeps the ranges parsed so far: "cut in the ranges" answers 10009 but leaves
  // (0,1000), so the code must be looked at before the queue is used. A wrong version does not
  // stop the parse. With a wrong size after it the answer is 10021, yet if the text then ends
  // early the answer stays 10005 and does not become 10009. The oversized file is refused with no
  // range taken from it, although it begins with good text.
  const row rows[] = {
      {"good", good, 5000, 0, "(0,1000)"},
      {"unknown size", " 8 FilePath 1 3 417 18446744073709551615 1 0 1000", OPEN, 0, "(0,1000)"},
      {"ranges merged as read", " 8 FilePath 1 3 417 5000 3 0 10 10 10 30 5", 5000, 0, "(0,20)(30,5)"},
      {"empty ranges skipped", " 8 FilePath 1 3 417 5000 2 0 0 5 5", 5000, 0, "(5,5)"},
      {"other white space", "\t8\nFilePath\r1 3 417  5000 1 0 1000", 5000, 0, "(0,1000)"},
      {"version 2", " 8 FilePath 2 3 417 5000 1 0 1000", 5000, 10005, "(0,1000)"},
      {"size off by one", good, 4999, 10021, "(0,1000)"},
      {"the later code wins", " 8 FilePath 2 3 417 4999 1 0 1000", 5000, 10021, "(0,1000)"},
      {"version 2, then cut short", " 8 FilePath 2 3 417", 5000, 10005, ""},
      {"empty file", "", 5000, 10009, ""},
      {"cut in the tag", " 8 File", 5000, 10009, ""},
      {"cut in the ranges", " 8 FilePath 1 3 417 5000 2 0 1000 2000", 5000, 10009, "(0,1000)"},
      {"count far above the ranges", " 8 FilePath 1 3 417 5000 4294967295 0 10", 5000, 10009, "(0,10)"},
      {"text longer than the buffer", " 4000000000 FilePath 1 3 417 5000 0", 5000, 10009, ""},
      {"not a number", " 8 FilePath x 3 417 5000 0", 5000, 10009, ""},
      {"signed number", " 8 FilePath 1 3 417 -5000 0", 5000, 10009, ""},
      {"32-bit field too large", " 8 FilePath 4294967297 3 417 5000 0", 5000, 10009, ""},
      {"64-bit field too large", " 8 FilePath 1 3 417 18446744073709551616 0", 5000, 10009, ""},
      {"larger than any resume file", good + std::string(logic::CFG_MAX_BYTES, ' '), 5000, 10007, ""},
  };
  int n = 0;
  for (const row& r : rows) {
    // A new file name for each row, f0.cfg, f1.cfg and so on, keeps one row's bytes from reaching
    // the next.
    const fs::path p = dir / ("f" + std::to_string(n++) + ".cfg");
    nimbo_test::write_file(p, r.bytes);
    range_queue got;
    got.add({90000, 1});  // cleared by the read
    EXPECT_EQ(logic::cfg_read(wide(p), got, r.expected_size), r.code) << r.name;
    EXPECT_EQ(show(got), r.ranges) << r.name;
  }

  // Only a regular file is read, and nothing waits on a pipe.
  range_queue got;
  EXPECT_EQ(logic::cfg_read(wide(dir / "missing.cfg"), got, 5000), logic::CFG_CANNOT_OPEN);
  fs::create_directory(dir / "folder.cfg");
  EXPECT_EQ(logic::cfg_read(wide(dir / "folder.cfg"), got, 5000), logic::CFG_CANNOT_OPEN);
  ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. The
  // limit is set just before the read so that a hang ends as a failure.
  nimbo_test::deadline limit("reading a pipe as a resume file");
  EXPECT_EQ(logic::cfg_read(wide(dir / "pipe.cfg"), got, 5000), logic::CFG_CANNOT_OPEN);
}

TEST_F(ResumeFiles, LoadGivesAStateOnlyForAMatchingFile) {
  download_record r = record_for("movie.mkv", 9, 10000);
  int32_t code = 0;
  // Load gives nothing both for an absent file and for a mismatch; only the code tells the two
  // apart.
  EXPECT_FALSE(file_cache::load(r, code));  // no resume file yet
  EXPECT_EQ(code, logic::CFG_CANNOT_OPEN);

  fs::create_directories(dir / "dl");
  file_cache first(r);
  first.recv_ranges().add({0, 3000});
  ASSERT_EQ(first.save(), logic::CFG_OK);
  auto resumed = file_cache::load(r, code);
  ASSERT_TRUE(resumed);
  // 3000 of 10000 bytes are in, so the gap starts at 3000 and is 7000 long.
  EXPECT_EQ(resumed->next_missing_range(), range(3000, 7000));
  // The resume file holds no cloud path, so this value has to come from the record passed to load.
  EXPECT_EQ(resumed->record().cloud_path, u"/cloud/movie.mkv");

  // Only the record changes; the file still says 10000. One byte of difference is enough to refuse
  // it.
  r.total_size = 10001;  // the file changed on the service
  EXPECT_FALSE(file_cache::load(r, code));
  EXPECT_EQ(code, logic::CFG_SIZE_MISMATCH);
}

TEST_F(ResumeFiles, NextMissingRange) {
  struct row {
    int64_t size;
    std::vector<range> received;
    range next;
  };
  // The answer is the first gap, ended by the next received range or by the total size: with
  // 0+1000 and 2000+500 it is 1000+1000. A length of zero means nothing is missing, which also
  // holds for an empty file and for more bytes than the size. With an unknown size the last gap is
  // open: after 1000 bytes its length is OPEN - 1000, so position plus length is still OPEN.
  const row rows[] = {
      {5000, {}, {0, 5000}},
      {5000, {{0, 1000}, {2000, 500}}, {1000, 1000}},
      {5000, {{1000, 4000}}, {0, 1000}},
      {5000, {{0, 4999}}, {4999, 1}},
      {5000, {{0, 5000}}, {0, 0}},
      {5000, {{0, 6000}}, {0, 0}},
      {0, {}, {0, 0}},
      {-1, {}, {0, OPEN}},
      {-1, {{0, 1000}}, {1000, OPEN - 1000}},
      {-1, {{500, 100}}, {0, 500}},
  };
  for (const row& r : rows) {
    download_record rec = record_for("x.bin", 1, r.size);
    file_cache cache(rec);
    for (const range& span : r.received) cache.recv_ranges().add(span);
    const range next = cache.next_missing_range();
    EXPECT_EQ(next, r.next) << r.size << " " << show(cache.recv_ranges()) << " gave " << next.pos() << ","
                            << next.length();
  }
}

TEST_F(ResumeFiles, TheSizeIsTakenOnlyWhileNothingIsKnown) {
  // The user's task database, open as after sign-in.
  nimbo_test::use_private_user_folders(dir.path());
  nimbo_test::write_file(dir / "nimbo_install.ini", "[install]\napp_key=own_key\nother_app_key=other_key\n");
  platform::set_install_folder(dir.str());
  // No database is handed to file_cache, yet the test sees its writes here, so both sides must use
  // this shared instance and it has to be open before update_size is called.
  framework::singleton_ref<logic::SyncDatabase> db;
  fs::create_directories(dir / "user");
  ASSERT_TRUE(db->open(wide(dir / "user"), u"own_key"));
  // Answers -2 when the table has no row, to keep that apart from -1, the unknown size. Only the
  // first row is looked at.
  auto stored_size = [&] {
    std::vector<logic::update_task_row> rows;
    db->use_task_store([&](logic::file_record& s) { return s.load_update_tasks(&rows); });
    return rows.empty() ? int64_t{-2} : rows.front().file_size;
  };

  file_cache unknown(record_for("a.bin", 5, -1));
  // The new size has to reach both the record in memory and the stored row.
  unknown.update_size(7000);
  EXPECT_EQ(unknown.record().total_size, 7000);
  EXPECT_EQ(stored_size(), 7000);
  unknown.update_size(8000);  // known now
  EXPECT_EQ(unknown.record().total_size, 7000);
  EXPECT_EQ(stored_size(), 7000);

  file_cache started(record_for("b.bin", 6, -1));
  // Ten received bytes are enough to block the change: the size stays -1 although it is still
  // unknown.
  started.recv_ranges().add({0, 10});
  started.update_size(7000);
  EXPECT_EQ(started.record().total_size, -1);
  // The database and the install folder outlive this fixture, so they are closed and reset before
  // the temp folder goes away.
  db->close();
  platform::set_install_folder("");
}

TEST_F(ResumeFiles, SideFilesBesideTheTarget) {
  file_cache cache(record_for("report.pdf"));
  // The suffix is added to the whole leaf name, so report.pdf keeps its own extension.
  EXPECT_EQ(cache.temp_path(), wide(dir / "dl" / "report.pdf.nimbo_tmp"));
  EXPECT_EQ(cache.cfg_path(), wide(dir / "dl" / "report.pdf.cfg"));
  EXPECT_TRUE(cache.delete_temp_file());  // nothing there yet is no error
  EXPECT_TRUE(cache.delete_cfg_file());

  // The folder is made with its parents, the temporary file exists empty.
  download_record deep;
  ASSERT_TRUE(logic::make_download_record(3, u"/c/f", wide(dir / "a" / "b" / "f"), 10, deep));
  file_cache nested(deep);
  // Nothing has created a or b yet. Save follows without any create_directories in the test, so it
  // relies on this call.
  ASSERT_TRUE(nested.prepare_files());
  EXPECT_EQ(fs::file_size(dir / "a" / "b" / "f.nimbo_tmp"), 0u);
  ASSERT_EQ(nested.save(), logic::CFG_OK);
  EXPECT_EQ(names_in(dir / "a" / "b"), (std::set<std::string>{"f.nimbo_tmp", "f.cfg"}));
  EXPECT_TRUE(nested.delete_temp_file());
  EXPECT_TRUE(nested.delete_cfg_file());
  // The two deletes take away the files but leave the folder that prepare_files made.
  EXPECT_TRUE(fs::is_empty(dir / "a" / "b"));
}

TEST_F(ResumeFiles, NamesThatLeaveTheFolderAreRefused) {
  struct row {
    const char* local_path;
    bool ok;
  };
  // Only the last name is judged. "/dl/b\c/d" passes because the backslash is in a folder name,
  // while "/dl/b\c" is refused because it is in the leaf. The leaf may start with dots, as in
  // "..a", but may not be empty or be exactly "." or "..".
  const row rows[] = {
      {"/dl/report.pdf", true}, {"/dl/.hidden", true}, {"/dl/..a", true},    {"/dl/b\\c/d", true},
      {"/dl/..", false},        {"/dl/.", false},       {"/", false},         {"", false},
      {"..", false},            {"/dl/a/", false},      {"/dl/a\\..", false}, {"/dl/b\\c", false},
  };
  for (const row& r : rows) {
    download_record out;
    // A marker that shows whether a refused call wrote to the output record.
    out.id_text = "untouched";
    EXPECT_EQ(logic::make_download_record(1, u"/c", platform::utf8_to_utf16(r.local_path), 1, out), r.ok)
        << r.local_path;
    if (!r.ok) {
      EXPECT_EQ(out.id_text, "untouched");
    }
  }

  // A record from elsewhere (the database) with such names touches no file.
  fs::create_directories(dir / "dl");
  nimbo_test::write_file(dir / "victim", "keep");
  // Filled by hand, this record skips the checks of make_download_record, so file_cache has to
  // judge the names again before it touches the disk.
  download_record bad;
  bad.id_text = "1";
  bad.total_size = 4;
  bad.local_folder = wide(dir / "dl");
  bad.cfg_file_name = u"../victim.cfg";
  // Taking the suffix ".nimbo_tmp" off this name leaves "..".
  bad.temp_file_name = u"...nimbo_tmp";  // the target would be the parent folder
  // Well formed and with size 4, equal to the record's total_size. If the name were followed, load
  // would find a matching file, so its refusal has to come from the name.
  nimbo_test::write_file(dir / "victim.cfg", " 8 FilePath 1 1 1 4 0");
  file_cache cache(bad);
  EXPECT_FALSE(cache.prepare_files());
  EXPECT_FALSE(cache.delete_temp_file());
  EXPECT_FALSE(cache.delete_cfg_file());
  EXPECT_EQ(cache.save(), logic::CFG_CANNOT_CREATE);
  int32_t code = 0;
  EXPECT_FALSE(file_cache::load(bad, code));
  EXPECT_TRUE(fs::is_empty(dir / "dl"));
  EXPECT_EQ(nimbo_test::read_file(dir / "victim.cfg"), " 8 FilePath 1 1 1 4 0");
  EXPECT_EQ(nimbo_test::read_file(dir / "victim"), "keep");
}

}  // namespace
