/*
 * Builds small archives in memory, unpacks them through CUnzipper::Unzip into a temporary folder
 * and compares what lands on disk. Ordinary archives come from make_zip; zip64_archive writes its
 * one entry field by field through put16, put32 and put64, so that the stated size can differ from
 * the bytes held. The tests cover metadata and progress, names and links that lead out of the
 * output folder, damaged input, 64-bit sizes and the limit on unpacked bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zlib.h>

#include <ctime>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "updater/tests/updater_test_support.h"
#include "updater/unzipper.h"

namespace {

namespace fs = std::filesystem;
using updater_test::zip_entry;

// Appends the low 16 bits with the low byte first, the order ZIP uses for its numbers: 45 gives 2D
// 00. Higher bits are dropped silently.
void put16(std::string& out, uint32_t v) {
  for (int i = 0; i < 2; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An archive of one entry whose sizes are given in the ZIP64 extra field
// only, as archivers write them for entries of 2 GiB and more: `stored_size`
// is the uncompressed size the entry states, `data` its bytes (stored, or
// deflated when asked).
std::string zip64_archive(const std::string& name, const std::string& content, bool deflated, uint64_t stored_size) {
  std::string data = content;
  if (deflated) {
    // Negative window bits ask zlib for a raw deflate stream, without the zlib header and
    // checksum, which is what ZIP method 8 holds.
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    data.assign(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(data.data());
    z.avail_out = static_cast<uInt>(data.size());
    deflate(&z, Z_FINISH);
    data.resize(z.total_out);
    deflateEnd(&z);
  }
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  std::string extra;
  // Extra field 1 with 16 bytes of payload: the uncompressed size first, then the compressed one,
  // 8 bytes each.
  put16(extra, 1);
  put16(extra, 16);
  put64(extra, stored_size);
  put64(extra, data.size());
  auto header = [&](bool central) {
    std::string h;
    put32(h, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(h, (3u << 8) | 45u);
    put16(h, 45);
    put16(h, 0);
    put16(h, deflated ? 8 : 0);
    // Time and date as one number, the date in the upper half: 33 years after 1980, month 1, day
    // 1, and a time of zero, so 2013-01-01 00:00.
    put32(h, (33u << 25) | (1u << 21) | (1u << 16));
    put32(h, crc);
    // All ones in both 32-bit sizes sends the reader to the extra field for the real values.
    put32(h, 0xFFFFFFFFu);
    put32(h, 0xFFFFFFFFu);
    put16(h, static_cast<uint32_t>(name.size()));
    put16(h, static_cast<uint32_t>(extra.size()));
    if (central) {
      put16(h, 0);
      put16(h, 0);
      put16(h, 0);
      put32(h, 0100644u << 16);
      put32(h, 0);
    }
    return h + name + extra;
  };
  std::string zip = header(false) + data;
  const std::string central = header(true);
  const size_t central_at = zip.size();
  zip += central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, static_cast<uint32_t>(central_at));
  put16(zip, 0);
  return zip;
}

uint64_t bytes_below(const fs::path& folder) {
  uint64_t n = 0;
  if (fs::exists(folder))
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) n += e.file_size();
  return n;
}

// lstat does not follow links, so a symbolic link shows up as one and S_ISREG fails for it. If the
// call fails, the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(UpdaterUnzip, WritesEntriesWithFoldersTimesAndPermissionBits) {
  nimbo_test::temp_dir dir;
  const fs::path zip = dir / "p.zip";
  // This file comes before the entry of its own folder, so the unpacker has to create parent
  // folders itself.
  zip_entry late_folder_file{"data/sub/a.txt", "alpha"};
  zip_entry program{"data/Nimbo_Oru", "#!", 0104755};  // set-uid is dropped
  zip_entry link{"data/link", "/etc/passwd", 0120777};  // a link becomes a file with its text
  zip_entry dos_readonly{"readonly.txt", "r", 0, 0x01};
  updater_test::put(zip, updater_test::make_zip({
                                  {"info.xml", "<info/>"},
                                  late_folder_file,
                                  {"data/sub/", "", 040755},
                                  {"empty/", "", 040755},
                                  program,
                                  link,
                                  dos_readonly,
                              }));
  std::vector<int> progress;
  const fs::path out = dir / "out";
  ASSERT_TRUE(updater::CUnzipper::Unzip(zip.string(), out.string(), false, [&](int p) { progress.push_back(p); }));
  // One report per entry, folders included, as a truncated percentage: with seven entries the
  // third gives 300 / 7 = 42.
  EXPECT_EQ(progress, (std::vector<int>{14, 28, 42, 57, 71, 85, 100}));
  EXPECT_EQ(nimbo_test::read_file(out / "data/sub/a.txt"), "alpha");
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ(mode_of(out / "data/Nimbo_Oru") & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(mode_of(out / "data/link")));
  EXPECT_EQ(nimbo_test::read_file(out / "data/link"), "/etc/passwd");
  EXPECT_EQ(mode_of(out / "readonly.txt") & 0777, 0444u);
  // The stored local time: 2013-06-15 10:20:30.
  struct tm t {};
  t.tm_year = 113, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = 10, t.tm_min = 20, t.tm_sec = 30, t.tm_isdst = -1;
  struct stat st {};
  ::stat((out / "data/sub/a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, std::mktime(&t));

  // Only the names, when stored paths are ignored.
  ASSERT_TRUE(updater::CUnzipper::Unzip(zip.string(), (dir / "flat").string(), true));
  EXPECT_EQ(nimbo_test::read_file(dir / "flat/a.txt"), "alpha");
}

TEST(UpdaterUnzip, RefusesEntriesThatLeaveTheFolder) {
  struct row {
    const char* name;
  };
  // Backslashes and drive letters count as path syntax here although the test runs on POSIX; a/..
  // is refused even though it only leads back to the output folder.
  const row rows[] = {{"../x"}, {"/etc/x"}, {"a/../../x"}, {"\\x"}, {"..\\x"}, {"C:/x"}, {"c:x"}, {"a/.."}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    nimbo_test::temp_dir dir;
    const fs::path zip = dir / "p.zip";
    updater_test::put(zip, updater_test::make_zip({{"ok.txt", "fine"}, {r.name, "bad"}}));
    // Two levels deep, so that ../x would land in deep/x, still inside the temporary folder where
    // the checks can find it.
    const fs::path out = dir / "deep/out";
    EXPECT_FALSE(updater::CUnzipper::Unzip(zip.string(), out.string(), false));
    EXPECT_FALSE(fs::exists(dir / "deep/x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
  }
  // Nothing is written through a link that lies in the output folder.
  nimbo_test::temp_dir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "data");
  // The target does not exist: opening this link for writing would create it, and the emptiness
  // check at the end would notice.
  fs::create_symlink(dir / "elsewhere/target", out / "file");
  for (const char* name : {"data/x", "file"}) {
    updater_test::put(dir / "p.zip", updater_test::make_zip({{name, "bad"}}));
    EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "p.zip").string(), out.string(), false)) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(UpdaterUnzip, AnEmptyOrBrokenArchiveFails) {
  nimbo_test::temp_dir dir;
  updater_test::put(dir / "empty.zip", updater_test::make_zip({}));
  EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "empty.zip").string(), (dir / "out").string(), false));
  std::string zip = updater_test::make_zip({{"a.txt", std::string(5000, 'a')}});
  // The end record lies at the end of a ZIP, so the first half of the file has lost it.
  updater_test::put(dir / "cut.zip", zip.substr(0, zip.size() / 2));
  EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "cut.zip").string(), (dir / "out2").string(), false));
  EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "missing.zip").string(), (dir / "out3").string(), false));
}

TEST(UpdaterUnzip, EntriesStatingTheirSizesInTheZip64FieldAreRead) {
  nimbo_test::temp_dir dir;
  // Repeated bytes deflate to far fewer than 100000, so the two sizes differ in the deflated round
  // and mixing them up would show.
  const std::string content(100000, 'z');
  for (const bool deflate : {false, true}) {
    SCOPED_TRACE(deflate);
    const fs::path out = dir / (deflate ? "deflated" : "stored");
    updater_test::put(dir / "p.zip", zip64_archive("big.bin", content, deflate, content.size()));
    ASSERT_TRUE(updater::CUnzipper::Unzip((dir / "p.zip").string(), out.string(), false));
    EXPECT_EQ(nimbo_test::read_file(out / "big.bin"), content);
  }
}

// The bound counts the sizes the entries state, 64-bit ones included, and no
// entry may give more bytes than it states.
TEST(UpdaterUnzip, TheUnpackedSizeIsBounded) {
  nimbo_test::temp_dir dir;
  // These 4194304 zeros deflate to under 64 KiB, as asserted below, so the limit has to look at
  // unpacked bytes rather than at the archive's length.
  const std::string zeros(4 << 20, '\0');
  const std::string zip = updater_test::make_zip({{"a.txt", "alpha"}, {"zeros.bin", zeros}});
  ASSERT_LT(zip.size(), 64u * 1024);
  // An entry that states 2 GiB and more, whatever it really holds.
  const uint64_t two_gib = (uint64_t{1} << 31) + 5;
  // The same archive with the zeros' stated size made small: the entry is cut
  // off as soon as it passes it.
  std::string lying = zip;
  const size_t local = lying.rfind(std::string("PK\x03\x04", 4), lying.find("zeros.bin"));
  const size_t central = lying.find(std::string("PK\x01\x02", 4), lying.find("zeros.bin") + 9);
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  for (int i = 0; i < 4; ++i) {
    lying[local + 22 + i] = static_cast<char>((1000 >> (8 * i)) & 0xFF);
    lying[central + 24 + i] = static_cast<char>((1000 >> (8 * i)) & 0xFF);
  }
  struct row {
    const char* name;
    std::string archive;
    uint64_t bound;
    bool ok;
  };
  // The bound is inclusive: alpha and the zeros make 5 + 4194304 = 4194309 bytes, which passes at
  // 4194309 and fails at 4194308. The zip64 row holds only four bytes, so its refusal rests on the
  // stated 2147483653 against a bound of 2147483652.
  const row rows[] = {
      {"exactly at the bound", zip, zeros.size() + 5, true},
      {"one byte over", zip, zeros.size() + 4, false},
      {"a zip64 size over the bound", zip64_archive("big.bin", "tiny", true, two_gib), two_gib - 1, false},
      {"an entry giving more than it states", lying, UINT64_MAX, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path out = dir / "out";
    updater_test::put(dir / "p.zip", r.archive);
    EXPECT_EQ(updater::CUnzipper::Unzip((dir / "p.zip").string(), out.string(), false, nullptr, nullptr, r.bound),
              r.ok);
    EXPECT_LE(bytes_below(out), r.ok ? zeros.size() + 5 : 5 + 1000);
    // Cleared so that the next row's byte count starts from nothing.
    fs::remove_all(out);
  }
}

}  // namespace
