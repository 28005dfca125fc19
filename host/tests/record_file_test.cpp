/*
 * Checks the text cipher, the layout of the record file, its reader, the saving of files and the
 * bounds of archive strings. Expected bytes are built with libcrypto: item enciphers one text and
 * puts its stored length in front, and file_of adds the digest of the whole payload. These bytes
 * are compared with the writer's output and also fed to the reader, so a mistake shared by writer
 * and reader still shows. The tests that save or read real files work in temporary folders.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "host/record_file.h"
#include "host/tests/test_util.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace {

using host::record_entry;
using host::record_read_status;
using host_test::kFileKey;
using namespace std::string_literals;

// The format built from libcrypto's primitives, independent of the code under test.
std::string u32le(uint32_t v) {
  // Shifting gives the low byte first on any machine: 16 becomes 10 00 00 00.
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// Returns the 16 raw digest bytes, not their hexadecimal text, as the file stores them.
std::string ossl_md5(const std::string& bytes) {
  unsigned char out[16];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string ossl_aes128_ecb(const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(kFileKey), nullptr);
  // With padding on, libcrypto would add another block to the output. With it off, the input must
  // be a multiple of 16 bytes, which callers ensure, and the output has the same size.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(plain.size(), '\0');
  int len = 0, tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string ossl_base64(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // For 16 bytes that is 4 * 6 + 1 = 25, and the returned count of 24 then cuts the NUL off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// One counted, enciphered item of the payload.
std::string item(const std::string& text) {
  // Empty text is stored as a bare count of 0, without any enciphered block.
  if (text.empty()) return u32le(0);
  char prefix[9];
  std::snprintf(prefix, sizeof prefix, "%08X", static_cast<unsigned>(text.size()));
  std::string plain = prefix + text;
  // Rounds up to whole blocks with blanks. "host" takes 8 + 4 = 12 bytes and fills one block;
  // "example.org" takes 8 + 11 = 19 and needs two. The length prefix lets a reader drop the blanks
  // again.
  plain.resize((plain.size() + 15) / 16 * 16, ' ');
  const std::string stored = ossl_base64(ossl_aes128_ecb(plain));
  return u32le(static_cast<uint32_t>(stored.size())) + stored;
}

// The leading 16 is the length of the digest. The digest covers the payload as stored, enciphered
// and with its counts, but not the 20 bytes in front of it.
std::string file_of(const std::string& payload) { return u32le(16) + ossl_md5(payload) + payload; }

host::record_read_result parse(const std::string& bytes) { return host::parse_record_file(bytes, kFileKey); }

TEST(RecordText, LengthPrefixAndPadding) {
  host::CAES aes(16, kFileKey);
  EXPECT_EQ(host::encrypt_text("", aes), "");
  // The prefix and 8 characters fill one block exactly and no further block is added; a ninth
  // character makes 17 bytes and so 32.
  EXPECT_EQ(host::encrypt_text("12345678", aes).size(), 16u);
  EXPECT_EQ(host::encrypt_text("123456789", aes).size(), 32u);
  EXPECT_EQ(host::encrypt_text("123456789", aes), ossl_aes128_ecb("00000009123456789" + std::string(15, ' ')));
  // The s suffix keeps the NUL inside the last text, which a conversion from a plain literal would
  // cut there.
  for (const std::string& text : {"a"s, "12345678"s, "123456789"s, "with\0nul and more than two blocks of text"s}) {
    EXPECT_EQ(host::decrypt_text(host::encrypt_text(text, kFileKey), kFileKey), text);
  }
}

TEST(RecordText, UnusableCiphertextGivesEmptyText) {
  // A 16-byte block that declares 9 bytes holds only 8.
  EXPECT_EQ(host::decrypt_text(ossl_aes128_ecb("00000009ABCDEFGH"), kFileKey), "");
  // The counterpart at the limit: after the 8-byte prefix a block holds 8 more bytes, so a
  // declared 8 is accepted.
  EXPECT_EQ(host::decrypt_text(ossl_aes128_ecb("00000008ABCDEFGH"), kFileKey), "ABCDEFGH");
  // Not hexadecimal: a length of 0.
  EXPECT_EQ(host::decrypt_text(ossl_aes128_ecb("zzzzzzzzABCDEFGH"), kFileKey), "");
  // Ciphertext must consist of whole 16-byte blocks; one byte too few or too many gives empty
  // text.
  EXPECT_EQ(host::decrypt_text(std::string(15, 'x'), kFileKey), "");
  EXPECT_EQ(host::decrypt_text(std::string(17, 'x'), kFileKey), "");
  EXPECT_EQ(host::decrypt_text("", kFileKey), "");
}

TEST(RecordFile, WriterMatchesTheFormatByteForByte) {
  host::record_sections sections{
      {"ui", {{"lang", "a value long enough for three blocks"}}},
      {"net", {{"port", ""}, {"host", "example.org"}}},
  };
  // Sections and keys in ascending byte order; the empty value as count 0.
  const std::string expected = file_of(item("[net]") + item("host") + item("example.org") + item("port") +
                                       item("") + item("[ui]") + item("lang") +
                                       item("a value long enough for three blocks"));
  const auto built = host::build_record_file(sections, kFileKey);
  ASSERT_TRUE(built);
  // Compared as hexadecimal because the content is binary and a mismatch would otherwise be hard
  // to read.
  EXPECT_EQ(host_test::to_hex(*built), host_test::to_hex(expected));

  const auto read = parse(expected);
  EXPECT_EQ(read.status, record_read_status::ok);
  const std::vector<record_entry> want{{"net", "host", "example.org"},
                                       {"net", "port", ""},
                                       {"ui", "lang", "a value long enough for three blocks"}};
  EXPECT_EQ(read.entries, want);
}

TEST(RecordFile, EmptyStoreIsTwentyBytes) {
  const auto built = host::build_record_file({}, kFileKey);
  ASSERT_TRUE(built);
  // No sections means no payload, so the file is the 4-byte count and the 16-byte digest of
  // nothing. That reads back as ok, while a file of no bytes has its own status, empty.
  EXPECT_EQ(*built, u32le(16) + ossl_md5(""));
  EXPECT_EQ(parse(*built).status, record_read_status::ok);
  EXPECT_EQ(parse("").status, record_read_status::empty);
}

TEST(RecordFile, ReaderRules) {
  // For a broken payload, entries lists what was read before the fault, which the reader must
  // still return.
  struct reader_case {
    const char* name;
    std::string payload;
    record_read_status status;
    std::vector<record_entry> entries;
  };
  // A header loses its brackets, so [x] gives x, but the default section is named "[global]" with
  // them. In the row with the too large length, 24 is the base64 size of one block; that block
  // declares 9 bytes and holds 8, so the key deciphers to empty text and ends the reading like an
  // empty key.
  const reader_case cases[] = {
      {"entries before any header land in [global]", item("k") + item("v"), record_read_status::ok,
       {{"[global]", "k", "v"}}},
      {"a key that looks like a header is one", item("[s]") + item("[x]") + item("a") + item("b"),
       record_read_status::ok, {{"x", "a", "b"}}},
      {"sections holding _once are not read",
       item("[first_once_x]") + item("k") + item("v") + item("[s]") + item("k") + item("v"), record_read_status::ok,
       {{"s", "k", "v"}}},
      {"an empty key ends the reading", item("[s]") + item("a") + item("1") + item("") + item("b") + item("2"),
       record_read_status::broken, {{"s", "a", "1"}}},
      {"a key whose declared length is too large is empty",
       item("[s]") + item("a") + item("1") + u32le(24) + ossl_base64(ossl_aes128_ecb("00000009ABCDEFGH")) +
           item("v"),
       record_read_status::broken, {{"s", "a", "1"}}},
      {"a key without its value", item("[s]") + item("a") + item("1") + item("b"), record_read_status::broken,
       {{"s", "a", "1"}}},
      {"a string cut short", item("[s]") + item("a") + item("1") + item("b") + u32le(40) + "short",
       record_read_status::broken, {{"s", "a", "1"}}},
      {"a count cut short", item("[s]") + item("a") + item("1") + "\x01\x00"s, record_read_status::broken,
       {{"s", "a", "1"}}},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.name);
    // file_of supplies a matching digest, so the status depends on the items alone and not on the
    // check for damage.
    const auto read = parse(file_of(c.payload));
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.entries, c.entries);
  }
}

TEST(RecordFile, AnyChangedOrMissingByteIsDamage) {
  const std::string good = *host::build_record_file({{"s", {{"key", "value"}, {"other", "12345678"}}}}, kFileKey);
  ASSERT_EQ(parse(good).status, record_read_status::ok);
  // Flips the lowest bit of each byte in turn, which covers the count, the digest and the payload.
  // The first byte, for example, turns the count 16 into 17.
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    const auto read = parse(bad);
    EXPECT_EQ(read.status, record_read_status::damaged) << "byte " << i;
    EXPECT_TRUE(read.entries.empty());
  }
  // Starts at one byte, because no bytes at all count as empty and not as damage.
  for (size_t n = 1; n < good.size(); ++n) EXPECT_EQ(parse(good.substr(0, n)).status, record_read_status::damaged);
  // A digest field shorter than a digest.
  EXPECT_EQ(parse(u32le(3) + "abc").status, record_read_status::damaged);
  // The wrong key deciphers to nothing usable.
  EXPECT_NE(host::parse_record_file(good, "another-16-chars").status, record_read_status::ok);
}

TEST(RecordFile, OversizedDataIsNotWritten) {
  nimbo_test::temp_dir dir;
  const std::string path = (dir / "nimbo_config.dat").string();
  host::record_sections small{{"s", {{"k", "v"}}}};
  ASSERT_TRUE(host::write_record_file(path, small, kFileKey));
  const std::string before = nimbo_test::read_file(path);

  host::record_sections big;
  // Each value takes 8 + 60 bytes, padded to 80, or 108 in base64, plus a 4-byte count. At 112
  // bytes each, 4000 values make 448000 bytes, above the limit even without their keys.
  for (int i = 0; i < 4000; ++i) big["s"]["key" + std::to_string(i)] = std::string(60, 'x');
  EXPECT_FALSE(host::build_record_file(big, kFileKey));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(host::write_record_file(path, big, kFileKey));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(path), std::string::npos) << log;
  EXPECT_NE(log.find("exceeds 307200 bytes"), std::string::npos) << log;
  // A refused save must leave the earlier file exactly as it was.
  EXPECT_EQ(nimbo_test::read_file(path), before);
}

TEST(RecordFile, SaveReplacesTheFileAndLeavesNoTemporary) {
  nimbo_test::temp_dir dir;
  const std::string path = (dir / "nimbo_stat.dat").string();
  // The old content is far longer than the new, so any of it left behind would spoil the digest
  // check below.
  nimbo_test::write_file(path, std::string(1000, 'o'));
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(host::write_record_file(path, {{"s", {{"k", "v"}}}}, kFileKey));
  EXPECT_EQ(parse(nimbo_test::read_file(path)).entries, (std::vector<record_entry>{{"s", "k", "v"}}));
  // The replacement must carry over the mode 0640 of the file it replaces.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);

  // A folder that is not there: nothing written, reported as failure.
  const std::string nowhere = (dir / "missing" / "f.dat").string();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(host::write_record_file(nowhere, {}, kFileKey));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot save " + nowhere), std::string::npos) << log;
}

TEST(RecordFile, ASaveRemovesWhatKilledSavesOfThatFileLeft) {
  nimbo_test::temp_dir dir;
  const std::string path = (dir / "nimbo_config.dat").string();
  // Leftovers are recognised by the target's name, ".tmp" and exactly six letters or digits. The
  // names in others miss this by length, by a dot, by another file name or by another suffix; only
  // the last one fits, and it is spared because it is locked.
  const std::vector<std::string> leftovers{"nimbo_config.dat.tmpAb12Cd", "nimbo_config.dat.tmpZZZZZZ"};
  const std::vector<std::string> others{"nimbo_config.dat.tmp1234",   "nimbo_config.dat.tmpAb12Cd7",
                                        "nimbo_config.dat.tmpAb.2Cd", "nimbo_stat.dat.tmpAb12Cd",
                                        "nimbo_config.dat.bad",       "nimbo_config.dat.tmpRunnin"};
  for (const auto& name : leftovers) nimbo_test::write_file(dir / name, "half a save");
  for (const auto& name : others) nimbo_test::write_file(dir / name, "x");
  // A save still running, in this process or another, holds its file locked.
  const int running = ::open((dir / "nimbo_config.dat.tmpRunnin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  // A flock lock belongs to the open file description, so the save meets a conflict even inside
  // the same process. The descriptor stays open until after the save, since closing it would
  // release the lock.
  ASSERT_EQ(::flock(running, LOCK_EX), 0);

  ASSERT_TRUE(host::write_record_file(path, {{"s", {{"k", "v"}}}}, kFileKey));
  ::close(running);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
  std::set<std::string> expected(others.begin(), others.end());
  expected.insert("nimbo_config.dat");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(parse(nimbo_test::read_file(path)).status, record_read_status::ok);
}

TEST(RecordFile, ReadingTakesOnlyARegularFileWithinTheLimit) {
  nimbo_test::temp_dir dir;
  const std::string path = (dir / "nimbo_config.dat").string();
  std::string error = "stale";
  EXPECT_FALSE(host::read_whole_file(path, &error));
  // The preset "stale" shows that the call clears the text, so a caller can tell a missing file
  // from one that could not be read.
  EXPECT_EQ(error, "");  // missing is no error

  nimbo_test::write_file(path, std::string(host::RECORD_FILE_LIMIT, 'r'));
  // A file exactly at the limit is still read: 307200 bytes and the 20 in front of the payload
  // make 307220.
  EXPECT_EQ(host::read_whole_file(path, &error).value_or("").size(), 307220u);

  // make creates the object at the given path, and says is a part of the message that must be
  // reported for it.
  struct row {
    const char* name;
    void (*make)(const std::string&);
    const char* says;
  };
  const row rows[] = {
      {"one byte over", [](const std::string& p) { nimbo_test::write_file(p, std::string(307221, 'r')); },
       "larger than 307220 bytes"},
      {"a pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "a pipe"},
      {"a link to a device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "a device"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "a folder"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The name must be free before make runs, as mkfifo and the link and folder calls do not
    // replace what is there.
    std::filesystem::remove(path);
    r.make(path);
    // A plain read could wait forever on a pipe without a writer and would never reach the end of
    // /dev/zero, so each row runs under a deadline.
    nimbo_test::deadline limit(std::string("reading a record file that is ") + r.name);
    EXPECT_FALSE(host::read_whole_file(path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
}

TEST(ArchiveString, WriterAndReaderBounds) {
  host::archive_writer w(10);
  host::archive_write_string("abc", w);
  // A string takes a 4-byte count and its text, here 4 + 3 = 7. The 3 bytes left cannot hold even
  // the count of an empty string, so the next write throws.
  EXPECT_EQ(w.bytes_written(), 7u);
  EXPECT_EQ(w.bytes_left(), 3u);
  EXPECT_THROW(host::archive_write_string("", w), host::archive_exception_insufficient_write);

  host::archive_writer w2(6);
  EXPECT_THROW(host::archive_write_string("abc", w2), host::archive_exception_insufficient_write);
  EXPECT_EQ(w2.bytes_written(), 4u);  // the count went in before the text did not fit

  // The second count claims 4294967295 bytes with none behind it. The reader must throw and stay
  // at 6 consumed bytes, so the count of the failed string is not taken, unlike in the writer
  // above.
  const std::string data = u32le(2) + "ab" + u32le(0xffffffffu);
  host::archive_reader r(data);
  std::string s;
  host::archive_read_string(r, s);
  EXPECT_EQ(s, "ab");
  EXPECT_THROW(host::archive_read_string(r, s), host::archive_exception_insufficient_read);
  EXPECT_EQ(r.bytes_consumed(), 6u);
}

}  // namespace
